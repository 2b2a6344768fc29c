#include "net/base_socket.h"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Length of one poll slice: short enough that an abort from another thread is noticed quickly
// without closing the socket under the waiting thread.
constexpr int kSliceMs = 100;
// Writable-but-full reports tolerated in a row before a send gives up.
constexpr int kMaxStalls = 8;

bool PollOne(int fd, short events, int ms)
{
    if (fd < 0)
        return false;
    pollfd p{};
    p.fd = fd;
    p.events = events;
    int n = poll(&p, 1, ms);
    // Errors and hang-ups count as ready so that the following recv/send reports them (0 for an
    // orderly close, negative for an error) instead of the wait running into its time-out.
    return n > 0 && (p.revents & (events | POLLERR | POLLHUP)) != 0;
}

std::string DottedText(std::uint32_t netAddr)
{
    in_addr a{};
    a.s_addr = netAddr;
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &a, text, sizeof(text)) == nullptr)
        return {};
    return text;
}

} // namespace

TBaseSocket::TBaseSocket() = default;

TBaseSocket::~TBaseSocket()
{
    TBaseSocket::Disconnect();
}

void TBaseSocket::SetHost(const std::string& host)
{
    Host = host;
    Address.clear();
}

void TBaseSocket::SetPort(std::uint16_t port)
{
    Port = port;
}

void TBaseSocket::CreateHandle()
{
    if (Handle == -1) {
        // Close-on-exec so that programs the user starts (virus scanner, opened files) do not
        // inherit download connections.
        Handle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
        if (Handle < 0)
            Handle = -1;
    }
}

void TBaseSocket::ResetHandle()
{
    if (Handle >= 0)
        close(Handle);
    Handle = -1;
    Connected = false;
    CreateHandle();
}

std::uint32_t TBaseSocket::LookupHost(const std::string& name)
{
    if (name.empty())
        return 0;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0 || list == nullptr)
        return 0;
    std::uint32_t result = 0;
    for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
            sockaddr_in sin{};
            std::memcpy(&sin, ai->ai_addr, sizeof(sin));
            result = sin.sin_addr.s_addr;
            break;
        }
    }
    freeaddrinfo(list);
    return result;
}

bool TBaseSocket::ResolveAddress()
{
    const std::string& text = Address.empty() ? Host : Address;
    // inet_aton accepts the same dotted forms as the classic inet_addr; the all-ones address is
    // that function's "no address" value and so goes through the name lookup, as there.
    in_addr parsed{};
    std::uint32_t addr = INADDR_NONE;
    if (!text.empty() && inet_aton(text.c_str(), &parsed) != 0)
        addr = parsed.s_addr;
    if (addr == INADDR_NONE)
        addr = LookupHost(Host);
    m_sinAddr = addr;
    if (addr == 0)
        return false;
    Address = DottedText(addr);
    return !Address.empty();
}

bool TBaseSocket::WaitConnected()
{
    int rounds = Timeout / kSliceMs;
    if (rounds < 1)
        rounds = 1;
    while (rounds > 0) {
        if (Aborted.load())
            return false;
        if (WaitWritable(kSliceMs)) {
            int err = 0;
            socklen_t len = sizeof(err);
            if (getsockopt(Handle, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
                return false;
            return err == 0;
        }
        --rounds;
    }
    return false;
}

bool TBaseSocket::Connect()
{
    // `Aborted` is left alone: only the owner's ClearAbort() forgets a stop, so a stop that
    // arrived before this call, or during the name lookup, fails the connect here.
    ResetHandle();
    bool ok = false;
    if (!Aborted.load() && ResolveAddress() && !Aborted.load() && Handle >= 0) {
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_port = htons(Port);
        sin.sin_addr.s_addr = m_sinAddr;
        // The connect runs non-blocking and is waited for in slices, so that an unreachable host
        // costs at most Timeout and a stop request ends it within a slice.
        int flags = fcntl(Handle, F_GETFL, 0);
        if (flags >= 0 && fcntl(Handle, F_SETFL, flags | O_NONBLOCK) == 0) {
            int rc = connect(Handle, reinterpret_cast<const sockaddr*>(&sin), sizeof(sin));
            if (rc == 0)
                ok = true;
            else if (errno == EINPROGRESS || errno == EINTR)
                ok = WaitConnected();
            // Back to blocking mode: reads and writes pass MSG_DONTWAIT themselves, and anything
            // that uses Handle directly sees the classic blocking socket.
            if (fcntl(Handle, F_SETFL, flags) != 0)
                ok = false;
        }
    }
    Connected = ok;
    return Connected;
}

bool TBaseSocket::Disconnect()
{
    bool ok = close(Handle) == 0;
    Connected = false;
    Handle = -1;
    return ok;
}

void TBaseSocket::Abort()
{
    Aborted.store(true);
}

void TBaseSocket::ClearAbort()
{
    Aborted.store(false);
}

bool TBaseSocket::WaitReadable(int ms)
{
    return PollOne(Handle, POLLIN, ms);
}

bool TBaseSocket::WaitWritable(int ms)
{
    return PollOne(Handle, POLLOUT, ms);
}

bool TBaseSocket::WaitLoop(bool forWrite)
{
    int rounds = Timeout / kSliceMs;
    if (rounds < 1)
        return false;
    // The flag is looked at before each slice, never cleared: a stop that arrived between two
    // waits ends the next one before it polls.
    for (; rounds > 0; --rounds) {
        if (Aborted.load())
            return false;
        if (forWrite ? WaitWritable(kSliceMs) : WaitReadable(kSliceMs))
            return true;
    }
    return false;
}

bool TBaseSocket::WaitRead()
{
    return WaitLoop(false);
}

bool TBaseSocket::WaitWrite()
{
    return WaitLoop(true);
}

int TBaseSocket::RawReceive(char* buffer, int size)
{
    ssize_t n;
    do {
        n = recv(Handle, buffer, static_cast<size_t>(size), MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    return static_cast<int>(n);
}

int TBaseSocket::RawSend(const char* buffer, int length)
{
    ssize_t n;
    do {
        n = send(Handle, buffer, static_cast<size_t>(length), MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return static_cast<int>(n);
}

int TBaseSocket::Receive(char* buffer, int size)
{
    if (buffer == nullptr || size <= 0)
        return 0;
    if (!WaitRead())
        return 0;
    return RawReceive(buffer, size);
}

std::int64_t TBaseSocket::ReceivedNotRead() const
{
    int waiting = 0;
    if (Handle < 0 || ioctl(Handle, FIONREAD, &waiting) != 0 || waiting < 0)
        return 0;
    return waiting;
}

int TBaseSocket::ReceiveReady(char* buffer, int size)
{
    if (buffer == nullptr || size <= 0 || Handle < 0)
        return 0;
    const int n = RawReceive(buffer, size);
    return n > 0 ? n : 0;
}

int TBaseSocket::Send(const char* buffer, int length)
{
    if (buffer == nullptr || length <= 0)
        return 0;
    int sent = 0;
    int stalls = 0;
    // Each pass either moves at least one byte or ends; a socket that keeps reporting itself
    // writable but accepts nothing is given up after a few passes. Every wait is bounded by
    // Timeout.
    while (sent < length) {
        if (!WaitWrite())
            return sent;
        int n = RawSend(buffer + sent, length - sent);
        if (n < 0) {
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && ++stalls < kMaxStalls)
                continue;
            return sent > 0 ? sent : n;
        }
        if (n == 0)
            return sent;
        sent += n;
    }
    return sent;
}

std::string TBaseSocket::PeerAddress() const
{
    if (!Connected || Handle < 0)
        return {};
    sockaddr_in sin{};
    socklen_t len = sizeof(sin);
    if (getpeername(Handle, reinterpret_cast<sockaddr*>(&sin), &len) != 0 ||
        sin.sin_family != AF_INET)
        return {};
    return DottedText(sin.sin_addr.s_addr);
}
