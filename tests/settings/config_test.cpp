/*
 * Tests LoadConfig and SaveConfig on the global Config and its INI file, and the capture settings
 * that live in the registry store. SaveConfig writes the [Program] keys in a fixed order,
 * converted to code page 936 with CRLF line ends and mode 0600, and stores passwords encoded.
 * LoadConfig checks each number against its own range and falls back to that key's default alone.
 * It reads the capture settings from the registry as well. Saving keeps other sections and the key
 * order of an existing file, and writes through a temporary file that is renamed into place.
 */
#include "settings/config.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "settings/catch_settings.h"
#include "platform/codepage.h"
#include "platform/registry_store.h"
#include "tests/support/temp_dir.h"

namespace
{

// Every test starts from the defaults with the registry store in a temporary folder.
class Settings : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Registry() is process-wide, so its folder is saved here and restored in TearDown. Later
        // tests would otherwise use a deleted temporary folder.
        m_savedRegistry = Registry().Folder();
        Registry().SetFolder(m_dir.File("registry"));
        // Config is global and each test changes it, so every test starts and ends on defaults.
        Config = TConfig();
    }
    void TearDown() override
    {
        Registry().SetFolder(m_savedRegistry);
        Config = TConfig();
    }
    std::string Path() const { return m_dir.File("Config.ini"); }

    TTempDir m_dir;
    std::string m_savedRegistry;
};

// A CRLF follows every line, the last one included, as in the saved file: {"a","b"} gives
// "a\r\nb\r\n".
std::string Lines(std::initializer_list<std::string> lines)
{
    std::string text;
    for (const auto& line : lines)
        text += line + "\r\n";
    return text;
}

} // namespace

TEST_F(Settings, SaveWritesEveryKeyInOrderInCodePage936AndLoadReadsItBack)
{
    const std::string downloads = m_dir.File("下载") + "/";
    std::filesystem::create_directory(downloads);
    Config.MyDownPath = "/home/用户/我的下载/";
    Config.DefaultPath = downloads;
    Config.Password = "secret";
    Config.HttpPassword = "";
    Config.FtpPassword = "密码";
    // 5e9 does not fit a 32-bit int; it is written as DownloadSum=5000000000, with no exponent or
    // fraction.
    Config.DownloadSum = 5000000000.0;
    Config.TimeOut = 60;
    Config.QuickAdd = true;
    ASSERT_TRUE(SaveConfig(Path()));

    // Every key appears in the fixed order. Keys not set above carry their defaults, and passwords
    // appear only encoded.
    const std::string expected = Lines({
        "[Program]",
        "TimeOut=60",
        "MaxTasks=5",
        "MaxErrors=20",
        "MinRedownSize=10",
        "CustomThreads=5",
        "LastThreads=3",
        "DownNow=1",
        "QuickAdd=1",
        "QuickAddTips=1",
        "UseClipBoard=1",
        "MyDownPath=/home/用户/我的下载/",
        "UseLogin=0",
        "UserName=anonymous",
        "Password=c2VjcmV0",
        "AutoSave=200",
        "HttpAgent=QuillMoth/1.0",
        "DownloadSum=5000000000",
        "SoundAdd=1",
        "SoundAbout1=Quiet.mid",
        "SoundAbout2=Strive.mid",
        "HttpCheck=0",
        "HttpHost=host",
        "HttpPort=80",
        "HttpUserName=anonymous",
        "HttpPassword=",
        "FtpCheck=0",
        "FtpHost=host",
        "FtpPort=21",
        "FtpUserName=anonymous",
        "FtpPassword=w9zC6w==", // Base64 of the code page 936 bytes C3 DC C2 EB
        "FtpProxyType=0",
        "CheckVirus=0",
        "VirusProgram=",
        "VirusArg=",
        "VirusFilter=.EXE .ZIP",
        "UseAutoDial=0",
        "DialRetry=3",
        "AutoHangUp=0",
        "SpeedOptimize=1",
        "OptimizeTime=30",
        "ActiveAddForm=1",
        "LimitSpeed=0",
        "MaxSpeed=3072",
        "ChartType=0",
        "WriteThrough=1",
        "DefaultPath=" + downloads,
        "CloseTip=1",
        "ShowFileComment=1",
        "ShowDownComment=0",
        "FinishSound=1",
        "ChartYMax=6",
        "Last99s=5",
        "TrayIcon=1",
        "ShowChart=1",
    });
    const std::string bytes = ReadFileBytes(Path());
    // The whole file is compared byte for byte after the UTF-8 text is converted to the code page.
    EXPECT_EQ(bytes, Utf8ToCodePage(expected));
    // 我的下载 in code page 936, as the file holds it.
    EXPECT_NE(bytes.find("MyDownPath=/home/\xD3\xC3\xBB\xA7/\xCE\xD2\xB5\xC4\xCF\xC2\xD4\xD8/\r\n"),
              std::string::npos);
    struct stat st {
    };
    ASSERT_EQ(stat(Path().c_str(), &st), 0);
    // Only the owner may read or write the file, since it holds the passwords, which are only
    // encoded.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const TConfig saved = Config;
    Config = TConfig();
    LoadConfig(Path());
    // LoadConfig also reads the capture settings from the registry. The registry is empty here, so
    // the default filter applies.
    EXPECT_EQ(Config.FilterExt, kDefaultFilterExt); // the registry part, not in the file
    EXPECT_FALSE(Config.EnableCatch);
    TConfig expectedConfig = saved;
    // FilterExt is copied over so that == compares only what the file carries.
    expectedConfig.FilterExt = Config.FilterExt;
    EXPECT_TRUE(Config == expectedConfig);
    EXPECT_EQ(Config.MyDownPath, "/home/用户/我的下载/");
    EXPECT_EQ(Config.FtpPassword, "密码");
    EXPECT_EQ(Config.DownloadSum, 5000000000.0);
}

TEST_F(Settings, SavingKeepsTheLayoutSectionsAndTheOrderOfAnExistingFile)
{
    // [Program] sits between two other sections and holds just two keys, in an order that differs
    // from the fixed one.
    ASSERT_TRUE(
        WriteFileBytes(Path(), Lines({"[QuillMothForm]", "Left=10", "[Program]", "MaxTasks=9",
                                      "TimeOut=7", "[DropForm]", "Visible=0"})));
    LoadConfig(Path());
    EXPECT_EQ(Config.MaxTasks, 9);
    EXPECT_EQ(Config.TimeOut, 7);
    Config.MaxTasks = 2;
    ASSERT_TRUE(SaveConfig(Path()));
    const std::string text = ReadFileBytes(Path());
    // rfind(…, 0) == 0 tests that the file starts with these lines. The existing keys keep their
    // place and MaxTasks takes the new value, and the missing keys follow them in the fixed order,
    // starting with MaxErrors.
    EXPECT_EQ(text.rfind(Lines({"[QuillMothForm]", "Left=10", "[Program]", "MaxTasks=2",
                                "TimeOut=7", "MaxErrors=20"}),
                         0),
              0u);
    // The appended keys end at ShowChart, just before [DropForm], so they stay inside [Program]
    // and the later section is kept.
    EXPECT_NE(text.find(Lines({"ShowChart=1", "[DropForm]", "Visible=0"})), std::string::npos);
}

TEST_F(Settings, MalformedOrMissingFilesGiveTheDefaults)
{
    const std::string missingFolder = m_dir.File("gone") + "/";
    // The explicit length 7 keeps the embedded NUL. The text also holds a broken header,
    // non-numeric values, a double that overflows (1e400), a key with no name, a line without '=',
    // and an unclosed section header.
    const std::string garbage = std::string("\x00\xFF\xFE[Pro", 7) +
                                "\r\n[Program]\r\n"
                                "TimeOut=abc\r\nMaxTasks=0x\r\nDownNow=yes\r\nDownloadSum=1e400\r\n"
                                "Password=@@@\r\nDefaultPath=" +
                                missingFolder +
                                "\r\n"
                                "=novalue\r\nHttpPort\r\n[Program\r\n";
    ASSERT_TRUE(WriteFileBytes(Path(), garbage));
    LoadConfig(Path());
    TConfig defaults;
    defaults.FilterExt = kDefaultFilterExt;
    defaults.Password = std::string(""); // "@@@" is shorter than one group: nothing decodes
    EXPECT_TRUE(Config == defaults);
    // A DefaultPath whose folder is missing is replaced by DefaultDownloadPath().
    EXPECT_EQ(Config.DefaultPath, DefaultDownloadPath());

    Config.TimeOut = 1;
    // A missing file still resets to the defaults (1 becomes 120) rather than keeping the current
    // values. A folder in place of the file does the same.
    LoadConfig(m_dir.File("no-such-file.ini"));
    EXPECT_EQ(Config.TimeOut, 120);
    std::filesystem::create_directory(m_dir.File("folder.ini"));
    Config.TimeOut = 1;
    LoadConfig(m_dir.File("folder.ini"));
    EXPECT_EQ(Config.TimeOut, 120);
}

TEST_F(Settings, NumbersOutsideTheirRangeFallBackToTheirDefaultsOneByOne)
{
    struct TCase {
        const char* key;
        int TConfig::*field;
        const char* text;
        int expected;
    };
    // Each case gives the key, the member it fills, the text written, and the value expected after
    // loading.
    const TCase cases[] = {
        {"TimeOut", &TConfig::TimeOut, "0", 120},
        {"TimeOut", &TConfig::TimeOut, "-5", 120},
        {"TimeOut", &TConfig::TimeOut, "2147483647", 120}, // x 1000 ms would overflow
        {"TimeOut", &TConfig::TimeOut, "0xFFFFFFFF", 120}, // the 32-bit pattern of -1
        {"TimeOut", &TConfig::TimeOut, "86400", 86400},
        {"TimeOut", &TConfig::TimeOut, "1", 1},
        {"MaxTasks", &TConfig::MaxTasks, "0", 5},
        {"MaxTasks", &TConfig::MaxTasks, "1001", 5},
        {"MaxTasks", &TConfig::MaxTasks, "1000", 1000},
        {"MaxErrors", &TConfig::MaxErrors, "-1", 20},
        {"MaxErrors", &TConfig::MaxErrors, "0", 0},
        {"MaxErrors", &TConfig::MaxErrors, "1000001", 20},
        {"MinRedownSize", &TConfig::MinRedownSize, "-1", 10},
        {"MinRedownSize", &TConfig::MinRedownSize, "0", 0},
        {"MinRedownSize", &TConfig::MinRedownSize, "2097153", 10},
        {"CustomThreads", &TConfig::CustomThreads, "0", 5},
        {"CustomThreads", &TConfig::CustomThreads, "129", 5},
        {"CustomThreads", &TConfig::CustomThreads, "128", 128},
        {"LastThreads", &TConfig::LastThreads, "-3", 3},
        {"LastThreads", &TConfig::LastThreads, "500", 3},
        {"AutoSave", &TConfig::AutoSave, "0", 200},
        {"AutoSave", &TConfig::AutoSave, "-100", 200},
        {"HttpPort", &TConfig::HttpPort, "0", 80},
        {"HttpPort", &TConfig::HttpPort, "65536", 80},
        {"HttpPort", &TConfig::HttpPort, "-1", 80},
        {"HttpPort", &TConfig::HttpPort, "65535", 65535},
        {"HttpPort", &TConfig::HttpPort, "eighty", 80},
        {"FtpPort", &TConfig::FtpPort, "70000", 21},
        {"FtpPort", &TConfig::FtpPort, "1", 1},
        {"FtpProxyType", &TConfig::FtpProxyType, "5", 0},
        {"FtpProxyType", &TConfig::FtpProxyType, "-1", 0},
        {"FtpProxyType", &TConfig::FtpProxyType, "4", 4},
        {"DialRetry", &TConfig::DialRetry, "0", 3},
        {"OptimizeTime", &TConfig::OptimizeTime, "0", 30},
        {"OptimizeTime", &TConfig::OptimizeTime, "100000", 30},
        {"MaxSpeed", &TConfig::MaxSpeed, "0", 3072},
        {"MaxSpeed", &TConfig::MaxSpeed, "-1024", 3072},
        {"MaxSpeed", &TConfig::MaxSpeed, "2147483647", 2147483647},
        {"ChartType", &TConfig::ChartType, "4", 0},
        {"ChartType", &TConfig::ChartType, "3", 3},
        {"ChartYMax", &TConfig::ChartYMax, "0", 6},
        {"ChartYMax", &TConfig::ChartYMax, "2097152", 6}, // x 1024 would overflow
        {"ChartYMax", &TConfig::ChartYMax, "2097151", 2097151},
        {"Last99s", &TConfig::Last99s, "0", 5},
        {"Last99s", &TConfig::Last99s, "86401", 5},
    };
    // Each bad value is written first, followed by other keys, to show that the fallback touches
    // only that key.
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.text);
        // The neighbours of the bad value are kept (the first line of a key counts).
        ASSERT_TRUE(
            WriteFileBytes(Path(), Lines({"[Program]", std::string(c.key) + "=" + c.text,
                                          "MaxTasks=7", "HttpAgent=kept", "HttpPort=8080"})));
        // The reset keeps a value from the previous case from passing as the expected one.
        Config = TConfig();
        LoadConfig(Path());
        EXPECT_EQ(Config.*c.field, c.expected);
        EXPECT_EQ(Config.HttpAgent, "kept");
        // When the case's key is MaxTasks, the later MaxTasks=7 is ignored because the first line
        // wins. For example, MaxTasks=0 gives the default 5, not 7. HttpPort is skipped at 612 for
        // the same reason.
        if (std::string(c.key) != "MaxTasks") {
            EXPECT_EQ(Config.MaxTasks, 7);
        }
        if (std::string(c.key) != "HttpPort") {
            EXPECT_EQ(Config.HttpPort, 8080);
        }
    }

    // The running total of bytes cannot be negative either.
    ASSERT_TRUE(WriteFileBytes(Path(), Lines({"[Program]", "DownloadSum=-1"})));
    LoadConfig(Path());
    // A negative total becomes 0.
    EXPECT_EQ(Config.DownloadSum, 0.0);
    ASSERT_TRUE(WriteFileBytes(Path(), Lines({"[Program]", "DownloadSum=123.5"})));
    LoadConfig(Path());
    EXPECT_EQ(Config.DownloadSum, 123.5);
}

TEST_F(Settings, AnUnwritableProgramFolderFailsClearlyAndLeavesNoHalfWrittenFile)
{
    ASSERT_TRUE(WriteFileBytes(m_dir.File("file"), "x"));
    std::string error;
    // The target lies below a regular file, so the save fails and fills the error text.
    EXPECT_FALSE(SaveConfig(m_dir.File("file") + "/Config.ini", &error));
    EXPECT_FALSE(error.empty());

    // The final rename fails (a folder stands where the file should go): the temporary file is
    // removed and the folder untouched.
    const std::string blocked = m_dir.File("blocked");
    // A non-empty folder named Config.ini blocks the final rename.
    std::filesystem::create_directories(blocked + "/Config.ini/inside");
    error.clear();
    EXPECT_FALSE(SaveConfig(blocked + "/Config.ini", &error));
    EXPECT_NE(error.find("Config.ini"), std::string::npos);
    // Only the Config.ini folder remains in blocked, so the temporary file was removed.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(blocked), {}), 1);
}

TEST_F(Settings, PasswordsAreNeverStoredAsTypedAndLongOnesStayOnOneLine)
{
    std::string longPassword;
    for (int i = 0; i < 64; ++i)
        longPassword += "密"; // 128 bytes in code page 936: the encoder would break the line
    Config.Password = longPassword;
    Config.HttpPassword = "p@ss word";
    ASSERT_TRUE(SaveConfig(Path()));
    const std::string text = ReadFileBytes(Path());
    EXPECT_EQ(text.find("p@ss word"), std::string::npos);
    // Neither the typed text nor the code-page bytes of a single character may appear in the file.
    EXPECT_EQ(text.find(Utf8ToCodePage("密")), std::string::npos);
    Config = TConfig();
    LoadConfig(Path());
    // The long password comes back whole, so its encoded form was read as one line.
    EXPECT_EQ(Config.Password, longPassword);
    EXPECT_EQ(Config.HttpPassword, "p@ss word");
    EXPECT_EQ(Config.TimeOut, 120);
}

TEST_F(Settings, CaptureValuesAndBrowserHooksInTheRegistry)
{
    TRegistryStore& reg = Registry();
    const auto hklm = TRegRoot::LocalMachine;
    // The hook key is the helper-objects key followed by the object's GUID.
    const std::string bho = std::string(kBrowserHelperObjectsKey) + kBrowserHelperObjectGuid;

    LoadCatchSettings(); // no key yet: created, defaults, capture off
    EXPECT_TRUE(reg.KeyExists(hklm, "SOFTWARE\\QuillMoth"));
    EXPECT_EQ(Config.FilterExt, ".ZIP .EXE .BIN .GZ .Z .TAR .ARJ .LZH .MP3");
    EXPECT_FALSE(Config.EnableCatch);
    EXPECT_FALSE(reg.KeyExists(hklm, bho));

    // The value is lower-case "yes", while only an exact "Yes" turns capture on.
    ASSERT_TRUE(reg.WriteString(hklm, kCatchSettingsKey, "EnableCatch", "yes"));
    LoadCatchSettings();
    EXPECT_FALSE(Config.EnableCatch); // only exactly "Yes" counts
    SaveCatchSettings();
    std::string value;
    ASSERT_TRUE(reg.ReadString(hklm, kCatchSettingsKey, "EnableCatch", value));
    // Saving writes the flag as it now stands, so the mixed-case value is replaced by "No".
    EXPECT_EQ(value, "No");

    Config.EnableCatch = true;
    Config.FilterExt = ".ISO";
    SaveCatchSettings();
    // With capture on, saving writes a value for each of the three protocols under a CurrentUser
    // key and creates the hook key under LocalMachine.
    for (const char* protocol : {"http", "ftp", "file"}) {
        ASSERT_TRUE(reg.ReadString(TRegRoot::CurrentUser, kNetscapeProtocolsKey, protocol, value));
        EXPECT_EQ(value, "NetSnare.NSCatch");
    }
    EXPECT_TRUE(reg.KeyExists(hklm, bho));
    Config = TConfig();
    LoadCatchSettings();
    EXPECT_TRUE(Config.EnableCatch);
    EXPECT_EQ(Config.FilterExt, ".ISO");

    // Something removed the hooks: a start with capture on restores them.
    RegisterBrowserHooks(false);
    // RegisterBrowserHooks(false) removes both the protocol values and the hook key.
    EXPECT_TRUE(reg.ValueNames(TRegRoot::CurrentUser, kNetscapeProtocolsKey).empty());
    EXPECT_FALSE(reg.KeyExists(hklm, bho));
    // EnableCatch is stored on, so loading registers the missing hooks again.
    LoadCatchSettings();
    EXPECT_TRUE(reg.KeyExists(hklm, bho));

    Config.EnableCatch = false;
    SaveCatchSettings();
    // Saving with capture off removes the hooks that were on.
    EXPECT_TRUE(reg.ValueNames(TRegRoot::CurrentUser, kNetscapeProtocolsKey).empty());
    EXPECT_FALSE(reg.KeyExists(hklm, bho));
}

TEST_F(Settings, ARegistryThatCannotBeOpenedLeavesCaptureOffAndFilterEmpty)
{
    ASSERT_TRUE(WriteFileBytes(m_dir.File("plain"), "x"));
    // The registry folder lies below a plain file and can never be created.
    Registry().SetFolder(m_dir.File("plain") + "/registry");
    LoadConfig(Path());
    EXPECT_EQ(Config.FilterExt, "");
    EXPECT_FALSE(Config.EnableCatch);
    Config.EnableCatch = true;
    SaveCatchSettings(); // skipped silently
}
