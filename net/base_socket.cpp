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

#include "net/ftp_reply.h"
#include "net/tls_session.h"

namespace {

// Length of one poll slice: short enough that an abort from another thread is noticed quickly
// without closing the socket under the waiting thread.
constexpr int kSliceMs = 100;
// Writable-but-full reports tolerated in a row before a send gives up.
constexpr int kMaxStalls = 8;
// Reads of a TLS stream without waiting that may take bytes without yielding data (partial
// records, session tickets) before the read says that nothing is there yet.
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
            TlsError = Aborted.load() ? "TLS 握手被中止" : "TLS 连接中断：握手超时";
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

TBaseSocket::TReadResult TBaseSocket::ReadSome(char* buffer, int size, bool wait, int& count)
{
    count = 0;
    if (buffer == nullptr || size <= 0 || Handle < 0)
        return TReadResult::Failed;
    const int slices = Timeout / kSliceMs;
    if (wait && slices < 1)
        return TReadResult::Stalled;
    const auto budget = std::chrono::milliseconds(static_cast<std::int64_t>(slices) * kSliceMs);
    TClock::time_point deadline = TClock::now() + budget;
    // Over TLS a read may need the socket writable first (the session answers something).
    bool wantWrite = false;
    for (int quickRounds = 0;;) {
        if (wait) {
            // The flag is looked at before each slice: a stop ends the read within one.
            if (Aborted.load())
                return TReadResult::Stalled;
            const std::int64_t left = RemainingMs(deadline);
            if (left == 0)
                return TReadResult::Stalled;
            const int ms = static_cast<int>(std::min<std::int64_t>(left, kSliceMs));
            if (!(wantWrite ? WaitWritable(ms) : WaitReadable(ms)))
                continue;
        }
        if (!m_tls) {
            const int n = RawReceive(buffer, size);
            if (n > 0) {
                count = n;
                return TReadResult::Data;
            }
            if (n == 0)
                return TReadResult::Closed;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return TReadResult::Failed;
            if (!wait)
                return TReadResult::Stalled;
            continue;  // a readiness report without bytes: wait again, the budget runs on
        }
        const std::uint64_t before = m_tls->BytesReceived();
        TTlsStep step = TTlsStep::Done;
        const int n = m_tls->Read(buffer, size, step);
        switch (step) {
        case TTlsStep::Done:
            count = n;
            return n > 0 ? TReadResult::Data : TReadResult::Stalled;
        case TTlsStep::Closed:
            return TReadResult::Closed;
        case TTlsStep::Error:
            return TReadResult::Failed;
        case TTlsStep::WantRead:
        case TTlsStep::WantWrite:
            break;
        }
        wantWrite = step == TTlsStep::WantWrite;
        const bool arrived = m_tls->BytesReceived() != before;
        if (!wait) {
            // Without waiting, go on only while the session takes bytes that are already here,
            // a bounded number of times.
            if (!arrived || ++quickRounds >= kMaxTlsRounds)
                return TReadResult::Stalled;
            continue;
        }
        // Part of a record or a record without data: bytes came, so the link is alive.
        if (arrived)
            deadline = TClock::now() + budget;
    }
}

int TBaseSocket::Receive(char* buffer, int size)
{
    if (buffer == nullptr || size <= 0)
        return 0;
    int count = 0;
    switch (ReadSome(buffer, size, true, count)) {
    case TReadResult::Data: return count;
    case TReadResult::Failed: return -1;
    case TReadResult::Closed:
    case TReadResult::Stalled: break;
    }
    return 0;
}

bool TBaseSocket::ReceiveHeader(std::string& header)
{
    header.clear();
    if (m_tls || Handle < 0)
        return false;
    char piece[1024];
    // Each round takes at least one byte or ends, and the header is bounded, so the rounds are.
    for (;;) {
        if (!WaitRead())
            return false;
        // Look first, then take only what belongs to the header: whatever follows it (a
        // server's greeting through a tunnel) stays for the next reader.
        const std::size_t room = std::min(sizeof(piece), kMaxConnectReply - header.size());
        ssize_t seen;
        do {
            seen = recv(Handle, piece, room, MSG_PEEK | MSG_DONTWAIT);
        } while (seen < 0 && errno == EINTR);
        if (seen == 0)
            return false;
        if (seen < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            return false;
        }
        const std::size_t had = header.size();
        header.append(piece, static_cast<std::size_t>(seen));
        const long end = FindHttpHeaderEnd(header);
        if (end < 0)
            return false;
        const std::size_t take = end > 0 ? static_cast<std::size_t>(end) - had
                                         : static_cast<std::size_t>(seen);
        header.resize(had);
        ssize_t taken;
        do {
            taken = recv(Handle, piece, take, MSG_DONTWAIT);
        } while (taken < 0 && errno == EINTR);
        if (taken != static_cast<ssize_t>(take))
            return false;  // the bytes just seen are gone: the socket failed
        header.append(piece, take);
        if (end > 0)
            return true;
    }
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
    int count = 0;
    return ReadSome(buffer, size, false, count) == TReadResult::Data ? count : 0;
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
    bool wantRead = false;
    while (sent < length) {
        if (!(wantRead ? WaitRead() : WaitWrite()))
            return sent;
        if (m_tls) {
            // The session may need to read before it can write (a key update): wait for what
            // it asks, a bounded number of times in a row.
            TTlsStep step = TTlsStep::Done;
            const int n = m_tls->Write(buffer + sent, length - sent, step);
            if (step == TTlsStep::Done && n > 0) {
                sent += n;
                wantRead = false;
                stalls = 0;
                continue;
            }
            const bool wants = step == TTlsStep::WantRead || step == TTlsStep::WantWrite;
            if (wants && ++stalls < (step == TTlsStep::WantRead ? kMaxTlsRounds : kMaxStalls)) {
                wantRead = step == TTlsStep::WantRead;
                continue;
            }
            return sent > 0 ? sent : (step == TTlsStep::Done ? 0 : -1);
        }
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
