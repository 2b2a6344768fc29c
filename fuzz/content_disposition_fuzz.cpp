// A Content-Disposition value from a server, and the file name it proposes made safe: the name
// must come out as valid UTF-8 that can only name a file inside the chosen folder.

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "net/http_parse.h"

namespace
{

void CheckCleanName(std::string_view proposed)
{
    const std::string name = CleanServerFileName(proposed);
    QM_FUZZ_CHECK(fuzz::IsValidUtf8(name));
    QM_FUZZ_CHECK(name.size() <= 200);
    QM_FUZZ_CHECK(name.find_first_of("/\\:*?\"<>|") == std::string::npos);
    for (const char c : name)
        QM_FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
    if (!name.empty()) {
        QM_FUZZ_CHECK(name.front() != '.' && name.front() != ' ' && name.back() != ' ');
        QM_FUZZ_CHECK(name != "." && name != "..");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view value = fuzz::AsText(data, size);
    const std::string proposed = ParseContentDisposition(value);
    QM_FUZZ_CHECK(fuzz::IsValidUtf8(proposed));
    CheckCleanName(proposed);
    CheckCleanName(value);
    return 0;
}
