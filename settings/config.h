#pragma once

#include <string>

// The settings record. Its one instance `Config` is filled from Config.ini (section "Program")
// and the registry before any window exists, changed in memory while the program runs, and
// written back at exit and when the Options dialog closes with OK.
//
// Threads: only the user-interface thread writes Config. Workers read TimeOut, MaxErrors,
// HttpAgent, the proxy fields, WriteThrough, MinRedownSize and Last99s without a lock when they
// open a connection, a file or a block table; a change applies to what is opened afterwards.
// Texts are UTF-8 in memory; passwords are plain text in memory and Base64 in the file.

// The section of Config.ini that holds the settings.
inline constexpr const char* kConfigSection = "Program";

// The save folder offered to new tasks when none is stored or the stored one is gone: the
// user's download folder (trailing '/').
[[nodiscard]] std::string DefaultDownloadPath();
// The default root of the download folder tree: ~/My Downloads/.
[[nodiscard]] std::string DefaultMyDownPath();

struct TConfig {
    // Fields in the order their keys are written to Config.ini; field name = key name.
    int TimeOut = 120;      // seconds; a connection's wait time-out is TimeOut x 1000 ms
    int MaxTasks = 5;       // tasks running at the same time
    int MaxErrors = 20;     // errors one connection may meet before it gives up
    int MinRedownSize = 10; // KB: smaller files are fetched as a single block
    int CustomThreads = 5;  // threads per address shown when the new-task dialog opens
    int LastThreads = 3;    // threads per address of a freshly initialised task record
    bool DownNow = true;
    bool QuickAdd = false;
    bool QuickAddTips = true;
    bool UseClipBoard = true;
    std::string MyDownPath = DefaultMyDownPath();
    bool UseLogin = false;
    std::string UserName = "anonymous";
    std::string Password; // B64 in the file
    int AutoSave = 200;   // KB received since the last save before the queue is saved again
    std::string HttpAgent = "QuillMoth/1.0";
    double DownloadSum = 0; // bytes ever downloaded
    bool SoundAdd = true;
    std::string SoundAbout1 = "Quiet.mid";
    std::string SoundAbout2 = "Strive.mid";
    bool HttpCheck = false;
    std::string HttpHost = "host";
    int HttpPort = 80;
    std::string HttpUserName = "anonymous";
    std::string HttpPassword; // B64 in the file
    bool FtpCheck = false;
    std::string FtpHost = "host";
    int FtpPort = 21;
    std::string FtpUserName = "anonymous";
    std::string FtpPassword; // B64 in the file
    int FtpProxyType = 0;    // 0 USER user@host, 1 OPEN host, 2 SITE host, 3 SITE user@host, 4 HTTP
    bool CheckVirus = false;
    std::string VirusProgram;
    std::string VirusArg;
    std::string VirusFilter = ".EXE .ZIP";
    bool UseAutoDial = false;
    int DialRetry = 3;
    bool AutoHangUp = false;
    bool SpeedOptimize = true;
    int OptimizeTime = 30; // seconds of transfer before the fastest address is picked
    bool ActiveAddForm = true;
    bool LimitSpeed = false;
    int MaxSpeed = 3072; // bytes per second
    int ChartType = 0;
    bool WriteThrough = true;
    std::string DefaultPath = DefaultDownloadPath(); // with a trailing '/'
    bool CloseTip = true;
    bool ShowFileComment = true;
    bool ShowDownComment = false;
    bool FinishSound = true;
    int ChartYMax = 6; // KB per second at the top of the speed chart
    int Last99s = 5;   // seconds: wait time-out for the tail of a file
    bool TrayIcon = true;
    bool ShowChart = true;

    // Kept in the registry, not in Config.ini (see catch_settings.h).
    std::string FilterExt; // upper-case extensions separated by blanks
    bool EnableCatch = false;

    bool operator==(const TConfig&) const = default;
};

extern TConfig Config;

// Runs LoadCatchSettings, then reads every key of the section "Program" of the profile file at
// `path` into Config; absent keys, values that do not parse and numbers outside the range the
// program can use (a port outside 1..65535, a thread count outside 1..128, a time-out of 0 or
// of more than a day, a proxy kind outside 0..4, ...) take their defaults, each on its own. A
// missing, unreadable or malformed file gives the defaults. Afterwards a DefaultPath that does
// not name an existing folder is replaced by DefaultDownloadPath().
void LoadConfig(const std::string& path);
// Writes every key, in the order of the fields above, into the section "Program" of the file at
// `path`, keeping its other sections (the window layout). The file is code page 936, mode 0600,
// written through a temporary file renamed into place. Returns false, with a reason in `error` when
// given, when it could not be written; the old file is then unchanged.
[[nodiscard]] bool SaveConfig(const std::string& path, std::string* error = nullptr);
