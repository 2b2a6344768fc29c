#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: the normal build, then the engine and
# protocol tests again under AddressSanitizer+UndefinedBehaviorSanitizer and ThreadSanitizer, and
# the fuzz targets of the parsers over their seeds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh

bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_WERROR=ON
(cd build && ctest --output-on-failure -j 2 --timeout 600)

if [ "${QM_SKIP_SANITIZERS:-0}" != 1 ]; then
    bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DQM_BUILD_GUI=OFF \
        -DQM_SANITIZE=address,undefined
    (cd build-asan && ctest --output-on-failure -j 2 --timeout 900 -L '^(net|engine|cli)$')
    bash scripts/build.sh build-tsan -DCMAKE_BUILD_TYPE=Debug -DQM_BUILD_GUI=OFF \
        -DQM_SANITIZE=thread
    (cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j 2 --timeout 900 -L '^(net|engine|cli)$')
    # The parsers of outside input under libFuzzer (clang, ASan+UBSan): each fuzz target once
    # over its seeds in fuzz/corpus/. Only the fuzz targets and the libraries they link are built.
    CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DQM_FUZZ=ON -DQM_BUILD_GUI=OFF -DBUILD_TESTING=OFF >/dev/null
    cmake --build build-fuzz -j "$(nproc)" --target qm_fuzz_all
    (cd build-fuzz && ctest --output-on-failure -j 2 --timeout 300 -L '^fuzz$')
fi
