/*
 * Runs a private dbus-daemon for one test and starts python-dbusmock templates on it. The
 * constructor writes a bus configuration into the temporary folder, spawns the daemon and polls
 * its socket until a connect succeeds; only then is m_address set. StartTemplate refuses to run
 * while m_address is empty. It checks for the Python module and for gdbus, spawns the mock with
 * our bus as its system bus and records its pid. It then lets gdbus wait until the service name is
 * owned. The destructor stops the mocks before the daemon.
 */
#include "tests/support/dbus_mock.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/server_process.h"

namespace {

constexpr const char* kDaemon = "/usr/bin/dbus-daemon";
constexpr const char* kGdbus = "/usr/bin/gdbus";
// The distribution's interpreter, not whatever `python3` is first on PATH: only it sees the
// Debian package.
constexpr const char* kPython = "/usr/bin/python3";
// One bound in seconds, shared by the daemon start-up, the dbusmock import check and gdbus's own
// wait.
constexpr int kStartSeconds = 15;

// Runs `argv` to its end, at most `timeoutMs`. Its exit status, or -1 when it could not start,
// was killed or took too long (then it is killed).
int RunToEnd(const std::vector<std::string>& argv, const std::string& logPath, int timeoutMs)
{
    const pid_t pid = SpawnServerProcess(argv, logPath);
    if (pid < 0)
        return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // The child is polled every 10 ms with WNOHANG. An EINTR keeps polling. A child ended by a
        // signal gives -1, because WIFEXITED is false for it.
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (r < 0 && errno != EINTR)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // On time-out the child is killed, so it does not outlive the call.
    StopServerProcess(pid, SIGKILL);
    return -1;
}

bool Connects(const std::string& socketPath)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address is zeroed first and at most size minus one bytes are copied, so a long path is
    // cut short but stays NUL-terminated.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
    const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    // Only whether connect succeeded matters, so the connection is closed at once.
    close(fd);
    return ok;
}

}  // namespace

TDbusMock::TDbusMock(const std::string& serviceDir)
{
    if (!std::filesystem::exists(kDaemon)) {
        m_error = MissingServerMessage("dbus-daemon (package dbus)");
        return;
    }
    const std::string socketPath = m_dir.File("bus");
    const std::string config = m_dir.File("bus.conf");
    // A bus of our own: services start only from `serviceDir`, anyone may own any name and call
    // anything.
    const bool written = WriteFileBytes(
        config, "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\""
                " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                "<busconfig>\n"
                "  <type>session</type>\n"
                "  <listen>unix:path=" +
                    socketPath +
                    "</listen>\n"
                    "  <auth>EXTERNAL</auth>\n" +
                    (serviceDir.empty() ? std::string()
                                        : "  <servicedir>" + serviceDir + "</servicedir>\n") +
                    "  <policy context=\"default\">\n"
                    "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                    "    <allow eavesdrop=\"true\"/>\n"
                    "    <allow own=\"*\"/>\n"
                    "  </policy>\n"
                    "</busconfig>\n");
    if (!written) {
        m_error = "cannot write " + config;
        return;
    }
    // --nofork keeps the daemon as the spawned child itself, so its pid can be polled here and
    // stopped by the destructor.
    m_daemon = SpawnServerProcess({kDaemon, "--config-file=" + config, "--nofork", "--nopidfile"},
                                  m_dir.File("dbus-daemon.log"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kStartSeconds);
    while (!Connects(socketPath)) {
        int status = 0;
        // A failed spawn, or a daemon that has already exited, ends the wait at once and reports
        // the daemon's log. waitpid also reaps the exited child.
        if (m_daemon < 0 || waitpid(m_daemon, &status, WNOHANG) == m_daemon) {
            m_daemon = -1;
            m_error = "dbus-daemon ended at once: " + ReadFileBytes(m_dir.File("dbus-daemon.log"));
            return;
        }
        // On time-out the daemon is left running with m_address empty. The destructor still stops
        // it, and StartTemplate returns false.
        if (std::chrono::steady_clock::now() > deadline) {
            m_error = "dbus-daemon did not listen within " + std::to_string(kStartSeconds) + " s";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // m_address is set only after a connection succeeded, so an empty Address() means the bus is
    // not usable.
    m_address = "unix:path=" + socketPath;
}

TDbusMock::~TDbusMock()
{
    for (const pid_t pid : m_mocks)
        StopServerProcess(pid, SIGTERM);
    StopServerProcess(m_daemon, SIGTERM);
}

bool TDbusMock::StartTemplate(const std::string& templateName, const std::string& serviceName)
{
    if (m_address.empty())
        return false;
    const std::string log = m_dir.File(templateName + ".log");
    // The import check runs on every call and writes to the same per-template log as the mock.
    // That log is later quoted if the mock fails.
    if (RunToEnd({kPython, "-c", "import dbusmock"}, log, kStartSeconds * 1000) != 0) {
        m_error = MissingServerMessage("python3-dbusmock");
        return false;
    }
    if (!std::filesystem::exists(kGdbus)) {
        m_error = MissingServerMessage("gdbus (package libglib2.0-bin)");
        return false;
    }
    // The templates are system-bus ones; our bus stands in for the system bus.
    const pid_t pid =
        SpawnServerProcess({"/usr/bin/env", "DBUS_SYSTEM_BUS_ADDRESS=" + m_address, kPython, "-m",
                            "dbusmock", "--system", "--template", templateName},
                           log);
    if (pid < 0) {
        m_error = "cannot start the " + templateName + " mock";
        return false;
    }
    // The pid is recorded before the wait, so a mock that never owns the name is still stopped by
    // the destructor.
    m_mocks.push_back(pid);
    // gdbus gets kStartSeconds as its own time-out and RunToEnd allows 5 s more, so gdbus normally
    // ends first with its own exit status.
    const int waited = RunToEnd({kGdbus, "wait", "--address", m_address, "--timeout",
                                 std::to_string(kStartSeconds), serviceName},
                                m_dir.File("gdbus-wait.log"), (kStartSeconds + 5) * 1000);
    if (waited != 0) {
        m_error = "the " + templateName + " mock did not own " + serviceName + ": " +
                  ReadFileBytes(log) + ReadFileBytes(m_dir.File("gdbus-wait.log"));
        return false;
    }
    return true;
}
