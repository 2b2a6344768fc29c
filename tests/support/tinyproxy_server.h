#pragma once

#include <string>

#include <sys/types.h>

#include "tests/support/temp_dir.h"

// A private tinyproxy on 127.0.0.1 and a free port, in the foreground, with its configuration
// and log in a temporary folder. It accepts clients from 127.0.0.1 only, forwards to any host
// and allows CONNECT to any port (so an FTP control connection can be tunnelled). With a user
// name it demands Basic proxy authorisation. The destructor stops it (bounded wait, SIGKILL
// fallback). A missing binary or a proxy that does not come up is a test failure with the
// install hint; Started() is then false.
class TTinyproxyServer {
public:
    TTinyproxyServer();
    TTinyproxyServer(const std::string& user, const std::string& password);
    ~TTinyproxyServer();
    TTinyproxyServer(const TTinyproxyServer&) = delete;
    TTinyproxyServer& operator=(const TTinyproxyServer&) = delete;

    [[nodiscard]] bool Started() const { return m_pid > 0; }
    int Port() const { return m_port; }
    std::string Host() const { return "127.0.0.1"; }
    std::string Log() const;

private:
    bool StartOnce(const std::string& user, const std::string& password, std::string& why);

    TTempDir m_dir;
    pid_t m_pid = -1;
    int m_port = 0;
};
