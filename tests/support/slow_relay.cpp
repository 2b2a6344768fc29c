/*
 * Runs a one-thread poll loop that relays TCP between clients and a loopback target, holding each
 * relayed connection as a TPair with one buffer per direction. Client bytes are forwarded as they
 * come, while server bytes go to the client at most SegmentBytes at a time, with the next piece
 * allowed only GapMicroseconds after the last one. Each pass builds the poll set from every pair's
 * buffers and shutdown state, then moves data. It forwards half-closes once a buffer is empty,
 * removes finished pairs, and accepts at most one new client. The destructor sets the stop flag
 * and writes to a pipe to wake the poll, then joins the thread.
 */
#include "tests/support/slow_relay.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using TClock = std::chrono::steady_clock;

// Bytes buffered per direction before the relay stops reading that side: the server's sending
// is held back by the link, not by the relay's memory.
constexpr std::size_t kBufferCap = 256 * 1024;
// Longest poll, so that the stop flag is seen even without a wake-up.
constexpr auto kMaxPoll = std::chrono::milliseconds(100);

// With reset, SO_LINGER set to zero makes close send RST instead of FIN and discard unsent data.
// The descriptor is set to -1 so that a second call does nothing.
void CloseFd(int& fd, bool reset = false)
{
    if (fd < 0)
        return;
    if (reset) {
        linger hard{};
        hard.l_onoff = 1;
        hard.l_linger = 0;
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
    }
    close(fd);
    fd = -1;
}

// Connects in blocking mode and switches to non-blocking only afterwards, so the caller gets a
// connected socket or -1 and never one still connecting.
int ConnectLoopback(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // A loopback connect completes (or is refused) at once.
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
        close(fd);
        return -1;
    }
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    return fd;
}

// One relayed connection.
struct TPair {
    // -1 for a pair that will be dropped after the client's first bytes; poll ignores a negative
    // descriptor.
    int client = -1;
    int server = -1;
    // Bytes read from the client and not yet sent to the server, kept below kBufferCap by Drain.
    std::string toServer;
    std::string toClient;
    bool clientEnded = false;  // the client closed its sending side
    bool serverEnded = false;
    bool serverShut = false;   // the server was told of the client's end
    bool clientShut = false;
    // Set for connections among the first DropFirst when DropAfterClientBytes is on.
    bool dropOnFirstBytes = false;
    bool failed = false;
    // Earliest time the next piece may go to the client; the default value lets the first piece go
    // at once.
    TClock::time_point nextPiece{};

    void CloseAll(bool reset)
    {
        CloseFd(client, reset);
        CloseFd(server, reset);
    }
    // A failed pair is done at once; otherwise each direction must have been shut and both buffers
    // emptied. A dropped pair has no server, so it only ends through failed.
    [[nodiscard]] bool Done() const
    {
        return failed || (clientShut && serverShut && toClient.empty() && toServer.empty());
    }
};

// Reads what `fd` has into `into`, up to the cap. False at the end of the stream (sets
// `ended`) or on an error (sets `failed`).
void Drain(int fd, std::string& into, bool& ended, bool& failed)
{
    char buffer[16384];
    // The inner min keeps the subtraction from wrapping when the buffer is already at the cap.
    // With 256000 bytes held, room is 262144 - 256000 = 6144.
    const std::size_t room = std::min(sizeof(buffer), kBufferCap - std::min(kBufferCap, into.size()));
    if (room == 0)
        return;
    // One recv per call, so one busy connection cannot hold up the other pairs in the same pass.
    const ssize_t n = recv(fd, buffer, room, MSG_DONTWAIT);
    if (n > 0)
        into.append(buffer, static_cast<std::size_t>(n));
    else if (n == 0)
        ended = true;
    else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        failed = true;
}

// Sends up to `limit` bytes of `from` to `fd` and drops what went out.
void Push(int fd, std::string& from, std::size_t limit, bool& failed)
{
    const std::size_t count = std::min(limit, from.size());
    if (count == 0)
        return;
    // MSG_NOSIGNAL keeps a peer that closed from raising SIGPIPE in the test process; the send
    // then fails with EPIPE and marks the pair failed.
    const ssize_t n = send(fd, from.data(), count, MSG_DONTWAIT | MSG_NOSIGNAL);
    // A partial send leaves the rest at the front of the buffer for the next POLLOUT.
    if (n > 0)
        from.erase(0, static_cast<std::size_t>(n));
    else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        failed = true;
}

}  // namespace

TSlowRelay::TSlowRelay(int targetPort, TSlowRelayOptions options)
    : m_options(options), m_targetPort(targetPort)
{
    // A segment of 0 would never move data and a negative gap would move nextPiece backwards, so
    // both are clamped.
    m_options.SegmentBytes = std::max(1, m_options.SegmentBytes);
    m_options.GapMicroseconds = std::max(0, m_options.GapMicroseconds);
    // If this fails, m_listener stays -1, so Started() is false and no thread is started.
    if (pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        ADD_FAILURE() << "slow relay: no pipe";
        return;
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(addr);
    // addr still has port 0, so the kernel picks a free port, and getsockname reads back which
    // one.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(fd, 128) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
        if (fd >= 0)
            close(fd);
        ADD_FAILURE() << "slow relay: cannot listen on 127.0.0.1";
        return;
    }
    m_listener = fd;
    m_port = ntohs(addr.sin_port);
    // Started last, after every member that Run reads has been set.
    m_thread = std::thread([this] { Run(); });
}

TSlowRelay::~TSlowRelay()
{
    // Set before the wake byte, so that the thread sees the flag when ppoll returns.
    m_stop = true;
    if (m_wake[1] >= 0) {
        const char byte = 0;
        (void)!write(m_wake[1], &byte, 1);
    }
    if (m_thread.joinable())
        m_thread.join();
    // Closed only after the join, because the thread polls these descriptors up to that point.
    CloseFd(m_listener);
    CloseFd(m_wake[0]);
    CloseFd(m_wake[1]);
}

void TSlowRelay::Run()
{
    const auto gap = std::chrono::microseconds(m_options.GapMicroseconds);
    const std::size_t segment = static_cast<std::size_t>(m_options.SegmentBytes);
    std::vector<TPair> pairs;
    std::vector<pollfd> polls;
    while (!m_stop.load()) {
        const TClock::time_point now = TClock::now();
        // Listener and wake-up first, then client and server of each pair.
        polls.clear();
        // Index 0 is the wake pipe, index 1 the listener, and pair i uses indexes 2 + 2i (client)
        // and 3 + 2i (server). The processing below relies on this layout.
        polls.push_back({m_wake[0], POLLIN, 0});
        // With kMaxConnections pairs open the listener is not polled, so further clients wait in
        // the listen queue.
        polls.push_back({m_listener,
                         static_cast<short>(pairs.size() < kMaxConnections ? POLLIN : 0), 0});
        auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(kMaxPoll);
        for (const TPair& p : pairs) {
            short clientEvents = 0;
            short serverEvents = 0;
            if (!p.clientEnded && p.toServer.size() < kBufferCap)
                clientEvents |= POLLIN;
            if (!p.toClient.empty()) {
                // A piece not yet due shortens the poll timeout to the time left, so it goes out
                // on time rather than up to kMaxPoll late.
                if (p.nextPiece <= now)
                    clientEvents |= POLLOUT;
                else
                    wait = std::min(wait, std::chrono::duration_cast<std::chrono::nanoseconds>(
                                              p.nextPiece - now));
            }
            if (p.server >= 0) {
                if (!p.serverEnded && p.toClient.size() < kBufferCap)
                    serverEvents |= POLLIN;
                if (!p.toServer.empty())
                    serverEvents |= POLLOUT;
            }
            polls.push_back({p.client, clientEvents, 0});
            polls.push_back({p.server, serverEvents, 0});
        }
        timespec timeout{};
        // The poll wait converted to a timespec: 100 ms gives tv_sec 0 and tv_nsec 100000000.
        timeout.tv_sec = static_cast<time_t>(wait.count() / 1'000'000'000);
        timeout.tv_nsec = static_cast<long>(wait.count() % 1'000'000'000);
        // A poll error other than an interrupt ends the loop, and every pair is then closed with a
        // reset.
        if (ppoll(polls.data(), polls.size(), &timeout, nullptr) < 0 && errno != EINTR)
            break;
        if (m_stop.load())
            break;

        const TClock::time_point after = TClock::now();
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            TPair& p = pairs[i];
            // Read before any pair is added or removed this pass, so the indexes still match the
            // poll set.
            const short clientReady = polls[2 + 2 * i].revents;
            const short serverReady = polls[3 + 2 * i].revents;
            // POLLHUP and POLLERR also lead to Drain, whose recv then reports the end or the
            // error.
            if (clientReady & (POLLIN | POLLHUP | POLLERR)) {
                const std::size_t had = p.toServer.size();
                if (!p.clientEnded)
                    Drain(p.client, p.toServer, p.clientEnded, p.failed);
                // clientEnded counts as speaking, so a client that closes without sending is
                // dropped as well.
                if (p.dropOnFirstBytes && (p.toServer.size() > had || p.clientEnded)) {
                    // The front drops the connection once the client has spoken. The count
                    // comes first: the client may look at it as soon as it sees the close.
                    ++m_dropped;
                    p.CloseAll(m_options.DropWithReset);
                    p.failed = true;
                    // The pair is already closed and failed, so the removal below only erases it.
                    continue;
                }
            }
            if (p.server >= 0 && (serverReady & (POLLIN | POLLHUP | POLLERR)) && !p.serverEnded)
                Drain(p.server, p.toClient, p.serverEnded, p.failed);
            if (p.server >= 0 && (serverReady & POLLOUT))
                Push(p.server, p.toServer, p.toServer.size(), p.failed);
            if ((clientReady & POLLOUT) && p.nextPiece <= after) {
                Push(p.client, p.toClient, segment, p.failed);
                // The gap counts from this send, so a connection carries at most SegmentBytes per
                // gap: 1448 bytes per 1 ms with the defaults.
                p.nextPiece = after + gap;
            }
            // Ends travel on once everything before them went out.
            if (p.clientEnded && p.toServer.empty() && !p.serverShut && p.server >= 0) {
                shutdown(p.server, SHUT_WR);
                p.serverShut = true;
            }
            if (p.serverEnded && p.toClient.empty() && !p.clientShut) {
                shutdown(p.client, SHUT_WR);
                p.clientShut = true;
            }
        }
        // Removal happens after all pairs have been processed, so erasing does not shift the poll
        // indexes used above.
        for (auto it = pairs.begin(); it != pairs.end();) {
            if (it->Done()) {
                // A pair that failed passes the failure on as a reset.
                it->CloseAll(it->failed);
                it = pairs.erase(it);
            } else {
                ++it;
            }
        }

        if (polls[1].revents & POLLIN) {
            // At most one accept per pass; further waiting clients are taken on later passes.
            const int client = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (client >= 0) {
                // Counted before the drop decision, so Accepted() includes dropped connections.
                const int number = ++m_accepted;
                const bool drop = number <= m_options.DropFirst;
                TPair p;
                p.client = client;
                const int on = 1;
                setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
                if (drop && !m_options.DropAfterClientBytes) {
                    ++m_dropped;
                    CloseFd(p.client, m_options.DropWithReset);
                } else if (drop) {
                    p.dropOnFirstBytes = true;
                    pairs.push_back(std::move(p));
                } else {
                    p.server = ConnectLoopback(m_targetPort);
                    if (p.server < 0)
                        CloseFd(p.client, true);
                    else
                        pairs.push_back(std::move(p));
                }
            }
        }
    }
    // Pairs still open when the relay stops are reset rather than closed in order.
    for (TPair& p : pairs)
        p.CloseAll(true);
}
