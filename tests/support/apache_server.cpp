/*
 * Runs a private apache2 for tests. The constructor prepares a temporary folder with an html
 * document root, checks that the binary can be executed, then calls StartOnce up to three times.
 * StartOnce fills a configuration template, appends the caller's directives, substitutes the
 * placeholders and starts the server in its own session. PutFile and SetFileTime shape the
 * document root, Url builds request addresses, and the two log readers return what the server
 * recorded. The destructor stops the process that was started.
 */
#include "tests/support/apache_server.h"

#include <csignal>
#include <filesystem>
#include <system_error>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/server_process.h"

namespace {

const char kApacheBinary[] = "/usr/sbin/apache2";
const char kModules[] = "/usr/lib/apache2/modules/";

// Replaces every occurrence and resumes the search after the inserted text, so a replacement that
// contains `from` is not scanned again: replacing "a" with "aa" in "aba" finds 0, gives "aaba",
// searches from 2, finds 3, gives "aabaa", and stops.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace

TApacheServer::TApacheServer(const std::string& serverConfig)
{
    std::error_code ec;
    std::filesystem::create_directories(m_dir.Path() / "html", ec);
    // The child that serves runs as www-data when we are root: it must reach the files.
    chmod(m_dir.Path().c_str(), 0755);
    chmod((m_dir.Path() / "html").c_str(), 0755);
    if (access(kApacheBinary, X_OK) != 0) {
        ADD_FAILURE() << MissingServerMessage(kApacheBinary);
        return;
    }
    std::string why;
    // The loop also ends once m_pid is positive. Each StartOnce takes a new free port and rewrites
    // the configuration, so a failed attempt is retried on another port.
    for (int attempt = 0; attempt < 3 && m_pid <= 0; ++attempt) {
        if (StartOnce(serverConfig, why))
            return;
    }
    // The failure message carries the last attempt's reason followed by both server logs.
    ADD_FAILURE() << "apache2 did not start: " << why << "\n" << ErrorLog();
}

TApacheServer::~TApacheServer()
{
    StopServerProcess(m_pid, SIGTERM, 5000);
    m_pid = -1;
}

bool TApacheServer::StartOnce(const std::string& serverConfig, std::string& why)
{
    m_port = FreeLoopbackPort();
    if (m_port <= 0) {
        why = "no free port";
        return false;
    }
    std::string config = R"(ServerRoot "{prefix}"
ServerName localhost
Listen 127.0.0.1:{port}
PidFile "{prefix}/apache.pid"
DefaultRuntimeDir "{prefix}"
Mutex file:{prefix} default
ErrorLog "{prefix}/error.log"
LogLevel warn
LoadModule mpm_prefork_module {modules}mod_mpm_prefork.so
LoadModule authz_core_module {modules}mod_authz_core.so
StartServers 1
MinSpareServers 1
MaxSpareServers 4
MaxRequestWorkers 16
KeepAlive On
LogFormat "%r %>s range=%{Range}i if-range=%{If-Range}i" ranges
CustomLog "{prefix}/access.log" ranges
DocumentRoot "{prefix}/html"
<Directory "{prefix}/html">
    Require all granted
</Directory>
)";
    // The User and Group lines are added only when the effective user is root.
    if (geteuid() == 0)
        config += "User www-data\nGroup www-data\n";
    // The caller's directives are appended before the placeholders are replaced, so they may use
    // {prefix}, {modules} and {port} too.
    config += serverConfig + "\n";
    config = ReplaceAll(config, "{prefix}", m_dir.Path().string());
    config = ReplaceAll(config, "{modules}", kModules);
    config = ReplaceAll(config, "{port}", std::to_string(m_port));
    const std::string configPath = m_dir.File("apache2.conf");
    if (!WriteFileBytes(configPath, config)) {
        why = "cannot write " + configPath;
        return false;
    }
    // In a session of its own: at its stop the server signals its whole process group.
    m_pid = StartListeningServer({"/usr/bin/setsid", kApacheBinary, "-f", configPath, "-DFOREGROUND"},
                                 m_dir.File("stderr.log"), m_port, why);
    // StartListeningServer is given the port, and the start counts only when it returns a positive
    // pid.
    return m_pid > 0;
}

std::string TApacheServer::Url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

bool TApacheServer::PutFile(const std::string& relativePath, const std::string& data) const
{
    const std::filesystem::path path = m_dir.Path() / "html" / relativePath;
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (!WriteFileBytes(path.string(), data))
        return false;
    // Mode 0644 lets the www-data child read the file when tests run as root. The result of
    // creating the directory is ignored, so that failure shows up as a failed write.
    return chmod(path.c_str(), 0644) == 0;
}

bool TApacheServer::SetFileTime(const std::string& relativePath, long long unixSeconds) const
{
    const std::filesystem::path path = m_dir.Path() / "html" / relativePath;
    timespec times[2]{};
    times[0].tv_sec = static_cast<time_t>(unixSeconds);
    times[1].tv_sec = static_cast<time_t>(unixSeconds);
    // Access and modification times are both set to the whole second with zero nanoseconds. Flag 0
    // follows a symbolic link.
    return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

std::string TApacheServer::ErrorLog() const
{
    // Apache's error log comes first, then the captured stderr.
    return ReadFileBytes(m_dir.File("error.log")) + ReadFileBytes(m_dir.File("stderr.log"));
}

std::string TApacheServer::AccessLog() const
{
    return ReadFileBytes(m_dir.File("access.log"));
}
