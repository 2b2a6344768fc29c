#include "settings/config.h"

#include <limits>
#include <variant>

#include "settings/catch_settings.h"
#include "net/base64.h"
#include "platform/codepage.h"
#include "platform/paths.h"
#include "platform/profile_file.h"

TConfig Config;

std::string DefaultDownloadPath()
{
    return XdgDownloadFolder();
}

std::string DefaultMyDownPath()
{
    return HomeFolder() + "My Downloads/";
}

namespace
{

enum class TForm { Int, Bool, Str, B64, Float };

using TField =
    std::variant<int TConfig::*, bool TConfig::*, std::string TConfig::*, double TConfig::*>;

struct TKey {
    const char* name;
    TForm form;
    TField field;
    // The values an Int or Float key may take (both ends included); anything outside reads as
    // the default. Unused for the other forms.
    double min = 0;
    double max = 0;
};

constexpr double kMaxInt32 = 2147483647;
constexpr double kNoLimit = std::numeric_limits<double>::max();
// A day in seconds: the longest wait or interval a setting may ask for.
constexpr double kDaySeconds = 86400;
// Kilobytes of the largest file the engine handles (sizes stay below 2^31 bytes).
constexpr double kMaxFileKb = 2097152;

// The keys in the order they are written; a new file lists them in this order. Number ranges:
// counts and intervals start at 1 where 0 would stall the feature; times stay within a day (and
// so within 32 bits once made milliseconds); sizes in KB stay below the 2 GiB file limit; the
// chart ceiling times 1024 fits 32 bits; ports are 1..65535; kinds stay inside their lists.
const TKey kKeys[] = {
    {"TimeOut", TForm::Int, &TConfig::TimeOut, 1, kDaySeconds},
    {"MaxTasks", TForm::Int, &TConfig::MaxTasks, 1, 1000},
    {"MaxErrors", TForm::Int, &TConfig::MaxErrors, 0, 1000000},
    {"MinRedownSize", TForm::Int, &TConfig::MinRedownSize, 0, kMaxFileKb},
    {"CustomThreads", TForm::Int, &TConfig::CustomThreads, 1, 128},
    {"LastThreads", TForm::Int, &TConfig::LastThreads, 1, 128},
    {"DownNow", TForm::Bool, &TConfig::DownNow},
    {"QuickAdd", TForm::Bool, &TConfig::QuickAdd},
    {"QuickAddTips", TForm::Bool, &TConfig::QuickAddTips},
    {"UseClipBoard", TForm::Bool, &TConfig::UseClipBoard},
    {"MyDownPath", TForm::Str, &TConfig::MyDownPath},
    {"UseLogin", TForm::Bool, &TConfig::UseLogin},
    {"UserName", TForm::Str, &TConfig::UserName},
    {"Password", TForm::B64, &TConfig::Password},
    {"AutoSave", TForm::Int, &TConfig::AutoSave, 1, kMaxFileKb},
    {"HttpAgent", TForm::Str, &TConfig::HttpAgent},
    {"DownloadSum", TForm::Float, &TConfig::DownloadSum, 0, kNoLimit},
    {"SoundAdd", TForm::Bool, &TConfig::SoundAdd},
    {"SoundAbout1", TForm::Str, &TConfig::SoundAbout1},
    {"SoundAbout2", TForm::Str, &TConfig::SoundAbout2},
    {"HttpCheck", TForm::Bool, &TConfig::HttpCheck},
    {"HttpHost", TForm::Str, &TConfig::HttpHost},
    {"HttpPort", TForm::Int, &TConfig::HttpPort, 1, 65535},
    {"HttpUserName", TForm::Str, &TConfig::HttpUserName},
    {"HttpPassword", TForm::B64, &TConfig::HttpPassword},
    {"FtpCheck", TForm::Bool, &TConfig::FtpCheck},
    {"FtpHost", TForm::Str, &TConfig::FtpHost},
    {"FtpPort", TForm::Int, &TConfig::FtpPort, 1, 65535},
    {"FtpUserName", TForm::Str, &TConfig::FtpUserName},
    {"FtpPassword", TForm::B64, &TConfig::FtpPassword},
    {"FtpProxyType", TForm::Int, &TConfig::FtpProxyType, 0, 4},
    {"CheckVirus", TForm::Bool, &TConfig::CheckVirus},
    {"VirusProgram", TForm::Str, &TConfig::VirusProgram},
    {"VirusArg", TForm::Str, &TConfig::VirusArg},
    {"VirusFilter", TForm::Str, &TConfig::VirusFilter},
    {"UseAutoDial", TForm::Bool, &TConfig::UseAutoDial},
    {"DialRetry", TForm::Int, &TConfig::DialRetry, 1, 1000},
    {"AutoHangUp", TForm::Bool, &TConfig::AutoHangUp},
    {"SpeedOptimize", TForm::Bool, &TConfig::SpeedOptimize},
    {"OptimizeTime", TForm::Int, &TConfig::OptimizeTime, 1, kDaySeconds},
    {"ActiveAddForm", TForm::Bool, &TConfig::ActiveAddForm},
    {"LimitSpeed", TForm::Bool, &TConfig::LimitSpeed},
    {"MaxSpeed", TForm::Int, &TConfig::MaxSpeed, 1, kMaxInt32},
    {"ChartType", TForm::Int, &TConfig::ChartType, 0, 3},
    {"WriteThrough", TForm::Bool, &TConfig::WriteThrough},
    {"DefaultPath", TForm::Str, &TConfig::DefaultPath},
    {"CloseTip", TForm::Bool, &TConfig::CloseTip},
    {"ShowFileComment", TForm::Bool, &TConfig::ShowFileComment},
    {"ShowDownComment", TForm::Bool, &TConfig::ShowDownComment},
    {"FinishSound", TForm::Bool, &TConfig::FinishSound},
    {"ChartYMax", TForm::Int, &TConfig::ChartYMax, 1, kMaxInt32 / 1024},
    {"Last99s", TForm::Int, &TConfig::Last99s, 1, kDaySeconds},
    {"TrayIcon", TForm::Bool, &TConfig::TrayIcon},
    {"ShowChart", TForm::Bool, &TConfig::ShowChart},
};

// Passwords are Base64 of their code-page-936 bytes. The encoder breaks its output after 128
// characters (input of 96 bytes or more, which 48 Chinese characters reach); a line break
// cannot stand in a profile value, and the decoder reads the groups the same without it.
std::string EncodePassword(const std::string& password)
{
    std::string encoded = EncodeBase64(Utf8ToCodePage(password));
    std::string oneLine;
    for (char c : encoded)
        if (c != '\r' && c != '\n')
            oneLine += c;
    return oneLine;
}

bool InRange(const TKey& key, double value)
{
    return value >= key.min && value <= key.max;
}

} // namespace

void LoadConfig(const std::string& path)
{
    LoadCatchSettings();
    TProfileFile profile;
    (void)profile.Load(path); // a missing or unreadable file reads as empty: all defaults
    const TConfig defaults;
    for (const auto& key : kKeys) {
        switch (key.form) {
        case TForm::Int: {
            auto field = std::get<int TConfig::*>(key.field);
            const int value = profile.ReadInteger(kConfigSection, key.name, defaults.*field);
            Config.*field = InRange(key, value) ? value : defaults.*field;
            break;
        }
        case TForm::Bool: {
            auto field = std::get<bool TConfig::*>(key.field);
            Config.*field = profile.ReadBool(kConfigSection, key.name, defaults.*field);
            break;
        }
        case TForm::Str: {
            auto field = std::get<std::string TConfig::*>(key.field);
            Config.*field = profile.ReadString(kConfigSection, key.name, defaults.*field);
            break;
        }
        case TForm::B64: {
            auto field = std::get<std::string TConfig::*>(key.field);
            Config.*field =
                CodePageToUtf8(DecodeBase64(profile.ReadString(kConfigSection, key.name, "")));
            break;
        }
        case TForm::Float: {
            auto field = std::get<double TConfig::*>(key.field);
            const double value = profile.ReadFloat(kConfigSection, key.name, defaults.*field);
            Config.*field = InRange(key, value) ? value : defaults.*field;
            break;
        }
        }
    }
    if (!DirectoryExists(Config.DefaultPath))
        Config.DefaultPath = DefaultDownloadPath();
}

bool SaveConfig(const std::string& path, std::string* error)
{
    // The other sections (window layout) are kept. A file that cannot be read could not give
    // any settings either, so it is replaced rather than leaving the settings unsaved.
    TProfileFile profile;
    if (!profile.Load(path))
        profile.Clear();
    for (const auto& key : kKeys) {
        // A value that cannot stand on one line is refused by the profile and the key keeps
        // its previous value in the file.
        switch (key.form) {
        case TForm::Int:
            (void)profile.WriteInteger(kConfigSection, key.name,
                                       Config.*std::get<int TConfig::*>(key.field));
            break;
        case TForm::Bool:
            (void)profile.WriteBool(kConfigSection, key.name,
                                    Config.*std::get<bool TConfig::*>(key.field));
            break;
        case TForm::Str:
            (void)profile.WriteString(kConfigSection, key.name,
                                      Config.*std::get<std::string TConfig::*>(key.field));
            break;
        case TForm::B64:
            (void)profile.WriteString(
                kConfigSection, key.name,
                EncodePassword(Config.*std::get<std::string TConfig::*>(key.field)));
            break;
        case TForm::Float:
            (void)profile.WriteFloat(kConfigSection, key.name,
                                     Config.*std::get<double TConfig::*>(key.field));
            break;
        }
    }
    return profile.Save(path, TProfileAccess::Private, error);
}
