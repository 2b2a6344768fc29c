/*
 * Runs a private nginx for HTTP tests. Start checks the binary, then up to three times StartOnce
 * picks a free loopback port, builds a configuration from a template plus the caller's
 * server-block text, writes it into the temporary folder and launches nginx through the shared
 * server-process helpers. The placeholders {prefix}, {docroot}, {port} and {ssl} are filled in by
 * plain text replacement. The file helpers write below the "html" document root, while the
 * password file and logs live in the folder itself.
 */
#include "tests/support/nginx_server.h"

#include <csignal>
#include <filesystem>
#include <system_error>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/server_process.h"

namespace {

const char kNginxBinary[] = "/usr/sbin/nginx";

// Searching again from at + to.size() skips the inserted text, so a replacement that contains
// `from` is not replaced again; for example, each "{port}" becomes "8080" once.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// True when `port` of ::1 can be bound now (IPv6 loopback exists and the port is free there).
bool Ipv6LoopbackPortFree(int port)
{
    // The socket is closed right after the bind, so the port is known free only at this moment;
    // nginx binds it later.
    const int fd = socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_loopback;
    addr.sin6_port = htons(static_cast<uint16_t>(port));
    const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    close(fd);
    return ok;
}

}  // namespace

TNginxServer::TNginxServer(const std::string& serverConfig)
{
    Start(serverConfig);
}

TNginxServer::TNginxServer(const TNginxTls& tls, const std::string& serverConfig) : m_tls(tls)
{
    Start(serverConfig);
}

void TNginxServer::Start(const std::string& serverConfig)
{
    std::error_code ec;
    std::filesystem::create_directories(m_dir.Path() / "html", ec);
    // "tmp" is the parent of the five *_temp_path folders named in the configuration; creation
    // errors are not checked here.
    std::filesystem::create_directories(m_dir.Path() / "tmp", ec);
    // Checked before any port is chosen, so a missing binary gives the install hint rather than
    // three start failures.
    if (access(kNginxBinary, X_OK) != 0) {
        ADD_FAILURE() << MissingServerMessage(kNginxBinary);
        return;
    }
    // A port chosen free may be taken by someone else before nginx binds it; try a few.
    std::string why;
    // `why` keeps only the last attempt's reason, which goes into the failure together with the
    // error log.
    for (int attempt = 0; attempt < 3 && m_pid <= 0; ++attempt) {
        if (StartOnce(serverConfig, why))
            return;
    }
    ADD_FAILURE() << "nginx did not start: " << why << "\n" << ErrorLog();
}

TNginxServer::~TNginxServer()
{
    Stop();
}

bool TNginxServer::StartOnce(const std::string& serverConfig, std::string& why)
{
    // A fresh port on each attempt, since the previous one may have been taken.
    m_port = FreeLoopbackPort();
    if (m_port <= 0) {
        why = "no free port";
        return false;
    }
    const std::string prefix = Prefix();
    std::string config = R"(daemon off;
master_process off;
worker_processes 1;
error_log {prefix}/error.log info;
pid {prefix}/nginx.pid;
events { worker_connections 512; }
http {
    access_log {prefix}/access.log;
    client_body_temp_path {prefix}/tmp/body;
    proxy_temp_path {prefix}/tmp/proxy;
    fastcgi_temp_path {prefix}/tmp/fastcgi;
    uwsgi_temp_path {prefix}/tmp/uwsgi;
    scgi_temp_path {prefix}/tmp/scgi;
    types {
        text/html html htm;
        text/plain txt;
        image/gif gif;
        image/jpeg jpg jpeg;
        application/zip zip;
    }
    default_type application/octet-stream;
    sendfile on;
    keepalive_timeout 10;
    server {
        listen 127.0.0.1:{port}{ssl};
        server_name localhost;
        root {docroot};
)";
    // Reset on every attempt, because a retry picks a new port whose ::1 twin may differ.
    m_ipv6 = false;
    if (m_tls.certPem.empty()) {
        config = ReplaceAll(config, "{ssl}", "");
    } else {
        config = ReplaceAll(config, "{ssl}", " ssl");
        // Only TLS servers try ::1. When IPv6 loopback is absent or the port is taken there, the
        // server stays on IPv4 only and ListensOnIpv6() reports false.
        m_ipv6 = Ipv6LoopbackPortFree(m_port);
        if (m_ipv6)
            config += "        listen [::1]:{port} ssl;\n";
        // The quotes keep a path with spaces as one argument in the configuration.
        config += "        ssl_certificate \"" + m_tls.certPem + "\";\n";
        config += "        ssl_certificate_key \"" + m_tls.keyPem + "\";\n";
    }
    // Appended before the replacements, so placeholders in the caller's text are filled too; the
    // text after it closes the server and http blocks the template opened.
    config += serverConfig;
    config += "\n    }\n}\n";
    config = ReplaceAll(config, "{prefix}", prefix);
    config = ReplaceAll(config, "{docroot}", DocRoot());
    config = ReplaceAll(config, "{port}", std::to_string(m_port));
    const std::string configPath = m_dir.File("nginx.conf");
    if (!WriteFileBytes(configPath, config)) {
        why = "cannot write " + configPath;
        return false;
    }
    // "-p" sets nginx's prefix and "-e" its early error log, both inside the temporary folder; a
    // positive pid counts as started.
    m_pid = StartListeningServer(
        {kNginxBinary, "-p", prefix + "/", "-c", configPath, "-e", prefix + "/error.log"},
        m_dir.File("stderr.log"), m_port, why);
    return m_pid > 0;
}

void TNginxServer::Stop()
{
    // SIGTERM is nginx's fast shutdown: open connections are closed at once.
    StopServerProcess(m_pid, SIGTERM, 3000);
    // Cleared so that Started() reports false afterwards.
    m_pid = -1;
}

std::string TNginxServer::Url(const std::string& path) const
{
    return (m_tls.certPem.empty() ? "http://" : "https://") + HostPort() + path;
}

std::string TNginxServer::HostPort() const
{
    return "127.0.0.1:" + std::to_string(m_port);
}

std::string TNginxServer::DocRoot() const
{
    return (m_dir.Path() / "html").string();
}

bool TNginxServer::PutFile(const std::string& relativePath, const std::string& data) const
{
    std::filesystem::path path = m_dir.Path() / "html" / relativePath;
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    return WriteFileBytes(path.string(), data);
}

std::string TNginxServer::PutPatternFile(const std::string& relativePath, size_t size,
                                         unsigned seed) const
{
    // The data is returned even when the write failed, so the caller still has the expected bytes;
    // the failure is recorded.
    std::string data = PatternBytes(size, seed);
    if (!PutFile(relativePath, data))
        ADD_FAILURE() << "cannot write " << relativePath;
    return data;
}

bool TNginxServer::SetFileTime(const std::string& relativePath, long long unixSeconds) const
{
    std::filesystem::path path = m_dir.Path() / "html" / relativePath;
    // times[0] is the access time and times[1] the modification time. Both get the same seconds
    // and zero nanoseconds; flags 0 follows a symbolic link.
    timespec times[2]{};
    times[0].tv_sec = static_cast<time_t>(unixSeconds);
    times[1].tv_sec = static_cast<time_t>(unixSeconds);
    return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

bool TNginxServer::WriteHtpasswd(const std::string& fileName, const std::string& user,
                                 const std::string& password) const
{
    // nginx's own plain scheme keeps the test free of a crypt library; the file never leaves
    // the temporary folder.
    return WriteFileBytes(m_dir.File(fileName), user + ":{PLAIN}" + password + "\n");
}

std::string TNginxServer::ErrorLog() const
{
    return ReadFileBytes(m_dir.File("error.log"));
}

std::string TNginxServer::AccessLog() const
{
    return ReadFileBytes(m_dir.File("access.log"));
}

std::string TNginxServer::ChunkedLocation(const std::string& path)
{
    // Example: "/chunked/" gives "location /chunked/ { ssi on; ssi_types *; }" plus a newline;
    // "ssi_types *" applies server-side includes to every MIME type.
    return "location " + path + " { ssi on; ssi_types *; }\n";
}
