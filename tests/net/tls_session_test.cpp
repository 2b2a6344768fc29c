#include "net/tls_session.h"

#include <chrono>
#include <memory>
#include <string>

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/nginx_server.h"
#include "tests/support/tls_certificates.h"

namespace {

// Longest single wait and longest whole exchange: a broken session fails, it does not hang.
constexpr int kWaitMs = 5000;
constexpr auto kExchangeLimit = std::chrono::seconds(30);

// A non-blocking TCP connection to 127.0.0.1 or ::1, closed by the destructor; what a
// connection object hands a session after its own connect.
class TLoopbackConnection {
public:
    TLoopbackConnection(int port, bool ipv6)
    {
        m_fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        if (m_fd < 0)
            return;
        int rc = -1;
        if (ipv6) {
            sockaddr_in6 addr{};
            addr.sin6_family = AF_INET6;
            addr.sin6_addr = in6addr_loopback;
            addr.sin6_port = htons(static_cast<uint16_t>(port));
            rc = connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        } else {
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            addr.sin_port = htons(static_cast<uint16_t>(port));
            rc = connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        }
        if (rc != 0 || fcntl(m_fd, F_SETFL, fcntl(m_fd, F_GETFL) | O_NONBLOCK) != 0) {
            close(m_fd);
            m_fd = -1;
        }
    }
    ~TLoopbackConnection()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    TLoopbackConnection(const TLoopbackConnection&) = delete;
    TLoopbackConnection& operator=(const TLoopbackConnection&) = delete;

    int Fd() const { return m_fd; }
    bool Wait(bool forWrite) const
    {
        pollfd p{};
        p.fd = m_fd;
        p.events = forWrite ? POLLOUT : POLLIN;
        return poll(&p, 1, kWaitMs) > 0;
    }

private:
    int m_fd = -1;
};

bool Handshake(TTlsSession& session, const TLoopbackConnection& connection)
{
    return RunHandshake(session, [&](bool wantWrite) { return connection.Wait(wantWrite); });
}

bool WriteAll(TTlsSession& session, const TLoopbackConnection& connection, const std::string& data)
{
    const auto deadline = std::chrono::steady_clock::now() + kExchangeLimit;
    size_t sent = 0;
    while (sent < data.size() && std::chrono::steady_clock::now() < deadline) {
        TTlsStep step = TTlsStep::Error;
        const int n = session.Write(data.data() + sent, static_cast<int>(data.size() - sent), step);
        if (n > 0)
            sent += static_cast<size_t>(n);
        else if (step == TTlsStep::WantRead || step == TTlsStep::WantWrite)
            connection.Wait(step == TTlsStep::WantWrite);
        else
            return false;
    }
    return sent == data.size();
}

// Reads until the stream ends; `last` is the step that ended it (Closed or Error).
std::string ReadToEnd(TTlsSession& session, const TLoopbackConnection& connection, TTlsStep& last)
{
    std::string data;
    char buffer[16384];
    const auto deadline = std::chrono::steady_clock::now() + kExchangeLimit;
    last = TTlsStep::Error;
    while (std::chrono::steady_clock::now() < deadline) {
        TTlsStep step = TTlsStep::Error;
        const int n = session.Read(buffer, sizeof(buffer), step);
        if (n > 0) {
            data.append(buffer, static_cast<size_t>(n));
        } else if (step == TTlsStep::WantRead || step == TTlsStep::WantWrite) {
            if (!connection.Wait(step == TTlsStep::WantWrite))
                break;
        } else {
            last = step;
            break;
        }
    }
    return data;
}

std::string Request(const std::string& path)
{
    return "GET " + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
}

class TlsSession : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_certs = std::make_unique<TTlsCertificates>();
        std::string why;
        if (s_certs->Made() && !TTlsSession::AddTrustedCaFile(s_certs->Ca(), &why))
            ADD_FAILURE() << why;
    }
    static void TearDownTestSuite() { s_certs.reset(); }

    void SetUp() override { ASSERT_TRUE(s_certs->Made()); }

    static TNginxTls GoodServer() { return {s_certs->ServerCert(), s_certs->ServerKey()}; }

    static std::unique_ptr<TTlsCertificates> s_certs;
};

std::unique_ptr<TTlsCertificates> TlsSession::s_certs;

TEST_F(TlsSession, DownloadsAFileByteForByteAndEndsCleanly)
{
    TNginxServer nginx(GoodServer());
    ASSERT_TRUE(nginx.Started());
    const std::string file = nginx.PutPatternFile("big.bin", 1 << 20);
    TLoopbackConnection connection(nginx.Port(), false);
    ASSERT_GE(connection.Fd(), 0);
    TTlsSession session(connection.Fd(), "localhost");
    ASSERT_TRUE(Handshake(session, connection)) << session.Error();
    ASSERT_TRUE(WriteAll(session, connection, Request("/big.bin")));

    TTlsStep last = TTlsStep::Error;
    const std::string reply = ReadToEnd(session, connection, last);
    EXPECT_EQ(last, TTlsStep::Closed) << session.Error();
    EXPECT_TRUE(session.PeerClosedCleanly());
    ASSERT_EQ(reply.rfind("HTTP/1.1 200 ", 0), 0u) << reply.substr(0, 200);
    const size_t bodyAt = reply.find("\r\n\r\n");
    ASSERT_NE(bodyAt, std::string::npos);
    EXPECT_TRUE(reply.compare(bodyAt + 4, std::string::npos, file) == 0)
        << "body of " << reply.size() - bodyAt - 4 << " bytes differs";
    session.Shutdown();
}

struct TVerifyCase {
    const char* question;
    int server;  // index into the servers of the test
    const char* host;
    bool ipv6;
    const char* failure;  // expected part of Error(), nullptr for success
};

const TVerifyCase kVerifyCases[] = {
    {"is the certificate's DNS name accepted?", 0, "localhost", false, nullptr},
    {"is the certificate's IPv4 address accepted?", 0, "127.0.0.1", false, nullptr},
    {"is a bracketed IPv6 address matched as an address?", 0, "[::1]", true, nullptr},
    {"is a certificate for another name refused?", 1, "localhost", false,
     "证书验证失败：hostname mismatch"},
    {"is a certificate without the address refused?", 1, "127.0.0.1", false,
     "证书验证失败：IP address mismatch"},
    {"is an address the certificate does not list refused?", 0, "127.0.0.2", false,
     "证书验证失败：IP address mismatch"},
    {"is a certificate from an unknown CA refused?", 2, "localhost", false,
     "证书验证失败：unable to get local issuer certificate"},
};

TEST_F(TlsSession, VerifiesTheChainAndTheHost)
{
    TNginxServer good(GoodServer());
    TNginxServer other(TNginxTls{s_certs->OtherCert(), s_certs->OtherKey()});
    TNginxServer untrusted(TNginxTls{s_certs->UntrustedCert(), s_certs->UntrustedKey()});
    const TNginxServer* servers[] = {&good, &other, &untrusted};
    for (const TNginxServer* server : servers)
        ASSERT_TRUE(server->Started());
    for (const auto& c : kVerifyCases) {
        SCOPED_TRACE(c.question);
        const TNginxServer& server = *servers[c.server];
        // Machines without IPv6 loopback cannot reach ::1; the other cases still run.
        if (c.ipv6 && !server.ListensOnIpv6())
            continue;
        TLoopbackConnection connection(server.Port(), c.ipv6);
        ASSERT_GE(connection.Fd(), 0);
        TTlsSession session(connection.Fd(), c.host);
        const bool ok = Handshake(session, connection);
        if (c.failure == nullptr) {
            EXPECT_TRUE(ok) << session.Error();
        } else {
            EXPECT_FALSE(ok);
            EXPECT_NE(session.Error().find(c.failure), std::string::npos) << session.Error();
        }
    }
}

TEST_F(TlsSession, RefusesAServerThatOffersOnlyTls11)
{
    // Security level 0 lets the server's OpenSSL really speak TLS 1.1, so the refusal is ours.
    TNginxServer nginx(GoodServer(), "ssl_protocols TLSv1.1; ssl_ciphers DEFAULT:@SECLEVEL=0;\n");
    ASSERT_TRUE(nginx.Started());
    TLoopbackConnection connection(nginx.Port(), false);
    ASSERT_GE(connection.Fd(), 0);
    TTlsSession session(connection.Fd(), "localhost");
    EXPECT_FALSE(Handshake(session, connection));
    // The server answers our ClientHello (1.2 and up) with a protocol_version alert.
    EXPECT_NE(session.Error().find("TLS 握手失败："), std::string::npos) << session.Error();
    EXPECT_NE(session.Error().find("protocol version"), std::string::npos) << session.Error();
}

TEST_F(TlsSession, PendingReportsBytesAlreadyDecrypted)
{
    TNginxServer nginx(GoodServer());
    ASSERT_TRUE(nginx.Started());
    nginx.PutPatternFile("big.bin", 1 << 20);
    TLoopbackConnection connection(nginx.Port(), false);
    ASSERT_GE(connection.Fd(), 0);
    TTlsSession session(connection.Fd(), "localhost");
    ASSERT_TRUE(Handshake(session, connection)) << session.Error();
    EXPECT_FALSE(session.Pending());
    ASSERT_TRUE(WriteAll(session, connection, Request("/big.bin")));

    // A record holds far more than 16 bytes; the rest of it stays inside the session, where a
    // poll on the socket cannot see it.
    char buffer[16];
    TTlsStep step = TTlsStep::WantRead;
    int n = 0;
    for (int pass = 0; pass < 100 && n == 0 && step == TTlsStep::WantRead; ++pass) {
        n = session.Read(buffer, sizeof(buffer), step);
        if (n == 0 && step == TTlsStep::WantRead) {
            ASSERT_TRUE(connection.Wait(false));
        }
    }
    ASSERT_EQ(n, 16);
    EXPECT_TRUE(session.Pending());
    EXPECT_EQ(session.Read(buffer, sizeof(buffer), step), 16);
}

TEST_F(TlsSession, APeerThatClosesWithoutCloseNotifyIsNotClean)
{
    // nginx drops a 444 connection without a TLS close.
    TNginxServer nginx(GoodServer(), "location /drop { return 444; }\n");
    ASSERT_TRUE(nginx.Started());
    TLoopbackConnection connection(nginx.Port(), false);
    ASSERT_GE(connection.Fd(), 0);
    TTlsSession session(connection.Fd(), "localhost");
    ASSERT_TRUE(Handshake(session, connection)) << session.Error();
    ASSERT_TRUE(WriteAll(session, connection, Request("/drop")));

    TTlsStep last = TTlsStep::Error;
    EXPECT_EQ(ReadToEnd(session, connection, last), "");
    EXPECT_EQ(last, TTlsStep::Closed) << session.Error();
    EXPECT_FALSE(session.PeerClosedCleanly());
    session.Shutdown();  // allowed, and sends nothing after a cut
}

TEST_F(TlsSession, AWaitThatGivesUpEndsTheHandshakeWithoutAReason)
{
    // A peer that never answers: the handshake must wait, and the wait gives up.
    int ends[2] = {-1, -1};
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, ends), 0);
    TTlsSession session(ends[0], "localhost");
    int waits = 0;
    EXPECT_FALSE(RunHandshake(session, [&](bool) { return ++waits < 0; }));  // a time-out or abort
    EXPECT_EQ(waits, 1);
    EXPECT_EQ(session.Error(), "");
    TTlsStep step = TTlsStep::Done;
    char byte = 0;
    EXPECT_EQ(session.Read(&byte, 1, step), -1);
    EXPECT_EQ(step, TTlsStep::Error);
    close(ends[0]);
    close(ends[1]);
}

TEST_F(TlsSession, AddTrustedCaFileReportsAnUnreadableFile)
{
    std::string why;
    EXPECT_FALSE(TTlsSession::AddTrustedCaFile(s_certs->Ca() + ".missing", &why));
    EXPECT_NE(why.find(".missing"), std::string::npos) << why;
}

}  // namespace
