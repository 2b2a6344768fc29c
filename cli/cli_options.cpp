/*
 * Turns the arguments of quillmoth-get into a TCliOptions. ParseCliOptions walks the arguments
 * once, setting flags and numbers as it meets them and turning each line of an -i file into a task
 * at that point. The words that are not options are gathered and become one more task at the end.
 * The first error stops parsing and comes back as the message text, with the options filled in
 * only up to that point.
 */
#include "cli/cli_options.h"

#include <charconv>
#include <fstream>
#include <sstream>

namespace {

// Accepts only when the whole text is a number of type T from minimum to maximum, both included. A
// leading plus or blank, trailing characters or overflow fail, and value is then left unchanged.
// For example, "80" as a port gives 80, while "80x" fails.
template <typename T>
bool ParseNumber(const std::string& text, T& value, T minimum, T maximum)
{
    T parsed{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (error != std::errc() || end != text.data() + text.size() || parsed < minimum ||
        parsed > maximum)
        return false;
    value = parsed;
    return true;
}

// Splits at runs of white space; a blank line gives no words.
std::vector<std::string> SplitBlanks(const std::string& line)
{
    std::vector<std::string> words;
    std::istringstream in(line);
    std::string word;
    while (in >> word)
        words.push_back(word);
    return words;
}

// Adds one task from its addresses: the first is the main one and the rest are mirrors. No words
// add nothing and return no error, so blank -i lines and a command line without a URL pass here.
// More than five words (one address plus over four mirrors) are refused, naming the first.
std::string AddTask(std::vector<std::string> urls, TCliOptions& options)
{
    if (urls.empty())
        return {};
    if (urls.size() > 5)
        return "at most four mirrors per address: " + urls.front();
    options.Tasks.push_back(TCliTask{std::move(urls)});
    return {};
}

} // namespace

// Splits at the last colon, so the host may itself contain colons; a colon at the start means no
// host and fails. For example, "proxy:8080" gives host "proxy" and port 8080. host is set before
// the port is checked, so it may hold a value even when false comes back.
bool SplitHostPort(const std::string& text, std::string& host, int& port)
{
    auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    host = text.substr(0, colon);
    return ParseNumber(text.substr(colon + 1), port, 1, 65535);
}

std::string CliUsage()
{
    return "usage: quillmoth-get [options] URL [MIRROR...]\n"
           "       quillmoth-get [options] -i FILE\n"
           "\n"
           "  -n N                 connections per address (default 5)\n"
           "  -o PATH              output file (an existing one is replaced once the download\n"
           "                       is complete), or an existing folder\n"
           "  -i FILE              one task per line: URL [MIRROR...]\n"
           "  -j N                 tasks at once (default 5)\n"
           "  --max-speed BYTES    overall speed limit in bytes per second\n"
           "  --timeout S          connection time-out in seconds (default 120)\n"
           "  --retries N          errors one connection may meet (default 20)\n"
           "  --user NAME, --password TEXT      site login\n"
           "  --http-proxy HOST:PORT            HTTP proxy (also for FTP proxy type 4)\n"
           "  --proxy-user NAME, --proxy-password TEXT\n"
           "  --ftp-proxy HOST:PORT --ftp-proxy-type N   FTP proxy, type 0 to 4\n"
           "  --no-write-through   do not flush downloaded data to the disk every second\n"
           "  --ca-certificate FILE  trust one more certificate authority (PEM) for https\n"
           "  -q                   no progress display\n"
           "\n"
           "An unfinished download keeps FILE.job beside FILE; running the same command again\n"
           "resumes it.\n";
}

std::string ParseCliOptions(const std::vector<std::string>& args, TCliOptions& options)
{
    std::vector<std::string> positional;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Takes the next argument as the option's value and moves past it; returns false when the
        // option is last. The next argument is taken as it is, even when it begins with a dash.
        auto value = [&](std::string& out) -> bool {
            if (i + 1 >= args.size())
                return false;
            out = args[++i];
            return true;
        };
        std::string text;
        if (arg == "-h" || arg == "--help") {
            options.Help = true;
        } else if (arg == "-q") {
            options.Quiet = true;
        } else if (arg == "--no-write-through") {
            options.WriteThrough = false;
        } else if (arg == "-n") {
            if (!value(text) || !ParseNumber(text, options.Threads, 1, 128))
                return "-n needs a number from 1 to 128";
        } else if (arg == "-j") {
            if (!value(text) || !ParseNumber(text, options.MaxTasks, 1, 1000))
                return "-j needs a number from 1 to 1000";
        } else if (arg == "-o") {
            if (!value(options.Output) || options.Output.empty())
                return "-o needs a path";
        } else if (arg == "-i") {
            if (!value(text))
                return "-i needs a file";
            // Tasks read from the file are added where -i stands, so they come before the URLs of
            // the command line, which become one task after the loop.
            std::ifstream in(text);
            if (!in)
                return "cannot read " + text;
            std::string line;
            while (std::getline(in, line)) {
                auto error = AddTask(SplitBlanks(line), options);
                if (!error.empty())
                    return error;
            }
        } else if (arg == "--max-speed") {
            // The explicit int64_t is needed because MaxSpeed is 64-bit while the limits are int;
            // speeds above INT32_MAX are refused.
            if (!value(text) || !ParseNumber<int64_t>(text, options.MaxSpeed, 1, INT32_MAX))
                return "--max-speed needs a number of bytes per second";
        } else if (arg == "--timeout") {
            if (!value(text) || !ParseNumber(text, options.TimeOut, 1, 86400))
                return "--timeout needs a number of seconds";
        } else if (arg == "--ca-certificate") {
            if (!value(options.CaCertificate) || options.CaCertificate.empty())
                return "--ca-certificate needs a PEM file";
        } else if (arg == "--retries") {
            if (!value(text) || !ParseNumber(text, options.Retries, 0, 1000000))
                return "--retries needs a number";
        } else if (arg == "--user") {
            if (!value(options.UserName))
                return "--user needs a name";
        } else if (arg == "--password") {
            if (!value(options.Password))
                return "--password needs a text";
        } else if (arg == "--proxy-user") {
            if (!value(options.ProxyUserName))
                return "--proxy-user needs a name";
        } else if (arg == "--proxy-password") {
            if (!value(options.ProxyPassword))
                return "--proxy-password needs a text";
        } else if (arg == "--http-proxy") {
            // Only the form is checked: the whole HOST:PORT text is kept in HttpProxy, and the
            // split host and port are not used further.
            std::string host;
            int port = 0;
            if (!value(options.HttpProxy) || !SplitHostPort(options.HttpProxy, host, port))
                return "--http-proxy needs HOST:PORT";
        } else if (arg == "--ftp-proxy") {
            std::string host;
            int port = 0;
            if (!value(options.FtpProxy) || !SplitHostPort(options.FtpProxy, host, port))
                return "--ftp-proxy needs HOST:PORT";
        } else if (arg == "--ftp-proxy-type") {
            if (!value(text) || !ParseNumber(text, options.FtpProxyType, 0, 4))
                return "--ftp-proxy-type needs a number from 0 to 4";
        } else if (arg.size() > 1 && arg[0] == '-') {
            return "unknown option " + arg;
        } else {
            positional.push_back(arg);
        }
    }
    // All non-option words form one task, main URL first.
    auto error = AddTask(positional, options);
    if (!error.empty())
        return error;
    // When help is asked for, a missing URL is not an error.
    if (options.Help)
        return {};
    if (options.Tasks.empty())
        return "no URL given";
    if (!options.Output.empty() && options.Tasks.size() > 1) {
        // Several tasks need a folder to land in, not one file name.
        return {};
    }
    return {};
}
