#pragma once

#include <string>

#include <sys/types.h>

#include "tests/support/temp_dir.h"

// A private Debian apache2 on 127.0.0.1 and a free port (prefork, one child at a time is enough
// for tests), with its configuration, logs, pid and document root in a temporary folder. Apache
// refuses to serve as root, so under root its child runs as www-data and the folder is made
// readable to it. The destructor stops it (SIGTERM, a bounded wait, then SIGKILL).
//
// A missing apache2 binary or a server that does not come up is a test failure (ADD_FAILURE with
// the install hint); Started() then returns false.
//
// Apache's own validator rules are what the tests are after: a file modified within the same
// second gets a weak ETag, and a date in If-Range is honoured only for files older than a
// minute. `serverConfig` goes at the end of the main configuration, e.g. "FileETag None" for
// answers without an ETag.
class TApacheServer {
public:
    explicit TApacheServer(const std::string& serverConfig = "");
    ~TApacheServer();
    TApacheServer(const TApacheServer&) = delete;
    TApacheServer& operator=(const TApacheServer&) = delete;

    [[nodiscard]] bool Started() const { return m_pid > 0; }
    // "http://127.0.0.1:<port>" + path.
    std::string Url(const std::string& path) const;
    // Writes a file under the document root, readable by the server. False when it could not.
    bool PutFile(const std::string& relativePath, const std::string& data) const;
    // Sets the modification time of a docroot file (seconds since 1970, UTC).
    bool SetFileTime(const std::string& relativePath, long long unixSeconds) const;
    std::string ErrorLog() const;
    // One line per request: the request line, the status and the Range/If-Range it carried.
    std::string AccessLog() const;

private:
    bool StartOnce(const std::string& serverConfig, std::string& why);

    TTempDir m_dir;
    int m_port = 0;
    pid_t m_pid = -1;
};
