/*
 * Runs a pyftpdlib server for tests from an embedded Python script. Start writes the script into a
 * temporary folder and spawns it with the root, the credentials, a port file, this process's pid,
 * the host and the REST mode. It then polls until the script has published its port and a loopback
 * connect succeeds, or until the script exits or 20 s pass. On failure the constructor adds the
 * server log to the error and leaves the port at zero. The file helpers write and date files under
 * the served root, and Url and UserUrl build addresses for the chosen address family.
 */
#include "tests/support/ftp_server.h"

#include <charconv>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include "net/url.h"
#include "tests/support/server_process.h"
#include "tests/support/sparse_file.h"

namespace {

// The system interpreter, not whatever `python3` is first on PATH: only the distribution's
// interpreter sees the packaged pyftpdlib.
constexpr const char* kPython = "/usr/bin/python3";
// Appended to start-up errors, except the one for a failed listen.
constexpr const char* kInstallHint = "install with: bash scripts/install-deps.sh";

// The server binds port 0 and publishes the port it got through a file (written under a temporary
// name and renamed, so a reader never sees half of it). It watches the process that started it and
// ends when that one is gone, so a crashed test leaves no server behind.
constexpr const char* kServerScript = R"PY(
import logging, os, sys
try:
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import FTPHandler
    from pyftpdlib.servers import FTPServer
except ImportError as error:
    sys.stderr.write("pyftpdlib missing: %s\n" % error)
    sys.exit(3)

root, user, password, port_file, parent, host, rest_mode = sys.argv[1:8]
parent = int(parent)

authorizer = DummyAuthorizer()
authorizer.add_user(user, password, root, perm="elr")
authorizer.add_anonymous(root, perm="elr")

class Handler(FTPHandler):
    pass

class RestIgnoringHandler(FTPHandler):
    # REST itself is answered by the base class ("350 Restarting at position N."); forgetting
    # the position just before the transfer makes RETR send the file from its first byte.
    def ftp_RETR(self, file):
        if self._restart_position:
            logging.info("REST ignored: sending %s from byte 0", file)
            self._restart_position = 0
        return FTPHandler.ftp_RETR(self, file)

class RestRefusingHandler(FTPHandler):
    def ftp_RETR(self, file):
        if self._restart_position:
            self._restart_position = 0
            self.respond("554 Restart not possible here.")
            return
        return FTPHandler.ftp_RETR(self, file)

if rest_mode == "ignored":
    Handler = RestIgnoringHandler
elif rest_mode == "refused":
    Handler = RestRefusingHandler

Handler.authorizer = authorizer
Handler.banner = "QuillMoth test server ready."
Handler.timeout = 120
# A refused login is answered at once rather than after the usual 3 s penalty.
Handler.auth_failed_timeout = 0.1
Handler.use_sendfile = False

logging.basicConfig(level=logging.DEBUG, stream=sys.stderr,
                    format="%(asctime)s %(message)s")
try:
    server = FTPServer((host, 0), Handler)
except OSError as error:
    sys.stderr.write("cannot listen on %s: %s\n" % (host, error))
    sys.exit(4)
server.max_cons = 512
server.max_cons_per_ip = 0
with open(port_file + ".tmp", "w") as out:
    out.write(str(server.socket.getsockname()[1]))
os.rename(port_file + ".tmp", port_file)

while os.getppid() == parent:
    server.ioloop.loop(timeout=0.2, blocking=False)
server.close_all()
)PY";

// Reports whether a TCP connect to the loopback of the server's family succeeds on `port`. The
// socket is closed right away, so this only probes that the listener accepts.
bool CanConnect(TFtpServerFamily family, int port)
{
    const bool v6 = family == TFtpServerFamily::IPv6;
    int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    bool ok;
    if (v6) {
        sockaddr_in6 addr{};
        addr.sin6_family = AF_INET6;
        addr.sin6_addr = in6addr_loopback;
        addr.sin6_port = htons(static_cast<uint16_t>(port));
        ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    } else {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    }
    close(fd);
    return ok;
}

// The whole text must be a decimal number from 1 to 65535, else the result is 0: "2121" gives
// 2121, while "", "21\n" (a byte left unparsed) or "70000" give 0.
int ParsePort(const std::string& text)
{
    int port = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (ec != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535)
        return 0;
    return port;
}

}  // namespace

TFtpServer::TFtpServer(TFtpServerFamily family, TFtpRestMode restMode)
    : m_family(family), m_restMode(restMode)
{
    // On failure the server log is appended to m_error, any process that was started is stopped,
    // and m_port goes back to 0.
    if (!Start()) {
        std::string log = Log();
        if (!log.empty())
            m_error += "\nserver log:\n" + log;
        Stop();
        m_port = 0;
    }
}

TFtpServer::~TFtpServer()
{
    Stop();
}

bool TFtpServer::Start()
{
    std::error_code ec;
    const auto root = m_dir.Path() / "root";
    std::filesystem::create_directories(root, ec);
    const std::string script = m_dir.File("ftpd.py");
    const std::string portFile = m_dir.File("port");
    const std::string logFile = m_dir.File("server.log");
    // ec holds the result of creating the root folder, so a failure there also ends the start.
    if (ec || !WriteFileBytes(script, kServerScript)) {
        m_error = "cannot prepare the FTP server folder " + m_dir.Path().string();
        return false;
    }
    if (access(kPython, X_OK) != 0) {
        m_error = "FTP test server unavailable: " + MissingServerMessage(kPython);
        return false;
    }

    // The script serves only while its parent pid equals this process's pid. A dead test therefore
    // ends the server too.
    const std::string parent = std::to_string(getpid());
    // -I runs Python in isolated mode, which ignores PYTHON* environment variables and the user
    // site folder. The arguments follow the order the script unpacks them: root, user, password,
    // port file, parent, host, REST mode.
    m_pid = SpawnServerProcess({kPython, "-I", script, root.string(), UserName(), Password(),
                                portFile, parent, Host(),
                                m_restMode == TFtpRestMode::Ignored         ? "ignored"
                                : m_restMode == TFtpRestMode::RefusedAtRetr ? "refused"
                                                                            : "honoured"},
                               logFile);
    if (m_pid <= 0) {
        m_pid = -1;
        m_error = "cannot start the FTP test server; " + MissingServerMessage(kPython);
        return false;
    }

    // Python start-up and the import take a fraction of a second; allow a loaded machine 20 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int port = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // Each poll first reaps a server that has already exited. The script exits with 4 when it
        // cannot listen and with 3 when pyftpdlib is missing.
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            m_error = "the FTP test server (pyftpdlib) ended at start-up";
            if (WIFEXITED(status) && WEXITSTATUS(status) == 4) {
                m_error = "the FTP test server cannot listen on " + Host() +
                          (m_family == TFtpServerFamily::IPv6
                               ? ": this machine's IPv6 loopback is not available"
                               : "");
                // The listen failure returns here, before the install hint is appended.
                return false;
            }
            if (WIFEXITED(status) && WEXITSTATUS(status) == 3)
                m_error = "the FTP test server needs python3-pyftpdlib";
            m_error += std::string("; ") + kInstallHint;
            return false;
        }
        // The port file is read only until it yields a port. Because the script renames it into
        // place, a read sees either nothing or the whole number.
        if (port == 0)
            port = ParsePort(ReadFileBytes(portFile));
        // A port that has been published is probed again on each pass until the server accepts a
        // connection.
        if (port != 0 && CanConnect(m_family, port)) {
            m_port = port;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    m_error = "the FTP test server did not become ready within 20 s";
    return false;
}

void TFtpServer::Stop()
{
    StopServerProcess(m_pid, SIGTERM, 3000);
    // Resetting m_pid lets the destructor call Stop again after a failed start without acting on
    // the old pid.
    m_pid = -1;
}

bool TFtpServer::SetFileTime(const std::string& name, long long unixSeconds)
{
    const auto path = m_dir.Path() / "root" / name;
    timespec times[2]{};
    times[0].tv_sec = static_cast<time_t>(unixSeconds);
    times[1].tv_sec = static_cast<time_t>(unixSeconds);
    // Access and modification times are both set to the whole second with zero nanoseconds.
    return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

bool TFtpServer::PutFile(const std::string& name, const std::string& data)
{
    const auto path = m_dir.Path() / "root" / name;
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    // A failed directory creation returns false before anything is written. No file mode is set
    // here.
    return !ec && WriteFileBytes(path.string(), data);
}

bool TFtpServer::PutSparseFile(const std::string& name, int64_t size,
                               const std::vector<TSparsePiece>& pieces)
{
    const auto path = m_dir.Path() / "root" / name;
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    // The file is created under the served root, with `size` and `pieces` handed to
    // WriteSparseFile unchanged.
    return !ec && WriteSparseFile(path.string(), size, pieces);
}

std::string TFtpServer::Host() const
{
    // The literal loopback address of each family, which is also the host the script binds.
    return m_family == TFtpServerFamily::IPv6 ? "::1" : "127.0.0.1";
}

std::string TFtpServer::Url(const std::string& path) const
{
    // `path` goes after a fixed "/", and HostForHeader builds the host and port part.
    return "ftp://" + HostForHeader(Host(), m_port, -1) + "/" + path;
}

std::string TFtpServer::UserUrl(const std::string& path) const
{
    // The user name and password are placed in the URL as they are, without escaping.
    return "ftp://" + UserName() + ":" + Password() + "@" + HostForHeader(Host(), m_port, -1) +
           "/" + path;
}

std::string TFtpServer::Log() const
{
    return ReadFileBytes(m_dir.File("server.log"));
}
