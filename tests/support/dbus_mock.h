#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

#include "tests/support/temp_dir.h"

// A private D-Bus daemon for one test, on a socket in a temporary folder, with python-dbusmock
// templates (logind, networkmanager) started on it as if it were the system bus. The test
// connects to Address(); the real system bus is never touched. The destructor stops the mocks
// and the daemon and reaps them.
class TDbusMock {
public:
    // Starts the daemon and waits (bounded) until it accepts connections; Error() says why not.
    // With `serviceDir` the bus starts the services whose service files lie there when they are
    // called; without it, it starts none.
    explicit TDbusMock(const std::string& serviceDir = {});
    ~TDbusMock();
    TDbusMock(const TDbusMock&) = delete;
    TDbusMock& operator=(const TDbusMock&) = delete;

    // Empty when the daemon runs, else the reason (with an install hint for a missing program).
    [[nodiscard]] const std::string& Error() const { return m_error; }
    // The bus address, "unix:path=...".
    [[nodiscard]] const std::string& Address() const { return m_address; }

    // Starts dbusmock's `templateName` on the bus and waits (bounded) until it owns
    // `serviceName`. False with Error() set when python3-dbusmock is missing or the mock did not
    // come up.
    bool StartTemplate(const std::string& templateName, const std::string& serviceName);

private:
    TTempDir m_dir;
    std::string m_address;
    std::string m_error;
    pid_t m_daemon = -1;
    std::vector<pid_t> m_mocks;
};
