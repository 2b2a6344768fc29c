#include "app/signal_quit.h"

#include <array>
#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QPointer>
#include <QSocketNotifier>

namespace {

constexpr std::array<int, 3> kSignals = {SIGTERM, SIGINT, SIGHUP};

// The write end of the live instance's socket pair, -1 when none; read by the handler.
std::atomic<int> g_writeFd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free fd");

extern "C" void QuitSignalHandler(int signalNumber)
{
    const int savedErrno = errno;
    const int fd = g_writeFd.load();
    if (fd >= 0) {
        const auto byte = static_cast<unsigned char>(signalNumber);
        // Non-blocking: when the pipe is full a quit is already pending, so the byte may go.
        [[maybe_unused]] const ssize_t written = write(fd, &byte, 1);
    }
    errno = savedErrno;
}

bool SetNonBlocking(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

struct TSignalQuit::TSaved {
    std::array<struct sigaction, kSignals.size()> Previous{};
    std::array<bool, kSignals.size()> Installed{};
};

TSignalQuit::TSignalQuit(QObject* parent) : QObject(parent), m_saved(std::make_unique<TSaved>())
{
    if (g_writeFd.load() >= 0) {
        qWarning("signal quit: another instance already handles the quit signals");
        return;
    }
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return;
    m_readFd = fds[0];
    m_writeFd = fds[1];
    if (!SetNonBlocking(m_readFd) || !SetNonBlocking(m_writeFd)) {
        Uninstall();
        return;
    }
    g_writeFd.store(m_writeFd);

    struct sigaction action {};
    action.sa_handler = QuitSignalHandler;
    sigemptyset(&action.sa_mask);
    // System calls a signal interrupts carry on instead of failing with EINTR everywhere.
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < kSignals.size(); ++i) {
        if (sigaction(kSignals[i], &action, &m_saved->Previous[i]) != 0) {
            Uninstall();
            return;
        }
        m_saved->Installed[i] = true;
    }
    m_notifier = new QSocketNotifier(static_cast<qintptr>(m_readFd), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TSignalQuit::ReadSignals);
    m_active = true;
}

TSignalQuit::~TSignalQuit()
{
    Uninstall();
}

void TSignalQuit::Uninstall()
{
    for (size_t i = 0; i < kSignals.size(); ++i) {
        if (m_saved->Installed[i])
            sigaction(kSignals[i], &m_saved->Previous[i], nullptr);
        m_saved->Installed[i] = false;
    }
    // Only now can no new handler call start; then the fd is withdrawn before it is closed.
    if (m_writeFd >= 0 && g_writeFd.load() == m_writeFd)
        g_writeFd.store(-1);
    delete m_notifier;
    m_notifier = nullptr;
    if (m_writeFd >= 0)
        close(m_writeFd);
    if (m_readFd >= 0)
        close(m_readFd);
    m_readFd = m_writeFd = -1;
    m_active = false;
}

void TSignalQuit::ReadSignals()
{
    std::array<unsigned char, 16> bytes{};
    for (;;) {
        const ssize_t count = read(m_readFd, bytes.data(), bytes.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return;
        // A handler may destroy us on its way out.
        const QPointer<TSignalQuit> self(this);
        for (ssize_t i = 0; i < count; ++i) {
            emit QuitRequested(static_cast<int>(bytes[static_cast<size_t>(i)]));
            if (!self)
                return;
        }
    }
}
