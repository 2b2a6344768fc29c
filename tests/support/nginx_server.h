#pragma once

#include <string>

#include <sys/types.h>

#include "tests/support/temp_dir.h"

// A private nginx on 127.0.0.1 and a free port, running as the current user in the foreground
// (one process, no master) with its configuration, logs, pid and document root in a temporary
// folder. The destructor stops it (SIGTERM, a bounded wait, then SIGKILL) and removes the folder.
//
// A missing nginx binary or a server that does not come up is a test failure (ADD_FAILURE with
// the install hint); Started() then returns false, so a test writes
//     TNginxServer nginx;
//     ASSERT_TRUE(nginx.Started());
//
// Byte ranges work for every static file (nginx's default). Tests add location blocks with the
// `serverConfig` text, which goes inside the server block; "{prefix}" and "{docroot}" in it are
// replaced by the server's folder and document root. Useful blocks:
//   location /r1 { return 302 /r2; }                       redirect chains
//   location /slow/ { limit_rate 64k; }                    slow bodies
//   location /auth/ { auth_basic "x"; auth_basic_user_file {prefix}/htpasswd; }
//   location /norange/ { max_ranges 0; }                   a server without ranges
//   ChunkedLocation("/chunked/")                           chunked bodies of static files
// Files may be put before or after the start; nginx reads them (and htpasswd) per request.
//
// The child asks the kernel to kill it when the creating thread ends, so create the server on
// the thread that runs the test (or one that outlives the server).
//
// HTTPS: pass a TNginxTls (certificate and key PEM files, e.g. from TTlsCertificates); the
// server then speaks TLS only, on 127.0.0.1 and, when the machine has IPv6 loopback, on the
// same port of ::1; Url() gives "https://...". TLS settings such as ssl_protocols may be put in
// `serverConfig`.
struct TNginxTls {
    std::string certPem;
    std::string keyPem;
};

class TNginxServer {
public:
    explicit TNginxServer(const std::string& serverConfig = "");
    TNginxServer(const TNginxTls& tls, const std::string& serverConfig = "");
    ~TNginxServer();
    TNginxServer(const TNginxServer&) = delete;
    TNginxServer& operator=(const TNginxServer&) = delete;

    [[nodiscard]] bool Started() const { return m_pid > 0; }
    int Port() const { return m_port; }
    // "http://127.0.0.1:<port>" + path ("https://" with TLS).
    std::string Url(const std::string& path) const;
    // True when the server also listens on [::1] (TLS servers only).
    bool ListensOnIpv6() const { return m_ipv6; }
    // "127.0.0.1:<port>", the Host of the URLs.
    std::string HostPort() const;
    std::string Prefix() const { return m_dir.Path().string(); }
    std::string DocRoot() const;

    // Writes a file under the document root (folders created). False when it could not.
    bool PutFile(const std::string& relativePath, const std::string& data) const;
    // Writes `size` bytes of PatternBytes(size, seed) and returns them.
    std::string PutPatternFile(const std::string& relativePath, size_t size,
                               unsigned seed = 1) const;
    // Sets the modification time of a docroot file (seconds since 1970, UTC).
    bool SetFileTime(const std::string& relativePath, long long unixSeconds) const;
    // Writes `{prefix}/<fileName>` as a password file for auth_basic_user_file with one user
    // (nginx's "{PLAIN}" scheme). The password must not hold a ":" (nginx ends the field there).
    // Calling it again replaces the file.
    bool WriteHtpasswd(const std::string& fileName, const std::string& user,
                       const std::string& password) const;

    std::string ErrorLog() const;
    std::string AccessLog() const;

    // A location whose static files go out with Transfer-Encoding: chunked (server-side includes
    // drop the length, and HTTP/1.1 responses without a length are chunked). Ranges are not
    // honoured there.
    static std::string ChunkedLocation(const std::string& path);

private:
    void Start(const std::string& serverConfig);
    bool StartOnce(const std::string& serverConfig, std::string& why);
    void Stop();

    TTempDir m_dir;
    TNginxTls m_tls;  // empty certificate: plain HTTP
    pid_t m_pid = -1;
    int m_port = 0;
    bool m_ipv6 = false;
};
