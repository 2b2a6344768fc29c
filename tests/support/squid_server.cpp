#include "tests/support/squid_server.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/server_process.h"

namespace {

const char kSquidBinary[] = "/usr/sbin/squid";
const char kAuthHelper[] = "/usr/lib/squid/basic_ncsa_auth";
const char kOpensslBinary[] = "/usr/bin/openssl";

// Runs `argv` to its end (at most 10 s) with its output in `outputPath`; true when it exited 0.
bool RunToEnd(const std::vector<std::string>& argv, const std::string& outputPath)
{
    // The log file doubles as the place where the command's output is captured.
    const pid_t pid = SpawnServerProcess(argv, outputPath);
    if (pid <= 0)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        // Any error other than an interrupt, such as the child already having been reaped, ends
        // the wait with failure.
        if (r < 0 && errno != EINTR)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A command still running after 10 s is killed and reaped, and counts as failed.
    StopServerProcess(pid, SIGKILL, 0);
    return false;
}

// The unprivileged user squid runs as when started by root.
const passwd* SquidUser()
{
    // getpwnam returns a pointer to static storage, so each caller uses the result before the next
    // lookup.
    const passwd* user = getpwnam("proxy");
    return user != nullptr ? user : getpwnam("nobody");
}

}  // namespace

TSquidServer::TSquidServer() : TSquidServer("", "") {}

TSquidServer::TSquidServer(const std::string& user, const std::string& password)
{
    // All three are checked even without a login, because the constructor stops at the first
    // missing one.
    for (const char* binary : {kSquidBinary, kAuthHelper, kOpensslBinary}) {
        if (access(binary, X_OK) != 0) {
            ADD_FAILURE() << MissingServerMessage(binary);
            return;
        }
    }
    std::string why;
    if (!user.empty() && !WritePasswordFile(user, password, why)) {
        ADD_FAILURE() << why;
        return;
    }
    if (geteuid() == 0) {
        // squid refuses to keep root rights: its files must be the user's it drops to.
        const passwd* owner = SquidUser();
        if (owner == nullptr) {
            ADD_FAILURE() << "no user \"proxy\" or \"nobody\" for squid to run as";
            return;
        }
        std::error_code ec;
        // Errors of single entries are ignored, but the directory itself must change owner, as
        // checked next.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(m_dir.Path(), ec))
            (void)chown(entry.path().c_str(), owner->pw_uid, owner->pw_gid);
        if (chown(m_dir.Path().c_str(), owner->pw_uid, owner->pw_gid) != 0) {
            ADD_FAILURE() << "cannot hand " << m_dir.Path() << " to the squid user";
            return;
        }
    }
    // Each attempt picks its own port, so a port that was taken or a slow start on one attempt
    // does not doom the next.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (StartOnce(!user.empty(), why))
            return;
    }
    // why holds the last attempt's reason, and the logs are appended so that squid's own
    // complaints show in the failure.
    ADD_FAILURE() << "squid did not start: " << why << "\n" << Log();
}

TSquidServer::~TSquidServer()
{
    // m_pid is -1 when squid never started, and StopServerProcess then does nothing.
    StopServerProcess(m_pid, SIGTERM, 5000);
    m_pid = -1;
}

bool TSquidServer::WritePasswordFile(const std::string& user, const std::string& password,
                                     std::string& why) const
{
    const std::string hashPath = m_dir.File("hash.txt");
    // openssl passwd -1 prints an MD5-crypt hash; the fixed salt gives the same hash for the same
    // password on every run.
    if (!RunToEnd({kOpensslBinary, "passwd", "-1", "-salt", "quillmth", password}, hashPath)) {
        why = "openssl passwd failed: " + ReadFileBytes(hashPath);
        return false;
    }
    std::string hash = ReadFileBytes(hashPath);
    // openssl ends its output with a newline, which must not become part of the hash in the
    // password file.
    while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r'))
        hash.pop_back();
    if (hash.rfind("$1$", 0) != 0) {
        why = "openssl passwd gave no MD5-crypt hash: " + hash;
        return false;
    }
    const std::string path = m_dir.File("passwd");
    // One user:hash line, the file format that basic_ncsa_auth reads.
    if (!WriteFileBytes(path, user + ":" + hash + "\n")) {
        why = "cannot write " + path;
        return false;
    }
    return true;
}

bool TSquidServer::StartOnce(bool withLogin, std::string& why)
{
    // Reset on every attempt; the config and the port wait both use this value.
    m_port = FreeLoopbackPort();
    if (m_port <= 0) {
        why = "no free port";
        return false;
    }
    const std::string dir = m_dir.Path().string();
    std::string config = "http_port 127.0.0.1:" + std::to_string(m_port) + "\n" +
                         "visible_hostname quillmoth-test\n"
                         "pid_filename " + dir + "/squid.pid\n" +
                         "cache_log " + dir + "/cache.log\n" +
                         "access_log stdio:" + dir + "/access.log\n" +
                         "coredump_dir " + dir + "\n" +
                         "cache_store_log none\n"
                         "netdb_filename none\n"
                         "logfile_rotate 0\n"
                         "cache deny all\n"
                         "cache_mem 4 MB\n"
                         "pinger_enable off\n"
                         "shutdown_lifetime 0 seconds\n"
                         "via off\n"
                         "forwarded_for delete\n";
    // Names the user that squid switches to when started as root, the same user that owns the
    // directory.
    if (geteuid() == 0) {
        if (const passwd* owner = SquidUser())
            config += std::string("cache_effective_user ") + owner->pw_name + "\n";
    }
    // Every port counts as safe and as fit for CONNECT: FTP control and passive data ports are
    // tunnelled too.
    config += "acl Safe_ports port 1-65535\n"
              "acl SSL_ports port 1-65535\n"
              "acl CONNECT method CONNECT\n"
              "acl loopback src 127.0.0.1\n"
              "acl to_loopback dst 127.0.0.1\n"
              "http_access deny !Safe_ports\n"
              "http_access deny CONNECT !SSL_ports\n"
              "http_access deny !loopback\n"
              "http_access deny !to_loopback\n";
    // squid takes the first http_access line that matches, so the deny lines above apply before
    // either allow.
    if (withLogin) {
        config += std::string("auth_param basic program ") + kAuthHelper + " " + dir +
                  "/passwd\n" +
                  "auth_param basic children 2 startup=1 idle=1\n"
                  "auth_param basic realm quillmoth-test\n"
                  "acl login proxy_auth REQUIRED\n"
                  "http_access allow login\n";
    } else {
        config += "http_access allow loopback\n";
    }
    // Denies whatever the allow lines above did not let through.
    config += "http_access deny all\n";
    const std::string configPath = m_dir.File("squid.conf");
    if (!WriteFileBytes(configPath, config)) {
        why = "cannot write " + configPath;
        return false;
    }
    if (geteuid() == 0) {
        // Written after the directory was handed over, so it needs its own change of owner.
        if (const passwd* owner = SquidUser())
            (void)chown(configPath.c_str(), owner->pw_uid, owner->pw_gid);
    }
    // -N keeps squid in the foreground, so the pid watched is squid itself, and -d 1 sends its
    // messages to stderr.log.
    m_pid = StartListeningServer({kSquidBinary, "-N", "-d", "1", "-f", configPath},
                                 m_dir.File("stderr.log"), m_port, why);
    return m_pid > 0;
}

std::string TSquidServer::AccessLog() const
{
    return ReadFileBytes(m_dir.File("access.log"));
}

std::string TSquidServer::Log() const
{
    // cache.log comes first, and either part is simply missing from the text if its file does not
    // exist.
    return ReadFileBytes(m_dir.File("cache.log")) + ReadFileBytes(m_dir.File("stderr.log"));
}
