// Config.ini as the program reads it at start: the profile file with every section and key
// read through each reader, a write and a delete in memory, and the settings loaded from it.
// The input is written to a file of this process's scratch folder, which also serves as the
// home folder (the settings code reads the registry store under it).

#include <cmath>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/profile_file.h"
#include "settings/config.h"

namespace
{

std::string g_iniFile;
std::string g_textFile;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::IsolateHome();
    g_iniFile = fuzz::ScratchDir() + "Config.ini";
    g_textFile = fuzz::ScratchDir() + "Text.ini";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::WriteWholeFile(g_iniFile, data, size);

    TProfileFile profile;
    QM_FUZZ_CHECK(profile.Load(g_iniFile));
    for (const std::string& section : profile.SectionNames()) {
        // A name the code page cannot carry comes back with '?' for its bad bytes and then
        // names no section; every other name finds its own.
        if (section.find('?') == std::string::npos)
            QM_FUZZ_CHECK(profile.SectionExists(section));
        for (const std::string& key : profile.SectionKeys(section)) {
            const std::string value = profile.ReadString(section, key, "default");
            QM_FUZZ_CHECK(value.size() <= 4 * kProfileValueLimit);
            QM_FUZZ_CHECK(fuzz::IsValidUtf8(value));
            (void)profile.ReadInteger(section, key, 3);
            (void)profile.ReadBool(section, key, true);
            const double number = profile.ReadFloat(section, key, 1.5);
            QM_FUZZ_CHECK(std::isfinite(number));
        }
    }

    // What Save would write reads back as the same profile. Except for a line that ends in a
    // CR in a file whose lines end in LF alone: written back, its CR joins the line end.
    const std::string_view input = fuzz::AsText(data, size);
    const std::size_t firstBreak = input.find('\n');
    const bool endsInLF = firstBreak != input.npos && (firstBreak == 0 || input[firstBreak - 1] != '\r');
    bool lineEndsInCR = false;
    for (const std::string& line : SplitTextLines(input))
        lineEndsInCR = lineEndsInCR || (!line.empty() && line.back() == '\r');
    const std::string text = profile.Text();
    fuzz::WriteWholeFile(g_textFile, reinterpret_cast<const std::uint8_t*>(text.data()),
                         text.size());
    TProfileFile reread;
    QM_FUZZ_CHECK(reread.Load(g_textFile));
    if (!(endsInLF && lineEndsInCR))
        QM_FUZZ_CHECK(reread.Text() == text);

    if (profile.WriteString("Program", "TimeOut", "17"))
        QM_FUZZ_CHECK(profile.ReadInteger("Program", "TimeOut", 0) == 17);
    (void)profile.DeleteKey("Program", "HttpAgent");
    (void)profile.DeleteSection("Window");

    LoadConfig(g_iniFile);
    QM_FUZZ_CHECK(Config.HttpPort >= 1 && Config.HttpPort <= 65535);
    QM_FUZZ_CHECK(Config.FtpPort >= 1 && Config.FtpPort <= 65535);
    QM_FUZZ_CHECK(Config.LastThreads >= 1 && Config.LastThreads <= 128);
    QM_FUZZ_CHECK(Config.TimeOut >= 1 && Config.TimeOut <= 86400);
    QM_FUZZ_CHECK(Config.FtpProxyType >= 0 && Config.FtpProxyType <= 4);
    QM_FUZZ_CHECK(std::isfinite(Config.DownloadSum) && Config.DownloadSum >= 0);
    return 0;
}
