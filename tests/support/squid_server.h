#pragma once

#include <string>

#include <sys/types.h>

#include "tests/support/temp_dir.h"

// A private squid (Debian's package) on 127.0.0.1 and a free port, in the foreground (-N), with
// its configuration, password file, pid file and logs in a temporary folder: no cache folder, no
// caching, nothing under the system's paths. It serves clients from 127.0.0.1 only and forwards
// only to 127.0.0.1, plain requests and CONNECT alike, to any port (so FTP control and data
// connections can be tunnelled, not only port 443).
//
// With a user name it demands Basic proxy authorisation (407 otherwise), checked by squid's
// basic_ncsa_auth helper against a password file the fixture writes (an MD5-crypt hash made by
// `openssl passwd`). Without one it lets every loopback client through.
//
// When the tests run as root, squid drops to the "proxy" user (or "nobody"), so the folder is
// handed to that user. The destructor stops squid (SIGTERM, a bounded wait, then SIGKILL) and
// removes the folder. A missing squid, helper or openssl, or a proxy that does not come up, is a
// test failure with the install hint; Started() is then false:
//     TSquidServer proxy("user", "secret");
//     ASSERT_TRUE(proxy.Started());
//     socket.SetProxyHost(proxy.Host()); socket.SetProxyPort(proxy.Port());
class TSquidServer {
public:
    TSquidServer();
    TSquidServer(const std::string& user, const std::string& password);
    ~TSquidServer();
    TSquidServer(const TSquidServer&) = delete;
    TSquidServer& operator=(const TSquidServer&) = delete;

    [[nodiscard]] bool Started() const { return m_pid > 0; }
    int Port() const { return m_port; }
    std::string Host() const { return "127.0.0.1"; }
    // squid's access log (one line per request: "CONNECT 127.0.0.1:21", "TCP_DENIED/407", ...).
    std::string AccessLog() const;
    // Its cache log and standard error (start-up messages, errors).
    std::string Log() const;

private:
    bool WritePasswordFile(const std::string& user, const std::string& password,
                           std::string& why) const;
    bool StartOnce(bool withLogin, std::string& why);

    TTempDir m_dir;
    pid_t m_pid = -1;
    int m_port = 0;
};
