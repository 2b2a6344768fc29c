#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What one command line of quillmoth-get asks for.
struct TCliTask {
    std::vector<std::string> URLs;  // main address, then up to four mirrors
};

struct TCliOptions {
    std::vector<TCliTask> Tasks;
    int Threads = 5;                // connections per address
    std::string Output;             // a file name or an existing folder; empty: current folder
    int MaxTasks = 5;               // tasks at once
    int64_t MaxSpeed = 0;           // bytes per second, 0: no limit
    int TimeOut = 0;                // seconds, 0: the setting's default
    int Retries = -1;               // errors a connection may meet, -1: the setting's default
    std::string UserName;
    std::string Password;
    std::string HttpProxy;          // HOST:PORT
    std::string ProxyUserName;
    std::string ProxyPassword;
    std::string FtpProxy;           // HOST:PORT
    int FtpProxyType = 0;           // 0 USER user@host, 1 OPEN, 2 SITE host, 3 SITE user@host, 4 HTTP
    bool WriteThrough = true;
    std::string CaCertificate;      // a PEM file of one more CA trusted for https
    bool Quiet = false;
    bool Help = false;
};

// Parses the arguments (without the program name). Returns an empty string on success, else a
// message for standard error. Reads the -i file itself.
[[nodiscard]] std::string ParseCliOptions(const std::vector<std::string>& args, TCliOptions& options);

// The text of --help.
[[nodiscard]] std::string CliUsage();

// Splits "HOST:PORT"; false when the port is missing or not a number from 1 to 65535.
[[nodiscard]] bool SplitHostPort(const std::string& text, std::string& host, int& port);
