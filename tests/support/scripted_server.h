#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// One accepted connection of a TScriptedServer (or of a TLoopbackListener), as seen by the
// script that serves it. Every read waits at most the given time and gives up early when the
// owning server is being destroyed, so a script never hangs a test.
class TScriptedConnection {
public:
    TScriptedConnection(int fd, int index, const std::atomic<bool>* stop);
    ~TScriptedConnection();
    TScriptedConnection(const TScriptedConnection&) = delete;
    TScriptedConnection& operator=(const TScriptedConnection&) = delete;

    // Reads until `terminator` has arrived and returns everything up to and including it. Bytes
    // that arrived after the terminator stay buffered for the next read. Returns what arrived
    // (without a terminator) when the peer closed, the wait ran out or the server stops.
    std::string ReadUntil(const std::string& terminator, int timeoutMs = 5000);
    // An HTTP request header: ReadUntil("\r\n\r\n").
    std::string ReadRequest(int timeoutMs = 5000) { return ReadUntil("\r\n\r\n", timeoutMs); }
    // One line ending in "\r\n", returned without it; empty when none arrived in time.
    std::string ReadLine(int timeoutMs = 5000);
    // Exactly `count` bytes, or fewer when the peer closed or the wait ran out.
    std::string ReadBytes(size_t count, int timeoutMs = 5000);
    // Everything until the peer closes (or the wait runs out).
    std::string ReadAll(int timeoutMs = 5000);
    // Sends `data` with as few writes as the kernel allows (TCP_NODELAY is on, so one short
    // write is one segment). False when the peer is gone.
    bool Send(const std::string& data);
    // Sleeps `ms` in short slices, returning early when the server stops.
    void Pause(int ms);
    // Closes the connection now (the peer sees an orderly close).
    void Close();
    // Closes with a reset (SO_LINGER 0), as a crashed server would.
    void Reset();
    // True once the peer has closed its side (waits at most `timeoutMs`).
    bool WaitPeerClosed(int timeoutMs = 5000);

    // Zero-based number of this connection in the order the server accepted them.
    int Index() const { return m_index; }
    // Every byte received on this connection so far.
    std::string Received() const;

private:
    bool Fill(int timeoutMs);

    int m_fd;
    int m_index;
    const std::atomic<bool>* m_stop;
    std::string m_buffer;        // received, not yet handed out by a Read call
    mutable std::mutex m_mutex;  // guards m_received (read by the test thread)
    std::string m_received;
};

using TScriptHandler = std::function<void(TScriptedConnection&)>;

// A listening socket on 127.0.0.1 with an OS-chosen port, for scripts that need a second port
// (an FTP passive data connection, a second server for a redirect).
class TLoopbackListener {
public:
    explicit TLoopbackListener(const std::atomic<bool>* stop = nullptr);
    ~TLoopbackListener();
    TLoopbackListener(const TLoopbackListener&) = delete;
    TLoopbackListener& operator=(const TLoopbackListener&) = delete;

    int Port() const { return m_port; }
    bool Valid() const { return m_fd >= 0; }
    // The next connection, or null after `timeoutMs` (or when the stop flag is raised).
    std::unique_ptr<TScriptedConnection> Accept(int timeoutMs = 5000, int index = 0);

private:
    int m_fd = -1;
    int m_port = 0;
    const std::atomic<bool>* m_stop;
    std::atomic<bool> m_ownStop{false};
};

// A small TCP server on 127.0.0.1 and a port the OS chooses, for what real servers cannot be
// made to say. Each accepted connection runs its script on a thread of its own; the destructor
// raises a stop flag, closes the listener and joins every thread (scripts see the flag in their
// bounded waits). Create it on the test's thread; it is not copyable.
class TScriptedServer {
public:
    // The chunk script: for every connection, read the request header, then send each chunk as
    // its own write with a short gap (so the client sees them in separate reads), then close.
    explicit TScriptedServer(std::vector<std::string> chunks);
    // A script of your own, run once per accepted connection.
    explicit TScriptedServer(TScriptHandler handler);
    ~TScriptedServer();
    TScriptedServer(const TScriptedServer&) = delete;
    TScriptedServer& operator=(const TScriptedServer&) = delete;

    int Port() const { return m_listener.Port(); }
    // "http://127.0.0.1:<port>" + path.
    std::string Url(const std::string& path = "/") const;
    // Connections accepted so far.
    int Connections() const { return m_accepted.load(); }
    // What connection `index` received (empty when there is no such connection).
    std::string Received(int index = 0) const;
    // What all connections received, in accept order.
    std::string AllReceived() const;
    // Waits until `count` connections have finished their scripts (bounded); true when they did.
    bool WaitFinished(int count, int timeoutMs = 5000) const;
    // The stop flag scripts may pass to their own TLoopbackListener.
    const std::atomic<bool>* StopFlag() const { return &m_stop; }

private:
    void AcceptLoop();

    std::atomic<bool> m_stop{false};
    TLoopbackListener m_listener;
    TScriptHandler m_handler;
    std::atomic<int> m_accepted{0};
    std::atomic<int> m_finished{0};
    mutable std::mutex m_mutex;  // guards m_connections and m_threads
    std::vector<std::unique_ptr<TScriptedConnection>> m_connections;
    std::vector<std::thread> m_threads;
    std::thread m_acceptThread;
};

// Sends `chunks` on `connection` after reading one request header, each as its own write with
// a short gap. The chunk script of TScriptedServer, usable inside a handler (for example with a
// different list per connection: `SendChunks(c, lists[c.Index()])`).
void SendChunks(TScriptedConnection& connection, const std::vector<std::string>& chunks);
