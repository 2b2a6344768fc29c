#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

#include "tests/support/temp_dir.h"

// A private X server (Xvfb, on a display it picks free itself) with an XEmbed notification area
// (Debian's trayer) on it, for the tests that need a real desktop: the program runs on it with
// QT_QPA_PLATFORM=xcb and DISPLAY=Name(). Every wait is bounded; the destructor stops both. A
// missing binary, or a server or tray that does not come up, is a test failure with the install
// hint; Started() is then false.
//
// The queries go through libX11, loaded when first needed (the test programs do not link it).
class TXDisplay {
public:
    // One window of a program, as the X server knows it.
    struct TWindow {
        unsigned long Id = 0;
        // Its parent is not the root: the window sits inside another client's window, as an
        // icon docked in the notification area does (there is no window manager here).
        bool Docked = false;
        bool Viewable = false;  // mapped, and so are its ancestors
        int Width = 0;
        int Height = 0;
    };

    TXDisplay();
    ~TXDisplay();
    TXDisplay(const TXDisplay&) = delete;
    TXDisplay& operator=(const TXDisplay&) = delete;

    [[nodiscard]] bool Started() const { return m_display != nullptr && m_trayPid > 0; }
    // ":N".
    [[nodiscard]] std::string Name() const { return m_name; }
    // Something owns the notification area's selection of screen 0.
    [[nodiscard]] bool TrayOwned() const;
    // The windows whose _NET_WM_PID is `pid`, in stacking order.
    [[nodiscard]] std::vector<TWindow> WindowsOf(pid_t pid) const;
    // The close request a window manager sends for its close button (WM_DELETE_WINDOW).
    [[nodiscard]] bool RequestClose(unsigned long window) const;
    // A real left click (XTEST, by xdotool) in the middle of `window`. False when xdotool is
    // missing (a test failure with the install hint) or did not succeed within 10 s.
    [[nodiscard]] bool Click(unsigned long window) const;
    // What the server and the tray wrote.
    [[nodiscard]] std::string Log() const;

private:
    bool Start(std::string& why);

    TTempDir m_dir;
    pid_t m_serverPid = -1;
    pid_t m_trayPid = -1;
    std::string m_name;
    void* m_display = nullptr;  // Display*
};
