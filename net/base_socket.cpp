#include "net/base_socket.h"

#include <algorithm>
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

#include "net/tls_session.h"

namespace {

// Length of one poll slice: short enough that an abort from another thread is noticed quickly
// without closing the socket under the waiting thread.
constexpr int kSliceMs = 100;
// Writable-but-full reports tolerated in a row before a send gives up.
constexpr int kMaxStalls = 8;
// Reads of a TLS stream that may come back without data (partial records, session tickets)
// before a Receive gives up.
constexpr int kMaxTlsRounds = 64;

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

using TClock = std::chrono::steady_clock;

// Whole milliseconds left until `deadline`, 0 when it has passed. The connect loop and its waits
// both ask this, so an attempt is never started with less time than a wait would poll for.
std::int64_t RemainingMs(TClock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
    return left > 0 ? left : 0;
}

std::string DottedText(const in_addr& a)
{
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &a, text, sizeof(text)) == nullptr)
        return {};
    return text;
}

// Numeric text of an IPv4 or IPv6 socket address: dotted IPv4, IPv6 without brackets (with its
// "%zone" when it has one), an IPv4-mapped IPv6 address as the IPv4 address. Empty for another
// family or an unspecified address, which no connect can reach.
std::string NumericText(const sockaddr* sa, socklen_t len)
{
    if (sa->sa_family == AF_INET && len >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        sockaddr_in sin{};
        std::memcpy(&sin, sa, sizeof(sin));
        if (sin.sin_addr.s_addr == htonl(INADDR_ANY))
            return {};
        return DottedText(sin.sin_addr);
    }
    if (sa->sa_family != AF_INET6 || len < static_cast<socklen_t>(sizeof(sockaddr_in6)))
        return {};
    sockaddr_in6 sin6{};
    std::memcpy(&sin6, sa, sizeof(sin6));
    if (IN6_IS_ADDR_UNSPECIFIED(&sin6.sin6_addr))
        return {};
    if (IN6_IS_ADDR_V4MAPPED(&sin6.sin6_addr)) {
        in_addr a{};
        std::memcpy(&a.s_addr, sin6.sin6_addr.s6_addr + 12, sizeof(a.s_addr));
        return DottedText(a);
    }
    char text[NI_MAXHOST] = {};
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&sin6), sizeof(sin6), text, sizeof(text),
                    nullptr, 0, NI_NUMERICHOST) != 0)
        return {};
    return text;
}

// Owns the list of one getaddrinfo call.
struct TAddrInfoList {
    addrinfo* list = nullptr;
    ~TAddrInfoList()
    {
        if (list != nullptr)
            freeaddrinfo(list);
    }
};

// The IPv6 address `text` (a numeric address, "%zone" allowed) as a socket address with `port`;
// false when it is none.
bool ParseIPv6(const std::string& text, std::uint16_t port, sockaddr_in6& out)
{
    if (text.find(':') == std::string::npos)
        return false;
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST;
    TAddrInfoList found;
    if (getaddrinfo(text.c_str(), nullptr, &hints, &found.list) != 0 || found.list == nullptr ||
        found.list->ai_family != AF_INET6 ||
        found.list->ai_addrlen < static_cast<socklen_t>(sizeof(sockaddr_in6)))
        return false;
    std::memcpy(&out, found.list->ai_addr, sizeof(out));
    out.sin6_port = htons(port);
    return true;
}

// A numeric address as a socket address with `port`: dotted IPv4 in the classic forms that
// inet_aton takes (except the all-ones "no address" value), or IPv6 without brackets. False for
// anything else, a name included.
bool ParseNumeric(const std::string& text, std::uint16_t port, sockaddr_storage& out,
                  socklen_t& len)
{
    out = sockaddr_storage{};
    in_addr parsed{};
    if (!text.empty() && inet_aton(text.c_str(), &parsed) != 0 &&
        parsed.s_addr != htonl(INADDR_NONE)) {
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_port = htons(port);
        sin.sin_addr = parsed;
        std::memcpy(&out, &sin, sizeof(sin));
        len = sizeof(sin);
        return true;
    }
    sockaddr_in6 sin6{};
    if (!ParseIPv6(text, port, sin6))
        return false;
    std::memcpy(&out, &sin6, sizeof(sin6));
    len = sizeof(sin6);
    return true;
}

// `host` without the brackets of an IPv6 literal ("[::1]" -> "::1").
std::string Unbracketed(const std::string& host)
{
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        return host.substr(1, host.size() - 2);
    return host;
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

void TBaseSocket::CreateHandle(int family)
{
    if (Handle == -1) {
        // Close-on-exec so that programs the user starts (virus scanner, opened files) do not
        // inherit download connections.
        Handle = socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
        if (Handle < 0)
            Handle = -1;
    }
}

void TBaseSocket::ResetHandle()
{
    EndTls();
    if (Handle >= 0)
        close(Handle);
    Handle = -1;
    Connected = false;
}

std::vector<std::string> TBaseSocket::LookupHost(const std::string& name)
{
    std::vector<std::string> result;
    if (name.empty())
        return result;
    // No AI_ADDRCONFIG: on a machine whose only interface is the loopback it hides the
    // addresses of "localhost" itself.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    TAddrInfoList found;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &found.list) != 0)
        return result;
    for (const addrinfo* ai = found.list; ai != nullptr; ai = ai->ai_next) {
        std::string text = NumericText(ai->ai_addr, ai->ai_addrlen);
        if (!text.empty() && std::find(result.begin(), result.end(), text) == result.end())
            result.push_back(std::move(text));
    }
    return result;
}

std::vector<std::string> TBaseSocket::HostAddresses()
{
    const std::string host = Unbracketed(Host);
    sockaddr_storage literal{};
    socklen_t length = 0;
    std::vector<std::string> raw;
    if (ParseNumeric(host, 0, literal, length))
        raw.push_back(NumericText(reinterpret_cast<const sockaddr*>(&literal), length));
    else
        raw = LookupHost(Host);
    // A resolver supplied by a descendant may give any text: keep only what parses, in its
    // normal form, so that Address compares equal to what a lookup gives.
    std::vector<std::string> result;
    for (const std::string& text : raw) {
        std::string normal;
        if (ParseNumeric(Unbracketed(text), 0, literal, length))
            normal = NumericText(reinterpret_cast<const sockaddr*>(&literal), length);
        if (!normal.empty() && std::find(result.begin(), result.end(), normal) == result.end())
            result.push_back(std::move(normal));
    }
    return result;
}

bool TBaseSocket::WaitConnected(TClock::time_point deadline)
{
    for (;;) {
        if (Aborted.load())
            return false;
        const std::int64_t left = RemainingMs(deadline);
        if (left == 0)
            return false;
        if (WaitWritable(static_cast<int>(std::min<std::int64_t>(left, kSliceMs)))) {
            int err = 0;
            socklen_t len = sizeof(err);
            if (getsockopt(Handle, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
                return false;
            return err == 0;
        }
    }
}

bool TBaseSocket::TryAddress(const std::string& address, TClock::time_point deadline)
{
    ResetHandle();
    sockaddr_storage target{};
    socklen_t length = 0;
    if (!ParseNumeric(address, Port, target, length))
        return false;
    CreateHandle(target.ss_family);
    if (Handle < 0)
        return false;
    bool ok = false;
    // The connect runs non-blocking and is waited for in slices, so that an unreachable host
    // costs at most Timeout and a stop request ends it within a slice.
    const int flags = fcntl(Handle, F_GETFL, 0);
    if (flags >= 0 && fcntl(Handle, F_SETFL, flags | O_NONBLOCK) == 0) {
        const int rc = connect(Handle, reinterpret_cast<const sockaddr*>(&target), length);
        if (rc == 0)
            ok = true;
        else if (errno == EINPROGRESS || errno == EINTR)
            ok = WaitConnected(deadline);
        // Back to blocking mode: reads and writes pass MSG_DONTWAIT themselves, and anything
        // that uses Handle directly sees the classic blocking socket.
        if (fcntl(Handle, F_SETFL, flags) != 0)
            ok = false;
    }
    if (!ok)
        ResetHandle();
    return ok;
}

bool TBaseSocket::Connect()
{
    // `Aborted` is left alone: only the owner's ClearAbort() forgets a stop, so a stop that
    // arrived before this call, or during the name lookup, fails the connect here.
    ResetHandle();
    if (Aborted.load())
        return false;

    std::vector<std::string> tried;
    std::vector<std::string> queue;
    bool lookedUp = false;
    sockaddr_storage cached{};
    socklen_t cachedLength = 0;
    std::string cachedText;
    if (!Address.empty() && ParseNumeric(Unbracketed(Address), 0, cached, cachedLength))
        cachedText = NumericText(reinterpret_cast<const sockaddr*>(&cached), cachedLength);
    if (!cachedText.empty()) {
        queue.push_back(cachedText);
    } else {
        queue = HostAddresses();
        lookedUp = true;
    }

    int slices = Timeout / kSliceMs;
    if (slices < 1)
        slices = 1;
    // The budget starts with the first attempt: it bounds the waits on the network, and a name
    // lookup could not be cut short by it anyway.
    TClock::time_point deadline{};
    bool started = false;
    bool ok = false;
    for (std::size_t next = 0; !ok;) {
        if (next == queue.size()) {
            // The cached address failed: the name may have moved, look it up for the others.
            if (lookedUp || Aborted.load() || (started && RemainingMs(deadline) == 0))
                break;
            lookedUp = true;
            for (std::string& address : HostAddresses())
                if (std::find(tried.begin(), tried.end(), address) == tried.end())
                    queue.push_back(std::move(address));
            continue;
        }
        if (Aborted.load())
            break;
        if (!started) {
            deadline = TClock::now() + std::chrono::milliseconds(slices * kSliceMs);
            started = true;
        } else if (RemainingMs(deadline) == 0) {
            break;
        }
        const std::string address = queue[next++];
        tried.push_back(address);
        ok = TryAddress(address, deadline);
        if (ok)
            Address = address;
    }
    Connected = ok;
    TlsError.clear();
    if (Connected && UseTls && !StartTls(TlsHost.empty() ? Host : TlsHost)) {
        ResetHandle();
        return false;
    }
    return Connected;
}

bool TBaseSocket::StartTls(const std::string& hostName)
{
    EndTls();
    TlsError.clear();
    if (!Connected || Handle < 0)
        return false;
    m_tls = std::make_unique<TTlsSession>(Handle, hostName);
    const bool done = RunHandshake(*m_tls, [this](bool wantWrite) {
        return wantWrite ? WaitWrite() : WaitRead();
    });
    if (!done) {
        TlsError = m_tls->Error();
        if (TlsError.empty())
            TlsError = Aborted.load() ? "TLS 握手被中止" : "TLS 握手超时";
        m_tls.reset();
        return false;
    }
    return true;
}

bool TBaseSocket::TlsClosedCleanly() const
{
    return m_tls && m_tls->PeerClosedCleanly();
}

void TBaseSocket::EndTls()
{
    if (!m_tls)
        return;
    m_tls->Shutdown();
    m_tls.reset();
}

bool TBaseSocket::Disconnect()
{
    EndTls();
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
    // Bytes the TLS session has already decrypted are readable whatever the socket says.
    return (m_tls && m_tls->Pending()) || PollOne(Handle, POLLIN, ms);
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
    if (m_tls) {
        TTlsStep step = TTlsStep::Done;
        const int n = m_tls->Read(buffer, size, step);
        if (step == TTlsStep::WantRead || step == TTlsStep::WantWrite)
            errno = EAGAIN;
        return step == TTlsStep::Done ? n : (step == TTlsStep::Closed ? 0 : -1);
    }
    ssize_t n;
    do {
        n = recv(Handle, buffer, static_cast<size_t>(size), MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    return static_cast<int>(n);
}

int TBaseSocket::RawSend(const char* buffer, int length)
{
    if (m_tls) {
        TTlsStep step = TTlsStep::Done;
        const int n = m_tls->Write(buffer, length, step);
        if (step == TTlsStep::WantRead || step == TTlsStep::WantWrite) {
            errno = EAGAIN;
            return -1;
        }
        return step == TTlsStep::Done ? n : -1;
    }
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
    if (!m_tls) {
        if (!WaitRead())
            return 0;
        return RawReceive(buffer, size);
    }
    // A readable TLS socket may hold only part of a record, or a record without data (a
    // session ticket): wait again until data comes, each wait bounded as usual.
    for (int rounds = 0; rounds < kMaxTlsRounds; ++rounds) {
        if (!WaitRead())
            return 0;
        TTlsStep step = TTlsStep::Done;
        const int n = m_tls->Read(buffer, size, step);
        switch (step) {
        case TTlsStep::Done:
            return n;
        case TTlsStep::WantRead:
            continue;
        case TTlsStep::WantWrite:
            if (!WaitWrite())
                return 0;
            continue;
        case TTlsStep::Closed:
            return 0;
        case TTlsStep::Error:
            return -1;
        }
    }
    return 0;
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
    sockaddr_storage peer{};
    socklen_t len = sizeof(peer);
    if (getpeername(Handle, reinterpret_cast<sockaddr*>(&peer), &len) != 0)
        return {};
    return NumericText(reinterpret_cast<const sockaddr*>(&peer), len);
}
