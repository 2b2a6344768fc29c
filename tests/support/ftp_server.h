#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <sys/types.h>

#include "tests/support/temp_dir.h"

struct TSparsePiece;

// Loopback address a TFtpServer listens on.
enum class TFtpServerFamily { IPv4, IPv6 };

// How a TFtpServer treats REST before RETR.
enum class TFtpRestMode {
    Honoured,  // the file goes out from the position asked for
    // REST is answered "350 Restarting at position N." as usual, but RETR then sends the whole
    // file from byte 0: a server that only pretends to resume. The log shows each such RETR as
    // "REST ignored: sending <path> from byte 0".
    Ignored,
    // REST is answered "350 Restarting at position N.", but a RETR after a REST past byte 0 is
    // refused with "554 Restart not possible here.": a server that refuses ranges late.
    RefusedAtRetr,
};

// A real FTP server (pyftpdlib under the system's Python) on 127.0.0.1 or ::1 and a port of its
// own choosing, serving a fresh temporary folder read-only to two logins: anonymous, and the user
// `UserName()` with the password `Password()`. Passive mode (PASV and EPSV), REST and SIZE work
// as on any ordinary server, unless it is made to ignore REST (see TFtpRestMode). The server
// process is stopped (and reaped) by the destructor within a few seconds whatever state it is
// in, and it ends by itself if the test process dies.
//
// When the server cannot be started, Ok() is false and Error() says why, with the install hint;
// tests assert on Ok() so a missing server is a failure, never a skip. A machine without the IPv6
// loopback fails an IPv6 server the same way, with that reason.
class TFtpServer {
public:
    explicit TFtpServer(TFtpServerFamily family = TFtpServerFamily::IPv4,
                        TFtpRestMode restMode = TFtpRestMode::Honoured);
    ~TFtpServer();
    TFtpServer(const TFtpServer&) = delete;
    TFtpServer& operator=(const TFtpServer&) = delete;

    bool Ok() const { return m_port > 0; }
    const std::string& Error() const { return m_error; }
    int Port() const { return m_port; }
    // "127.0.0.1" or "::1".
    std::string Host() const;

    static std::string UserName() { return "moth"; }
    static std::string Password() { return "pa55-w0rd"; }

    // Writes a file below the served folder (`name` may hold sub-folders, which are created).
    // The server sees it at once. Returns false when it could not be written.
    bool PutFile(const std::string& name, const std::string& data);
    // The same for a file of `size` bytes that is zero but for `pieces` (see WriteSparseFile),
    // written without holding it in memory.
    bool PutSparseFile(const std::string& name, int64_t size,
                       const std::vector<TSparsePiece>& pieces);
    // Sets the modification time of a served file (seconds since 1970, UTC), what MDTM tells.
    bool SetFileTime(const std::string& name, long long unixSeconds);
    // "ftp://127.0.0.1:PORT/" (or "ftp://[::1]:PORT/") + path (path given without the leading
    // "/"), anonymous.
    std::string Url(const std::string& path) const;
    // The same with the test user and password in the URL's user part.
    std::string UserUrl(const std::string& path) const;
    // What the server process wrote to its log so far (commands it saw, errors).
    std::string Log() const;

private:
    bool Start();
    void Stop();

    TTempDir m_dir;
    TFtpServerFamily m_family;
    TFtpRestMode m_restMode;
    std::string m_error;
    pid_t m_pid = -1;
    int m_port = 0;
};
