# One interface target that carries the language level, warnings and sanitizers; every target
# links it.
add_library(qm_options INTERFACE)
target_compile_features(qm_options INTERFACE cxx_std_20)
target_compile_options(qm_options INTERFACE
    -Wall -Wextra -Wpedantic -Wold-style-cast -Wnon-virtual-dtor
    $<$<BOOL:${QM_WERROR}>:-Werror>)
target_include_directories(qm_options INTERFACE ${PROJECT_SOURCE_DIR})
find_package(Threads REQUIRED)
target_link_libraries(qm_options INTERFACE Threads::Threads)

if(QM_SANITIZE)
    target_compile_options(qm_options INTERFACE -fsanitize=${QM_SANITIZE} -fno-omit-frame-pointer
        -fno-sanitize-recover=all)
    target_link_options(qm_options INTERFACE -fsanitize=${QM_SANITIZE})
endif()

# The libFuzzer targets of fuzz/ (clang only). Every library they link is instrumented for the
# fuzzer's coverage and runs under AddressSanitizer and UndefinedBehaviorSanitizer; only the
# fuzz targets themselves link libFuzzer's main (fuzz/CMakeLists.txt).
option(QM_FUZZ "Build the libFuzzer targets of fuzz/ (needs clang)" OFF)
if(QM_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "QM_FUZZ=ON needs clang: configure with CXX=clang++-14")
    endif()
    if(QM_SANITIZE)
        message(FATAL_ERROR "QM_FUZZ=ON brings its own sanitizers: leave QM_SANITIZE empty")
    endif()
    target_compile_options(qm_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined
        -fno-omit-frame-pointer -fno-sanitize-recover=all)
    target_link_options(qm_options INTERFACE -fsanitize=address,undefined)
endif()

# A Qt-free layer library made of every source in its folder.
function(qm_layer_library name)
    file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    file(GLOB _headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    if(_sources)
        add_library(${name} STATIC ${_headers} ${_sources})
        target_link_libraries(${name} PUBLIC qm_options ${ARGN})
    else()
        add_library(${name} INTERFACE)
        target_link_libraries(${name} INTERFACE qm_options ${ARGN})
    endif()
endfunction()
