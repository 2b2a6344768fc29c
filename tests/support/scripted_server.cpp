#include "tests/support/scripted_server.h"

#include <cerrno>
#include <chrono>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using TClock = std::chrono::steady_clock;

// The upper bound on each poll or sleep, so a raised stop flag is seen within 50 ms.
constexpr int kSliceMs = 50;
constexpr int kChunkGapMs = 15;

bool Stopping(const std::atomic<bool>* stop)
{
    // A null flag never stops anything.
    return stop != nullptr && stop->load();
}

int RemainingMs(TClock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
    // Clamped so a passed deadline gives 0, never a negative timeout for poll.
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits for `events` on `fd` in short slices so that a raised stop flag ends the wait.
// Returns true when the descriptor is ready.
bool PollSliced(int fd, short events, int timeoutMs, const std::atomic<bool>* stop)
{
    const auto deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (Stopping(stop))
            return false;
        pollfd p{fd, events, 0};
        // Example: timeoutMs 120 polls for 50, 50 and then 20 ms. With timeoutMs 0 there is one 0
        // ms poll before giving up.
        int slice = std::min(kSliceMs, RemainingMs(deadline));
        int r = poll(&p, 1, slice);
        if (r > 0)
            return true;
        // EINTR just retries until the deadline; any other error ends the wait as not ready.
        if (r < 0 && errno != EINTR)
            return false;
        if (RemainingMs(deadline) == 0)
            return false;
    }
}

}  // namespace

// ---- TScriptedConnection ----

TScriptedConnection::TScriptedConnection(int fd, int index, const std::atomic<bool>* stop)
    : m_fd(fd), m_index(index), m_stop(stop)
{
    int one = 1;
    // Sends are not held back to merge with later data, so each Send of a short chunk leaves as
    // its own segment.
    setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

TScriptedConnection::~TScriptedConnection()
{
    Close();
}

bool TScriptedConnection::Fill(int timeoutMs)
{
    if (m_fd < 0 || !PollSliced(m_fd, POLLIN, timeoutMs, m_stop))
        return false;
    char buffer[16384];
    ssize_t n = recv(m_fd, buffer, sizeof(buffer), 0);
    // 0 is an orderly close by the peer and a negative value an error; both end the read loops.
    if (n <= 0)
        return false;
    // m_buffer is touched only by the script's thread, while m_received is also read by the test
    // thread and so is appended under the lock.
    m_buffer.append(buffer, static_cast<size_t>(n));
    std::lock_guard lock(m_mutex);
    m_received.append(buffer, static_cast<size_t>(n));
    return true;
}

std::string TScriptedConnection::ReadUntil(const std::string& terminator, int timeoutMs)
{
    const auto deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        size_t at = m_buffer.find(terminator);
        if (at != std::string::npos) {
            // Example: buffer "GET / HTTP/1.1\r\n\r\nXYZ" with terminator "\r\n\r\n" returns the
            // header through the blank line and leaves "XYZ" for the next read.
            std::string out = m_buffer.substr(0, at + terminator.size());
            m_buffer.erase(0, at + terminator.size());
            return out;
        }
        if (!Fill(RemainingMs(deadline))) {
            std::string out;
            // On timeout, close or stop, everything buffered is handed out and the buffer is
            // emptied, so a partial request is not lost.
            out.swap(m_buffer);
            return out;
        }
    }
}

std::string TScriptedConnection::ReadLine(int timeoutMs)
{
    std::string line = ReadUntil("\r\n", timeoutMs);
    // The terminator is stripped only when it is present; a partial line comes back as it arrived.
    if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0)
        line.resize(line.size() - 2);
    return line;
}

std::string TScriptedConnection::ReadBytes(size_t count, int timeoutMs)
{
    const auto deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
    // The loop stops as soon as enough bytes are buffered or Fill fails; any surplus stays in the
    // buffer.
    while (m_buffer.size() < count && Fill(RemainingMs(deadline))) {
    }
    std::string out = m_buffer.substr(0, std::min(count, m_buffer.size()));
    m_buffer.erase(0, out.size());
    return out;
}

std::string TScriptedConnection::ReadAll(int timeoutMs)
{
    const auto deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
    // Ends only when Fill fails, which means the peer closed, the deadline passed or the stop flag
    // was raised.
    while (Fill(RemainingMs(deadline))) {
    }
    std::string out;
    out.swap(m_buffer);
    return out;
}

bool TScriptedConnection::Send(const std::string& data)
{
    size_t sent = 0;
    while (sent < data.size()) {
        // Each partial write waits up to 5000 ms for room in the socket.
        if (m_fd < 0 || !PollSliced(m_fd, POLLOUT, 5000, m_stop))
            return false;
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE
        // that would end the test program.
        ssize_t n = send(m_fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

void TScriptedConnection::Pause(int ms)
{
    const auto deadline = TClock::now() + std::chrono::milliseconds(ms);
    while (!Stopping(m_stop) && RemainingMs(deadline) > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(kSliceMs, RemainingMs(deadline))));
}

void TScriptedConnection::Close()
{
    // Repeated calls do nothing, which matters because the server closes the connection again
    // after the handler returns.
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
}

void TScriptedConnection::Reset()
{
    if (m_fd >= 0) {
        // Linger on with time 0 makes the following close send a reset instead of an orderly
        // close.
        linger l{1, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
    }
    Close();
}

bool TScriptedConnection::WaitPeerClosed(int timeoutMs)
{
    const auto deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
    while (m_fd >= 0 && RemainingMs(deadline) > 0) {
        if (!PollSliced(m_fd, POLLIN, RemainingMs(deadline), m_stop))
            return false;
        char buffer[4096];
        ssize_t n = recv(m_fd, buffer, sizeof(buffer), 0);
        // recv returning 0 means the peer closed its side; data that arrives before that is still
        // recorded in both buffers.
        if (n <= 0)
            return true;
        m_buffer.append(buffer, static_cast<size_t>(n));
        std::lock_guard lock(m_mutex);
        m_received.append(buffer, static_cast<size_t>(n));
    }
    return false;
}

std::string TScriptedConnection::Received() const
{
    std::lock_guard lock(m_mutex);
    // Returns a copy taken under the lock, so the test thread never reads while the script thread
    // appends.
    return m_received;
}

// ---- TLoopbackListener ----

TLoopbackListener::TLoopbackListener(const std::atomic<bool>* stop)
    : m_stop(stop != nullptr ? stop : &m_ownStop)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return;
    int one = 1;
    // Port 0 lets the OS choose the port, and getsockname reads it back. On any failure m_fd stays
    // -1, so Valid() is false and Port() is 0.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd, 64) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        close(fd);
        return;
    }
    m_fd = fd;
    m_port = ntohs(addr.sin_port);
}

TLoopbackListener::~TLoopbackListener()
{
    if (m_fd >= 0)
        close(m_fd);
}

std::unique_ptr<TScriptedConnection> TLoopbackListener::Accept(int timeoutMs, int index)
{
    if (m_fd < 0 || !PollSliced(m_fd, POLLIN, timeoutMs, m_stop))
        return nullptr;
    int fd = accept(m_fd, nullptr, nullptr);
    if (fd < 0)
        return nullptr;
    // The connection shares the listener's stop flag, so its waits end together with the server.
    return std::make_unique<TScriptedConnection>(fd, index, m_stop);
}

// ---- TScriptedServer ----

void SendChunks(TScriptedConnection& connection, const std::vector<std::string>& chunks)
{
    // The request header is read first so that the reply does not arrive before the request. The
    // gap comes only between chunks, a failed send ends the script, and the server closes the
    // connection after the handler returns.
    connection.ReadRequest();
    for (size_t i = 0; i < chunks.size(); ++i) {
        if (i > 0)
            connection.Pause(kChunkGapMs);
        if (!connection.Send(chunks[i]))
            return;
    }
}

TScriptedServer::TScriptedServer(std::vector<std::string> chunks)
    : TScriptedServer(TScriptHandler([chunks = std::move(chunks)](TScriptedConnection& c) {
          SendChunks(c, chunks);
      }))
{
}

TScriptedServer::TScriptedServer(TScriptHandler handler)
    : m_listener(&m_stop), m_handler(std::move(handler))
{
    // Started last, after all members are built, because AcceptLoop uses them at once.
    m_acceptThread = std::thread([this] { AcceptLoop(); });
}

TScriptedServer::~TScriptedServer()
{
    m_stop = true;
    // The accept thread is joined first, so no new handler thread is added while the list is being
    // taken.
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_mutex);
        threads.swap(m_threads);
    }
    // Joined outside the lock. The connections are members destroyed after this body, so each
    // handler's raw pointer stays valid until its thread has ended.
    for (auto& t : threads)
        t.join();
}

void TScriptedServer::AcceptLoop()
{
    while (!m_stop) {
        // The 200 ms timeout lets the loop recheck m_stop. The index is the count before the
        // increment, so the first connection is 0.
        auto connection = m_listener.Accept(200, m_accepted.load());
        if (!connection)
            continue;
        // The unique_ptr keeps the connection's address fixed when the vector grows, so the raw
        // pointer given to the thread stays valid.
        TScriptedConnection* raw = connection.get();
        std::lock_guard lock(m_mutex);
        m_connections.push_back(std::move(connection));
        ++m_accepted;
        m_threads.emplace_back([this, raw] {
            try {
                m_handler(*raw);
            } catch (...) {
                // A failing script must not take the test program down; the test sees the
                // missing reply instead.
            }
            raw->Close();
            // Counted after Close, also when the handler threw, so WaitFinished sees every script
            // that ended.
            ++m_finished;
        });
    }
}

std::string TScriptedServer::Url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(Port()) + path;
}

std::string TScriptedServer::Received(int index) const
{
    std::lock_guard lock(m_mutex);
    // An index outside the accepted connections gives an empty string rather than an error.
    if (index < 0 || static_cast<size_t>(index) >= m_connections.size())
        return {};
    return m_connections[static_cast<size_t>(index)]->Received();
}

std::string TScriptedServer::AllReceived() const
{
    std::lock_guard lock(m_mutex);
    std::string out;
    // Concatenated in accept order, with nothing between connections.
    for (const auto& c : m_connections)
        out += c->Received();
    return out;
}

bool TScriptedServer::WaitFinished(int count, int timeoutMs) const
{
    const auto deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
    // Polls every 10 ms; `count` is compared with the total finished so far, not with the number
    // since the call.
    while (m_finished.load() < count) {
        if (RemainingMs(deadline) == 0)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}
