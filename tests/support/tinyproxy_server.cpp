/*
 * Runs a throw-away tinyproxy for proxy tests. The constructor writes a configuration into its own
 * temporary folder and starts the binary on a port it has just probed. It makes up to three
 * attempts, each with a new port and a rewritten configuration. Started() depends only on the pid
 * left by the last attempt, and the destructor stops that process.
 */
#include "tests/support/tinyproxy_server.h"

#include <csignal>

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/server_process.h"

namespace {

const char kTinyproxyBinary[] = "/usr/bin/tinyproxy";

}  // namespace

TTinyproxyServer::TTinyproxyServer() : TTinyproxyServer("", "") {}

TTinyproxyServer::TTinyproxyServer(const std::string& user, const std::string& password)
{
    if (access(kTinyproxyBinary, X_OK) != 0) {
        ADD_FAILURE() << MissingServerMessage(kTinyproxyBinary);
        return;
    }
    std::string why;
    // Each attempt probes a new port, so a port taken in the meantime costs only one attempt;
    // `why` keeps only the last attempt's reason.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (StartOnce(user, password, why))
            return;
    }
    ADD_FAILURE() << "tinyproxy did not start: " << why << "\n" << Log();
}

TTinyproxyServer::~TTinyproxyServer()
{
    StopServerProcess(m_pid, SIGTERM, 3000);
    // Clearing the pid makes Started() report false once the process has been stopped.
    m_pid = -1;
}

bool TTinyproxyServer::StartOnce(const std::string& user, const std::string& password,
                                 std::string& why)
{
    m_port = FreeLoopbackPort();
    if (m_port <= 0) {
        why = "no free port";
        return false;
    }
    // No ConnectPort line: CONNECT is allowed to every port.
    std::string config = "Port " + std::to_string(m_port) + "\n" +
                         "Listen 127.0.0.1\n"
                         "Timeout 60\n"
                         "MaxClients 64\n"
                         "Allow 127.0.0.1\n"
                         "LogLevel Info\n"
                         "LogFile \"" + m_dir.File("tinyproxy.log") + "\"\n" +
                         "PidFile \"" + m_dir.File("tinyproxy.pid") + "\"\n";
    // The BasicAuth line is written only for a non-empty user, so a password given with an empty
    // user is ignored.
    if (!user.empty())
        config += "BasicAuth " + user + " " + password + "\n";
    const std::string configPath = m_dir.File("tinyproxy.conf");
    if (!WriteFileBytes(configPath, config)) {
        why = "cannot write " + configPath;
        return false;
    }
    m_pid = StartListeningServer({kTinyproxyBinary, "-d", "-c", configPath},
                                 m_dir.File("stderr.log"), m_port, why);
    return m_pid > 0;
}

std::string TTinyproxyServer::Log() const
{
    // Missing files read as empty, so this works before either log exists.
    return ReadFileBytes(m_dir.File("tinyproxy.log")) + ReadFileBytes(m_dir.File("stderr.log"));
}
