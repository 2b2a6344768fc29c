#include "net/base_socket.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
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

    // The system's answer, for a test to see what this machine resolves.
    std::vector<std::string> SystemLookup(const std::string& name)
    {
        return TBaseSocket::LookupHost(name);
    }

protected:
    std::vector<std::string> LookupHost(const std::string& name) override
    {
        ++lookups;
        return refuseLookups ? std::vector<std::string>() : TBaseSocket::LookupHost(name);
    }
};

// Resolves every name to a fixed list of addresses, so a test decides what is tried in which
// order.
class TListedSocket : public TBaseSocket {
public:
    std::vector<std::string> addresses;
    int lookups = 0;

protected:
    std::vector<std::string> LookupHost(const std::string&) override
    {
        ++lookups;
        return addresses;
    }
};

// A TCP socket bound to a loopback address (127.0.0.1 or ::1) and a port: listening (connects
// complete through the accept queue; nobody accepts), or only bound, so that connects to it are
// refused and no other program can take the port meanwhile.
class TLoopbackPort {
public:
    TLoopbackPort(int family, int port, bool listening)
    {
        m_fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_storage storage{};
        socklen_t len;
        if (family == AF_INET6) {
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_addr = in6addr_loopback;
            a.sin6_port = htons(static_cast<std::uint16_t>(port));
            std::memcpy(&storage, &a, sizeof(a));
            len = sizeof(a);
        } else {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<std::uint16_t>(port));
            std::memcpy(&storage, &a, sizeof(a));
            len = sizeof(a);
        }
        auto* addr = reinterpret_cast<sockaddr*>(&storage);
        if (m_fd < 0 || bind(m_fd, addr, len) != 0 || (listening && listen(m_fd, 16) != 0) ||
            getsockname(m_fd, addr, &len) != 0) {
            m_error = std::string("cannot bind ") + (family == AF_INET6 ? "[::1]" : "127.0.0.1") +
                      ":" + std::to_string(port) + ": " + std::strerror(errno);
            if (family == AF_INET6)
                m_error += " (this machine's IPv6 loopback is needed)";
            return;
        }
        m_port = family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(addr)->sin6_port)
                                    : ntohs(reinterpret_cast<sockaddr_in*>(addr)->sin_port);
    }
    ~TLoopbackPort()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    TLoopbackPort(const TLoopbackPort&) = delete;
    TLoopbackPort& operator=(const TLoopbackPort&) = delete;

    bool Ok() const { return m_port > 0; }
    int Port() const { return m_port; }
    const std::string& Error() const { return m_error; }
    // True when a connection waits in the accept queue.
    bool HasPendingConnection() const
    {
        pollfd p{m_fd, POLLIN, 0};
        return poll(&p, 1, 0) > 0;
    }

private:
    int m_fd = -1;
    int m_port = 0;
    std::string m_error;
};

// One port on [::1] and on 127.0.0.1, each listening or refusing as asked. Tries a few ports
// chosen by the system, since the second bind may find the port taken.
struct TPortPair {
    std::unique_ptr<TLoopbackPort> v6;
    std::unique_ptr<TLoopbackPort> v4;
    std::string error;

    TPortPair(bool v6Listens, bool v4Listens)
    {
        for (int attempt = 0; attempt < 20; ++attempt) {
            v6 = std::make_unique<TLoopbackPort>(AF_INET6, 0, v6Listens);
            if (!v6->Ok()) {
                error = v6->Error();
                return;
            }
            v4 = std::make_unique<TLoopbackPort>(AF_INET, v6->Port(), v4Listens);
            if (v4->Ok())
                return;
            error = v4->Error();
        }
    }
    bool Ok() const { return v6 && v4 && v6->Ok() && v4->Ok(); }
    int Port() const { return v6->Port(); }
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

TEST(BaseSocket, EveryAddressOfANameIsTriedInTheResolversOrder)
{
    struct TCase {
        const char* question;
        bool v6Listens;
        std::vector<std::string> addresses;
        std::string reached;
    };
    const TCase cases[] = {
        {"a refused IPv6 address is followed by a listening IPv4 one", false,
         {"::1", "127.0.0.1"}, "127.0.0.1"},
        {"a refused IPv4 address is followed by a listening IPv6 one", true,
         {"127.0.0.1", "::1"}, "::1"},
        {"unusable texts from the resolver are skipped", true,
         {"", "not an address", "0.0.0.0", "::", "[::1]"}, "::1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.question);
        TPortPair ports(c.v6Listens, !c.v6Listens);
        ASSERT_TRUE(ports.Ok()) << ports.error;
        TListedSocket s;
        s.addresses = c.addresses;
        s.Timeout = 5000;
        s.SetHost("dual.example");
        s.SetPort(static_cast<std::uint16_t>(ports.Port()));
        const auto start = TClock::now();
        ASSERT_TRUE(s.Connect());
        EXPECT_LT(MsSince(start), 2500) << "a refused address must not use up the time-out";
        EXPECT_EQ(s.lookups, 1);
        EXPECT_EQ(s.Address, c.reached);
        EXPECT_EQ(s.PeerAddress(), c.reached);
        // The cache is tried first: no lookup while it answers.
        ASSERT_TRUE(s.Connect());
        EXPECT_EQ(s.lookups, 1);
        EXPECT_EQ(s.Address, c.reached);
    }
}

TEST(BaseSocket, ACachedAddressThatFailsLeadsToALookupOfTheOthers)
{
    TPortPair ports(true, false);
    ASSERT_TRUE(ports.Ok()) << ports.error;
    TListedSocket s;
    s.Timeout = 5000;
    s.addresses = {"127.0.0.1", "::1"};
    s.SetHost("dual.example");
    s.SetPort(static_cast<std::uint16_t>(ports.Port()));
    s.Address = "127.0.0.1";  // refused
    ASSERT_TRUE(s.Connect());
    EXPECT_EQ(s.lookups, 1);
    EXPECT_EQ(s.Address, "::1");

    // Nothing answers: every address is tried once, and the connect fails without a socket.
    TPortPair refusing(false, false);
    ASSERT_TRUE(refusing.Ok()) << refusing.error;
    s.SetPort(static_cast<std::uint16_t>(refusing.Port()));
    EXPECT_FALSE(s.Connect());
    EXPECT_EQ(s.lookups, 2);
    EXPECT_EQ(s.Handle, -1);
    EXPECT_FALSE(s.Connected);
    EXPECT_EQ(s.Address, "::1") << "a failed connect keeps the cache";
}

TEST(BaseSocket, AnIPv6ListenerIsReachedByItsLiteralAndByLocalhostWhenThatNamesIt)
{
    TPortPair ports(true, false);
    ASSERT_TRUE(ports.Ok()) << ports.error;
    for (const char* host : {"::1", "[::1]", "0:0:0:0:0:0:0:1"}) {
        SCOPED_TRACE(host);
        TCountingSocket s;
        s.Timeout = 5000;
        s.SetHost(host);
        s.SetPort(static_cast<std::uint16_t>(ports.Port()));
        ASSERT_TRUE(s.Connect());
        EXPECT_EQ(s.lookups, 0) << "a literal address needs no lookup";
        EXPECT_EQ(s.Address, "::1");
        EXPECT_EQ(s.PeerAddress(), "::1");
        EXPECT_TRUE(ports.v6->HasPendingConnection());
    }

    // "localhost" names ::1 only where the hosts file says so; where it does, the IPv4 address
    // (refused here) may come first and the IPv6 one must still be reached.
    TCountingSocket s;
    const std::vector<std::string> local = s.SystemLookup("localhost");
    if (std::find(local.begin(), local.end(), "::1") == local.end()) {
        std::cout << "[ note ] localhost does not resolve to ::1 here; only the literal tried\n";
        return;
    }
    s.Timeout = 5000;
    s.SetHost("localhost");
    s.SetPort(static_cast<std::uint16_t>(ports.Port()));
    ASSERT_TRUE(s.Connect());
    EXPECT_EQ(s.Address, "::1");
}

TEST(BaseSocket, AnAbortDuringTheTriesEndsThemAll)
{
    // The first address hangs (a full accept queue), the second would answer at once.
    std::unique_ptr<TFullListener> hanging;
    std::unique_ptr<TLoopbackPort> answering;
    for (int attempt = 0; attempt < 20 && !(answering && answering->Ok()); ++attempt) {
        hanging = std::make_unique<TFullListener>();
        ASSERT_TRUE(hanging->Full()) << "could not fill the accept queue";
        answering = std::make_unique<TLoopbackPort>(AF_INET6, hanging->Port(), true);
    }
    ASSERT_TRUE(answering && answering->Ok()) << (answering ? answering->Error() : "");

    TListedSocket s;
    s.addresses = {"127.0.0.1", "::1"};
    s.SetHost("dual.example");
    s.SetPort(static_cast<std::uint16_t>(hanging->Port()));

    // The time-out bounds all the tries together: the hanging address takes it all.
    s.Timeout = 400;
    auto start = TClock::now();
    EXPECT_FALSE(s.Connect());
    long long waited = MsSince(start);
    EXPECT_GE(waited, 300);
    EXPECT_LT(waited, 3000);
    EXPECT_FALSE(answering->HasPendingConnection());

    s.Timeout = 60000;
    TClock::time_point abortedAt{};
    std::thread aborter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        abortedAt = TClock::now();
        s.Abort();
    });
    const bool ok = s.Connect();
    const TClock::time_point returnedAt = TClock::now();
    aborter.join();
    EXPECT_FALSE(ok);
    EXPECT_FALSE(s.Connected);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(returnedAt - abortedAt).count(),
              300);
    EXPECT_FALSE(answering->HasPendingConnection()) << "the abort must end the tries";
}

TEST(BaseSocket, AHeaderIsReadToItsBlankLineAndNotAByteFurther)
{
    struct TCase {
        const char* question;
        std::vector<std::string> pieces;  // what the peer sends, each its own write
        bool ok;
        std::string header;
        std::string after;  // what the next Receive gets
    };
    const std::string longLine = "X-Long: " + std::string(9000, 'a') + "\r\n";
    const TCase cases[] = {
        {"does what follows in the same write stay in the socket?",
         {"HTTP/1.0 200 Connection established\r\n\r\n220 hi\r\n"}, true,
         "HTTP/1.0 200 Connection established\r\n\r\n", "220 hi\r\n"},
        {"does a header split over writes end at its blank line?",
         {"HTTP/1.1 407 Login\r\nProxy-Authenticate: Basic\r", "\n\r", "\nbody"}, true,
         "HTTP/1.1 407 Login\r\nProxy-Authenticate: Basic\r\n\r\n", "body"},
        {"are bare line feeds a blank line too?", {"HTTP/1.0 200 OK\n\nrest"}, true,
         "HTTP/1.0 200 OK\n\n", "rest"},
        {"is an endless header refused?", {"HTTP/1.1 200 OK\r\n" + longLine}, false, "", ""},
        {"is a close before the blank line a failure?", {"HTTP/1.1 200 OK\r\n"}, false, "", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.question);
        TScriptedServer server([&c](TScriptedConnection& peer) {
            for (const std::string& piece : c.pieces) {
                peer.Send(piece);
                peer.Pause(30);
            }
            peer.Close();
        });
        TBaseSocket s;
        s.Timeout = 2000;
        ASSERT_TRUE(ConnectTo(s, server.Port()));
        std::string header;
        EXPECT_EQ(s.ReceiveHeader(header), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(header, c.header);
        char buffer[64];
        const int n = s.Receive(buffer, sizeof(buffer));
        EXPECT_EQ(std::string(buffer, static_cast<size_t>(std::max(n, 0))), c.after);
    }
}
