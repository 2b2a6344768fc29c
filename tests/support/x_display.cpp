/*
 * Starts a private Xvfb with trayer on it and inspects its windows through libX11, which is loaded
 * with dlopen on first use. Start() launches Xvfb, reads the display number from its log, opens
 * one connection, then launches trayer and waits until the tray selection has an owner; every wait
 * is a bounded poll. The queries share that connection and re-read the server's state on each
 * call, while Click runs xdotool as a child against the same display. The destructor closes the
 * connection before it stops trayer and then Xvfb.
 */
#include "tests/support/x_display.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <type_traits>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "tests/support/server_process.h"

namespace {

const char* const kXvfbBinary = "/usr/bin/Xvfb";
const char* const kTrayerBinary = "/usr/bin/trayer";
const char* const kXdotoolBinary = "/usr/bin/xdotool";
const char* const kEnvBinary = "/usr/bin/env";

// The few libX11 calls the queries use, loaded at run time.
struct TXlib {
    decltype(&XOpenDisplay) OpenDisplay = nullptr;
    decltype(&XCloseDisplay) CloseDisplay = nullptr;
    decltype(&XDefaultRootWindow) RootOf = nullptr;
    decltype(&XInternAtom) InternAtom = nullptr;
    decltype(&XGetSelectionOwner) GetSelectionOwner = nullptr;
    decltype(&XQueryTree) QueryTree = nullptr;
    decltype(&XFree) Free = nullptr;
    decltype(&XGetWindowProperty) GetWindowProperty = nullptr;
    decltype(&XGetWindowAttributes) GetWindowAttributes = nullptr;
    decltype(&XSendEvent) SendEvent = nullptr;
    decltype(&XSync) Sync = nullptr;
    decltype(&XSetErrorHandler) SetErrorHandler = nullptr;
    // True only when the library opened and every symbol above resolved; the other members must
    // not be called otherwise.
    bool Loaded = false;
};

// A window that goes away between two calls is no reason to end the test program.
int IgnoreXError(Display*, XErrorEvent*)
{
    return 0;
}

const TXlib& Xlib()
{
    // Runs once per process; the handle is never closed, so the function pointers stay valid until
    // exit.
    static const TXlib lib = [] {
        TXlib x;
        void* handle = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return x;
        const auto load = [handle](auto& function, const char* name) {
            // The cast target is the member's own pointer type, so each symbol gets the exact
            // signature of its Xlib declaration.
            function =
                reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(handle, name));
            return function != nullptr;
        };
        x.Loaded = load(x.OpenDisplay, "XOpenDisplay") && load(x.CloseDisplay, "XCloseDisplay") &&
                   load(x.RootOf, "XDefaultRootWindow") && load(x.InternAtom, "XInternAtom") &&
                   load(x.GetSelectionOwner, "XGetSelectionOwner") &&
                   load(x.QueryTree, "XQueryTree") && load(x.Free, "XFree") &&
                   load(x.GetWindowProperty, "XGetWindowProperty") &&
                   load(x.GetWindowAttributes, "XGetWindowAttributes") &&
                   load(x.SendEvent, "XSendEvent") && load(x.Sync, "XSync") &&
                   load(x.SetErrorHandler, "XSetErrorHandler");
        // The handler applies to the whole process, so an X error on any connection, such as a
        // query on a window that has just been destroyed, is ignored instead of ending the
        // program.
        if (x.Loaded)
            x.SetErrorHandler(IgnoreXError);
        return x;
    }();
    return lib;
}

// Polls `done` every 20 ms for at most `ms`.
bool WaitFor(const std::function<bool()>& done, int ms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // done runs before the first sleep, so a condition that is already true returns at once; with
    // 15000 ms it is polled about 750 times.
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool Exited(pid_t pid)
{
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    // waitpid reaps the child here, so its status is gone for later calls; ECHILD means the child
    // was already reaped, and it counts as exited too.
    return r == pid || (r < 0 && errno == ECHILD);
}

// The display number Xvfb -displayfd wrote on a line of its own into `log`, or "".
std::string DisplayNumber(const std::string& log)
{
    std::istringstream lines(ReadFileBytes(log));
    std::string line;
    while (std::getline(lines, line)) {
        // The trailing carriage return is dropped, so the log line "5\r" still yields "5" and the
        // name ":5"; lines containing any non-digit, such as error text, are skipped.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && std::all_of(line.begin(), line.end(),
                                         [](char c) { return std::isdigit(uint8_t(c)) != 0; }))
            return line;
    }
    return {};
}

Display* Dpy(void* display)
{
    // m_display is stored as void* so the header needs no Xlib include; this cast restores the
    // type.
    return static_cast<Display*>(display);
}

}  // namespace

TXDisplay::TXDisplay()
{
    std::string why;
    if (!Start(why))
        ADD_FAILURE() << why;
}

TXDisplay::~TXDisplay()
{
    if (m_display != nullptr)
        Xlib().CloseDisplay(Dpy(m_display));
    StopServerProcess(m_trayPid, SIGTERM);
    StopServerProcess(m_serverPid, SIGTERM);
}

bool TXDisplay::Start(std::string& why)
{
    for (const char* binary : {kXvfbBinary, kTrayerBinary}) {
        if (access(binary, X_OK) != 0) {
            why = MissingServerMessage(binary);
            return false;
        }
    }
    if (!Xlib().Loaded) {
        why = "libX11.so.6 could not be loaded; install with: bash scripts/install-deps.sh";
        return false;
    }
    // Xvfb picks a free display itself and writes its number to standard output (the log).
    const std::string serverLog = m_dir.File("xvfb.log");
    // The screen is 1024x768 at 24 bits, and -nolisten tcp leaves only local connections.
    m_serverPid = SpawnServerProcess(
        {kXvfbBinary, "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
        serverLog);
    std::string number;
    // The wait ends early if Xvfb exits, but only a number counts as success; an exit without one
    // fails and reports the log.
    const bool up = m_serverPid > 0 &&
                    WaitFor(
                        [&] {
                            number = DisplayNumber(serverLog);
                            return !number.empty() || Exited(m_serverPid);
                        },
                        15000) &&
                    !number.empty();
    if (!up) {
        why = "Xvfb did not start: " + ReadFileBytes(serverLog);
        return false;
    }
    m_name = ":" + number;
    m_display = Xlib().OpenDisplay(m_name.c_str());
    if (m_display == nullptr) {
        why = "cannot open the display " + m_name + ": " + ReadFileBytes(serverLog);
        return false;
    }

    const std::string trayLog = m_dir.File("trayer.log");
    // env sets DISPLAY for trayer alone and leaves this process's environment unchanged; the tray
    // sits at the top right and is 200 by 24 pixels.
    m_trayPid = SpawnServerProcess({kEnvBinary, "DISPLAY=" + m_name, kTrayerBinary, "--edge", "top",
                                    "--align", "right", "--widthtype", "pixel", "--width", "200",
                                    "--height", "24"},
                                   trayLog);
    // TrayOwned is checked again because the wait also ends when trayer exits; on failure trayer
    // is killed and its pid cleared, so Started() is false.
    if (m_trayPid <= 0 || !WaitFor([&] { return TrayOwned() || Exited(m_trayPid); }, 15000) ||
        !TrayOwned()) {
        why = "trayer did not take the notification area: " + ReadFileBytes(trayLog);
        StopServerProcess(m_trayPid, SIGKILL);
        m_trayPid = -1;
        return false;
    }
    return true;
}

bool TXDisplay::TrayOwned() const
{
    if (m_display == nullptr)
        return false;
    const TXlib& x = Xlib();
    // Passing False for only_if_exists creates the atom if it does not exist yet; the S0 suffix
    // names screen 0.
    const Atom selection = x.InternAtom(Dpy(m_display), "_NET_SYSTEM_TRAY_S0", False);
    return x.GetSelectionOwner(Dpy(m_display), selection) != None;
}

std::vector<TXDisplay::TWindow> TXDisplay::WindowsOf(pid_t pid) const
{
    std::vector<TWindow> found;
    if (m_display == nullptr)
        return found;
    const TXlib& x = Xlib();
    Display* display = Dpy(m_display);
    // XSync flushes this connection's pending requests and waits for the server, so the walk
    // starts from its current state.
    x.Sync(display, False);
    const Window root = x.RootOf(display);
    const Atom pidAtom = x.InternAtom(display, "_NET_WM_PID", False);

    // The walk descends into every child, matched or not, so an icon reparented into trayer's
    // window is found below the root's direct children; if a window vanishes mid-walk, QueryTree
    // fails and its subtree is skipped.
    const std::function<void(Window)> visit = [&](Window parent) {
        Window rootReturn = 0;
        Window parentReturn = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (x.QueryTree(display, parent, &rootReturn, &parentReturn, &children, &count) == 0)
            return;
        for (unsigned i = 0; i < count; ++i) {
            const Window window = children[i];
            Atom type = 0;
            int format = 0;
            unsigned long items = 0;
            unsigned long after = 0;
            unsigned char* data = nullptr;
            // Asks for one 32-bit CARDINAL item at offset 0; Xlib returns format-32 data as long
            // values, which is why the value is read as a long.
            if (x.GetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type,
                                    &format, &items, &after, &data) == Success &&
                data != nullptr) {
                const bool ours = format == 32 && items == 1 &&
                                  static_cast<pid_t>(*reinterpret_cast<long*>(data)) == pid;
                x.Free(data);
                XWindowAttributes attributes{};
                if (ours && x.GetWindowAttributes(display, window, &attributes) != 0)
                    found.push_back({window, parent != root, attributes.map_state == IsViewable,
                                     attributes.width, attributes.height});
            }
            visit(window);
        }
        if (children != nullptr)
            x.Free(children);
    };
    visit(root);
    return found;
}

bool TXDisplay::RequestClose(unsigned long window) const
{
    if (m_display == nullptr)
        return false;
    const TXlib& x = Xlib();
    Display* display = Dpy(m_display);
    XEvent event{};
    // Builds a WM_PROTOCOLS client message whose first data word is WM_DELETE_WINDOW and whose
    // second is a timestamp.
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = x.InternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(x.InternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the event goes to the client that created the window; true means
    // only that it was sent, not that the window closed.
    const bool sent = x.SendEvent(display, window, False, NoEventMask, &event) != 0;
    x.Sync(display, False);
    return sent;
}

bool TXDisplay::Click(unsigned long window) const
{
    if (access(kXdotoolBinary, X_OK) != 0) {
        ADD_FAILURE() << MissingServerMessage(kXdotoolBinary);
        return false;
    }
    XWindowAttributes attributes{};
    // The window's size gives the click point relative to it, so a 24 by 24 icon is clicked at 12,
    // 12; a window that is already gone returns false.
    if (Xlib().GetWindowAttributes(Dpy(m_display), window, &attributes) == 0)
        return false;
    const pid_t pid = SpawnServerProcess({kEnvBinary, "DISPLAY=" + m_name, kXdotoolBinary,
                                          "mousemove", "--window", std::to_string(window),
                                          std::to_string(attributes.width / 2),
                                          std::to_string(attributes.height / 2), "click", "1"},
                                         m_dir.File("xdotool.log"));
    if (pid <= 0)
        return false;
    int status = -1;
    // xdotool is reaped here so that its exit status can be checked; after 10000 ms it is killed
    // and the click counts as failed.
    const bool ended = WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 10000);
    if (!ended) {
        StopServerProcess(pid, SIGKILL);
        return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string TXDisplay::Log() const
{
    // Joins the logs in the order Xvfb, trayer, xdotool; a missing log adds nothing.
    return ReadFileBytes(m_dir.File("xvfb.log")) + ReadFileBytes(m_dir.File("trayer.log")) +
           ReadFileBytes(m_dir.File("xdotool.log"));
}
