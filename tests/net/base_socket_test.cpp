#include "net/base_socket.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/scripted_server.h"
#include "tests/support/temp_dir.h"

namespace {

using TClock = std::chrono::steady_clock;

long long MsSince(TClock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - start).count();
}

// Counts name lookups and can refuse them, so a test sees when the cache is used.
class TCountingSocket : public TBaseSocket {
public:
    int lookups = 0;
    bool refuseLookups = false;

protected:
    std::uint32_t LookupHost(const std::string& name) override
    {
        ++lookups;
        return refuseLookups ? 0 : TBaseSocket::LookupHost(name);
    }
};

// A peer that accepts and then stays silent until the server stops.
TScriptHandler SilentPeer()
{
    return [](TScriptedConnection& c) { c.Pause(10000); };
}

bool ConnectTo(TBaseSocket& s, int port)
{
    s.SetHost("127.0.0.1");
    s.SetPort(static_cast<std::uint16_t>(port));
    return s.Connect();
}

// A listener with the smallest accept queue that never accepts: once the queue is full the
// kernel drops further connection attempts, so a connect to it hangs as to an unreachable host.
class TFullListener {
public:
    TFullListener()
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
            listen(m_fd, 0) != 0 ||
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        m_port = ntohs(addr.sin_port);
        // Fill the queue: connects succeed until it is full, then one times out.
        for (int i = 0; i < 16; ++i) {
            auto s = std::make_unique<TBaseSocket>();
            s->Timeout = 300;
            bool ok = ConnectTo(*s, m_port);
            m_fillers.push_back(std::move(s));
            if (!ok) {
                m_full = true;
                break;
            }
        }
    }
    ~TFullListener()
    {
        m_fillers.clear();
        if (m_fd >= 0)
            close(m_fd);
    }
    int Port() const { return m_port; }
    bool Full() const { return m_full; }

private:
    int m_fd = -1;
    int m_port = 0;
    bool m_full = false;
    std::vector<std::unique_ptr<TBaseSocket>> m_fillers;
};

} // namespace

TEST(BaseSocket, AbortFromAnotherThreadEndsABlockedReceive)
{
    TScriptedServer server(SilentPeer());
    TBaseSocket s;
    ASSERT_TRUE(ConnectTo(s, server.Port()));
    ASSERT_EQ(s.Timeout, 60000);

    TClock::time_point abortedAt{};
    std::thread aborter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        abortedAt = TClock::now();
        s.Abort();
    });
    char buffer[16];
    int n = s.Receive(buffer, sizeof(buffer));
    TClock::time_point returnedAt = TClock::now();
    aborter.join();
    EXPECT_EQ(n, 0);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(returnedAt - abortedAt).count(),
              300);
}

TEST(BaseSocket, TimeoutIsCountedInWholeSlicesOfAHundredMilliseconds)
{
    TScriptedServer server([](TScriptedConnection& c) {
        c.Send("hello");
        c.Pause(10000);
    });
    TBaseSocket s;
    ASSERT_TRUE(ConnectTo(s, server.Port()));
    char buffer[16];

    // Below one slice nothing is read, even with data waiting, and nothing is sent.
    s.Timeout = 99;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto start = TClock::now();
    EXPECT_EQ(s.Receive(buffer, sizeof(buffer)), 0);
    EXPECT_EQ(s.Send("x", 1), 0);
    EXPECT_LT(MsSince(start), 50);

    // The data was left on the socket.
    s.Timeout = 1000;
    ASSERT_EQ(s.Receive(buffer, sizeof(buffer)), 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");

    // 250 ms allow two slices of a silent peer.
    s.Timeout = 250;
    start = TClock::now();
    EXPECT_EQ(s.Receive(buffer, sizeof(buffer)), 0);
    long long waited = MsSince(start);
    EXPECT_GE(waited, 150);
    EXPECT_LT(waited, 2000);
}

TEST(BaseSocket, SilentPeerMakesReceiveReturnZeroAfterAboutTimeout)
{
    TScriptedServer server(SilentPeer());
    TBaseSocket s;
    s.Timeout = 600;
    ASSERT_TRUE(ConnectTo(s, server.Port()));
    char buffer[16];
    auto start = TClock::now();
    EXPECT_EQ(s.Receive(buffer, sizeof(buffer)), 0);
    long long waited = MsSince(start);
    EXPECT_GE(waited, 450);
    EXPECT_LT(waited, 3000);
}

TEST(BaseSocket, HostNamesAreLookedUpOncePerSetHostAndDottedHostsNever)
{
    TScriptedServer server(SilentPeer());
    TCountingSocket s;
    s.SetPort(static_cast<std::uint16_t>(server.Port()));

    s.SetHost("127.0.0.1");
    ASSERT_TRUE(s.Connect());
    EXPECT_EQ(s.lookups, 0);

    s.SetHost("localhost");
    EXPECT_TRUE(s.Address.empty());
    ASSERT_TRUE(s.Connect());
    EXPECT_EQ(s.lookups, 1);
    EXPECT_EQ(s.Address, "127.0.0.1");
    ASSERT_TRUE(s.Connect());
    EXPECT_EQ(s.lookups, 1) << "the cached Address must be reused";

    s.SetHost("localhost");
    ASSERT_TRUE(s.Connect());
    EXPECT_EQ(s.lookups, 2);

    // The all-ones address is the classic "no address" value and goes through the lookup.
    s.refuseLookups = true;
    s.SetHost("255.255.255.255");
    EXPECT_FALSE(s.Connect());
    EXPECT_EQ(s.lookups, 3);
    EXPECT_FALSE(s.Connected);

    s.SetHost("no-such-host.invalid");
    EXPECT_FALSE(s.Connect());
    EXPECT_FALSE(s.Connected);
    EXPECT_TRUE(s.Address.empty());
}

TEST(BaseSocket, DisconnectOfANeverConnectedObject)
{
    TBaseSocket s;
    EXPECT_EQ(s.Handle, -1);
    EXPECT_FALSE(s.Disconnect());
    EXPECT_EQ(s.Handle, -1);
    EXPECT_FALSE(s.Connected);
    EXPECT_TRUE(s.PeerAddress().empty());
}

TEST(BaseSocket, ConnectOnAConnectedObjectReplacesTheSocket)
{
    TScriptedServer server([](TScriptedConnection& c) { c.WaitPeerClosed(5000); });
    TBaseSocket s;
    ASSERT_TRUE(ConnectTo(s, server.Port()));
    EXPECT_EQ(s.PeerAddress(), "127.0.0.1");
    ASSERT_TRUE(s.Connect());
    // The first connection's script ends only when its peer (the old socket) has closed.
    EXPECT_TRUE(server.WaitFinished(1, 5000));
    EXPECT_EQ(server.Connections(), 2);
    EXPECT_TRUE(s.Disconnect());
    EXPECT_FALSE(s.Connected);
    EXPECT_TRUE(server.WaitFinished(2, 5000));
}

TEST(BaseSocket, RefusedConnectFails)
{
    int port = FreeLoopbackPort();
    ASSERT_GT(port, 0);
    TBaseSocket s;
    s.Timeout = 2000;
    auto start = TClock::now();
    EXPECT_FALSE(ConnectTo(s, port));
    EXPECT_FALSE(s.Connected);
    EXPECT_LT(MsSince(start), 1500);
}

TEST(BaseSocket, ConnectToAnUnansweringHostIsBoundedByTimeoutAndEndedByAbort)
{
    TFullListener listener;
    ASSERT_TRUE(listener.Full()) << "could not fill the accept queue";

    TBaseSocket s;
    s.Timeout = 400;
    auto start = TClock::now();
    EXPECT_FALSE(ConnectTo(s, listener.Port()));
    long long waited = MsSince(start);
    EXPECT_GE(waited, 300);
    EXPECT_LT(waited, 3000);

    s.Timeout = 60000;
    TClock::time_point abortedAt{};
    std::thread aborter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        abortedAt = TClock::now();
        s.Abort();
    });
    bool ok = ConnectTo(s, listener.Port());
    TClock::time_point returnedAt = TClock::now();
    aborter.join();
    EXPECT_FALSE(ok);
    EXPECT_FALSE(s.Connected);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(returnedAt - abortedAt).count(),
              300);
}

TEST(BaseSocket, AnAbortStaysUntilClearAbortAndEndsEveryWaitAtOnce)
{
    // Every connection gets six bytes in one segment, then silence.
    TScriptedServer server([](TScriptedConnection& c) {
        c.Send("onetwo");
        c.Pause(10000);
    });
    TCountingSocket s;
    s.Timeout = 60000;
    s.SetPort(static_cast<std::uint16_t>(server.Port()));
    s.SetHost("localhost");
    ASSERT_TRUE(s.Connect());
    ASSERT_EQ(s.lookups, 1);
    char buffer[16];
    ASSERT_EQ(s.Receive(buffer, 3), 3);
    EXPECT_EQ(std::string(buffer, 3), "one");

    // An abort between two waits is not lost: the next wait ends at once, even with data
    // waiting, and so does every wait after it.
    s.Abort();
    auto start = TClock::now();
    EXPECT_EQ(s.Receive(buffer, sizeof(buffer)), 0);
    EXPECT_EQ(s.Receive(buffer, sizeof(buffer)), 0);
    EXPECT_EQ(s.Send("x", 1), 0);
    EXPECT_FALSE(s.WaitRead());
    EXPECT_FALSE(s.WaitWrite());
    EXPECT_LT(MsSince(start), 100);
    // What has already arrived can still be taken without waiting.
    ASSERT_EQ(s.ReceiveReady(buffer, sizeof(buffer)), 3);
    EXPECT_EQ(std::string(buffer, 3), "two");

    // A connect neither clears the abort nor waits: it fails before the name lookup and
    // before reaching the server.
    s.SetHost("localhost");
    start = TClock::now();
    EXPECT_FALSE(s.Connect());
    EXPECT_LT(MsSince(start), 100);
    EXPECT_FALSE(s.Connected);
    EXPECT_TRUE(s.Aborted.load());
    EXPECT_EQ(s.lookups, 1);
    EXPECT_FALSE(s.Connect());
    EXPECT_EQ(server.Connections(), 1);

    // ClearAbort lets the next connect and its waits run.
    s.ClearAbort();
    ASSERT_TRUE(s.Connect());
    EXPECT_EQ(s.lookups, 2);
    ASSERT_EQ(s.Receive(buffer, sizeof(buffer)), 6);
    EXPECT_EQ(std::string(buffer, 6), "onetwo");
    EXPECT_EQ(s.Send("x", 1), 1);
}

TEST(BaseSocket, LargeSendGoesOutWholeAndOrderlyCloseReadsAsZero)
{
    const std::string data = PatternBytes(8 << 20, 7);
    TScriptedServer server([&](TScriptedConnection& c) {
        std::string got = c.ReadBytes(data.size(), 20000);
        c.Send(got == data ? "OK" : "BAD");
        c.Close();
    });
    TBaseSocket s;
    s.Timeout = 10000;
    ASSERT_TRUE(ConnectTo(s, server.Port()));
    EXPECT_EQ(s.Send(data.data(), static_cast<int>(data.size())), static_cast<int>(data.size()));
    char buffer[16];
    std::string reply;
    for (int i = 0; i < 10 && reply.size() < 2; ++i) {
        int n = s.Receive(buffer, sizeof(buffer));
        if (n < 1)
            break;
        reply.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_EQ(reply, "OK");
    EXPECT_EQ(s.Receive(buffer, sizeof(buffer)), 0);
}

TEST(BaseSocket, SendToAPeerThatNeverReadsGivesUpWithAShortCount)
{
    TScriptedServer server(SilentPeer());
    TBaseSocket s;
    s.Timeout = 300;
    ASSERT_TRUE(ConnectTo(s, server.Port()));
    const std::string data(64 << 20, 'x');
    auto start = TClock::now();
    int n = s.Send(data.data(), static_cast<int>(data.size()));
    EXPECT_GE(n, 0);
    EXPECT_LT(n, static_cast<int>(data.size()));
    EXPECT_LT(MsSince(start), 5000);
}

TEST(BaseSocket, SendAfterThePeerResetFailsWithoutSignal)
{
    // The reset comes after a first byte, so it cannot reach the client before its connect has
    // completed (a slow client, under a sanitizer, would otherwise see a refused connect).
    TScriptedServer server([](TScriptedConnection& c) {
        (void)c.ReadBytes(1);
        c.Reset();
    });
    TBaseSocket s;
    s.Timeout = 2000;
    ASSERT_TRUE(ConnectTo(s, server.Port()));
    ASSERT_EQ(s.Send("a", 1), 1);
    ASSERT_TRUE(server.WaitFinished(1, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Writing to a reset connection would raise SIGPIPE and end the test program.
    std::string chunk(4096, 'y');
    int last = 0;
    for (int i = 0; i < 20; ++i) {
        last = s.Send(chunk.data(), static_cast<int>(chunk.size()));
        if (last != static_cast<int>(chunk.size()))
            break;
    }
    EXPECT_NE(last, static_cast<int>(chunk.size()));
}
