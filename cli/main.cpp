/*
 * Parses the command line, answers help and bad input itself, loads an extra CA file if one is
 * given, then runs one TConsoleRunner with SIGINT and SIGTERM routed to its stop request; Run's
 * result, or 1 after an exception, is the exit status.
 */
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "cli/console_runner.h"
#include "net/error_log.h"
#include "net/tls_session.h"
#include "platform/allocator.h"

namespace {

TConsoleRunner* g_runner = nullptr;

// Only sets the runner's stop flag, which Run looks at between its waits; nothing else is done
// inside the handler.
extern "C" void OnStopSignal(int)
{
    if (g_runner)
        g_runner->RequestStop();
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    TCliOptions options;
    std::string error = ParseCliOptions(args, options);
    // Help is answered before the parse error, so a command with both prints the usage and exits
    // 0.
    if (options.Help) {
        std::fputs(CliUsage().c_str(), stdout);
        return 0;
    }
    if (!error.empty()) {
        std::fprintf(stderr, "quillmoth-get: %s\n\n%s", error.c_str(), CliUsage().c_str());
        return 2;
    }
    if (!options.CaCertificate.empty()) {
        std::string why;
        if (!TTlsSession::AddTrustedCaFile(options.CaCertificate, &why)) {
            std::fprintf(stderr, "quillmoth-get: %s: %s\n", options.CaCertificate.c_str(),
                         why.c_str());
            return 2;
        }
    }
    // With SIGPIPE ignored, a write to a closed connection fails with an error instead of ending
    // the process.
    std::signal(SIGPIPE, SIG_IGN);
    LimitAllocatorArenas();
    try {
        TConsoleRunner runner(options);
        g_runner = &runner;
        struct sigaction action {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGTERM, &action, nullptr);
        int status = runner.Run();
        g_runner = nullptr;
        return status;
    } catch (const std::exception& e) {
        ReportError(e);
        return 1;
    }
}
