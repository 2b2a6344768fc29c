#pragma once

#include <atomic>
#include <thread>

// A TCP relay on 127.0.0.1 that stands for a real link in front of a loopback server: each
// accepted client connection is joined to a fresh connection to 127.0.0.1:targetPort. What the
// client sends goes to the server as it comes; what the server sends reaches the client in
// pieces of SegmentBytes (one TCP segment of a usual link; TCP_NODELAY keeps each piece its own
// segment) with GapMicroseconds between two pieces of one connection: about 1.4 MB/s per
// connection with the defaults, and a TLS record of 16 KiB arrives in a dozen reads.
//
// It can also model a front that drops connections: the first DropFirst accepted connections
// are ended without reaching the server, at once or after the client's first bytes (a TLS
// client's hello), by an orderly close or by a reset.
//
// One thread polls every connection; at most kMaxConnections are open at a time (more wait in
// the listen queue). The destructor stops the thread within one poll slice and closes every
// socket. Create it on the test's thread:
//     TSlowRelay relay(nginx.Port());
//     ASSERT_TRUE(relay.Started());
//     url = "https://127.0.0.1:" + std::to_string(relay.Port()) + "/big.bin";
struct TSlowRelayOptions {
    // Bytes of one piece from the server to the client, and the pause between two pieces.
    int SegmentBytes = 1448;
    int GapMicroseconds = 1000;
    // How many of the first accepted connections are dropped (0: none), and how.
    int DropFirst = 0;
    // Drop after the first bytes from the client (false: right after the accept).
    bool DropAfterClientBytes = false;
    // Drop with a reset (RST) instead of an orderly close (FIN).
    bool DropWithReset = false;
};

class TSlowRelay {
public:
    static constexpr int kMaxConnections = 64;

    explicit TSlowRelay(int targetPort, TSlowRelayOptions options = {});
    ~TSlowRelay();
    TSlowRelay(const TSlowRelay&) = delete;
    TSlowRelay& operator=(const TSlowRelay&) = delete;

    // False when the listening socket could not be made (a test failure was added).
    [[nodiscard]] bool Started() const { return m_listener >= 0; }
    // The port clients connect to, on 127.0.0.1.
    int Port() const { return m_port; }
    // Connections accepted so far, and how many of them were dropped.
    int Accepted() const { return m_accepted.load(); }
    int Dropped() const { return m_dropped.load(); }

private:
    void Run();

    TSlowRelayOptions m_options;
    int m_targetPort;
    int m_listener = -1;
    int m_port = 0;
    // Written by the destructor to end the thread's poll at once.
    int m_wake[2] = {-1, -1};
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::atomic<int> m_dropped{0};
    std::thread m_thread;
};
