// What only a real link shows: TLS over a link that hands the server's bytes over one segment
// at a time, a front that drops a connection during the handshake, and proxies that want a
// login (squid) for http, https and FTP through CONNECT.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/base_socket.h"
#include "net/ftp_socket.h"
#include "net/http_socket.h"
#include "net/tls_session.h"
#include "tests/support/ftp_server.h"
#include "tests/support/nginx_server.h"
#include "tests/support/slow_relay.h"
#include "tests/support/squid_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tls_certificates.h"

namespace {

using TClock = std::chrono::steady_clock;

const TTlsCertificates& Certificates()
{
    return TrustedTestCertificates();
}

TNginxTls GoodTls()
{
    return TrustedNginxTls();
}

// A download connection with its log collected.
template <class TSocket>
struct TClient {
    TSocket socket;
    std::string log;

    TClient(const std::string& url, int timeoutMs)
    {
        socket.Timeout = timeoutMs;
        socket.SetOnLog([this](TDownSocket*, const std::string& text) { log += text + "\n"; });
        socket.SetURL(url);
    }
};

// Reads the data until ReadData reports its end, as the worker does.
std::string ReadAll(TDownSocket& socket)
{
    std::string out;
    std::vector<char> buffer(64 * 1024);
    for (int round = 0; round < 1000000; ++round) {
        const int n = socket.ReadData(buffer.data(), static_cast<int>(buffer.size()));
        if (n < 1)
            break;
        out.append(buffer.data(), static_cast<size_t>(n));
    }
    return out;
}

std::string RelayUrl(const char* scheme, const TSlowRelay& relay, const std::string& path)
{
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(relay.Port()) + path;
}

// ---- a link that delivers a segment at a time ----

TEST(SlowLink, BodiesArriveWholeOverTlsAndPlainWhateverTheirPace)
{
    TNginxServer secure(GoodTls());
    TNginxServer plain;
    ASSERT_TRUE(secure.Started());
    ASSERT_TRUE(plain.Started());
    const std::string big = secure.PutPatternFile("big.bin", 2'000'000, 3);
    plain.PutPatternFile("big.bin", 2'000'000, 3);
    const std::string small = secure.PutPatternFile("small.bin", 60'000, 4);
    plain.PutPatternFile("small.bin", 60'000, 4);

    // A record of 16 KiB arrives in a dozen pieces: one a millisecond is a usual link; one
    // every 60 ms takes longer than the 300 ms time-out per record, yet a byte comes well
    // within it, so the link is slow, not stalled.
    struct TCase {
        const char* question;
        bool tls;
        int gapMicroseconds;
        int timeoutMs;
        const char* path;
        const std::string* data;
    };
    const TCase cases[] = {
        {"does https arrive whole over a usual link?", true, 1000, 5000, "/big.bin", &big},
        {"does http arrive whole over a usual link?", false, 1000, 5000, "/big.bin", &big},
        {"is a slow https link no stall?", true, 60'000, 300, "/small.bin", &small},
        {"is a slow http link no stall?", false, 60'000, 300, "/small.bin", &small},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.question);
        TSlowRelay relay(c.tls ? secure.Port() : plain.Port(),
                         TSlowRelayOptions{1448, c.gapMicroseconds, 0, false, false});
        ASSERT_TRUE(relay.Started());
        TClient<THttpSocket> client(RelayUrl(c.tls ? "https" : "http", relay, c.path),
                                    c.timeoutMs);
        ASSERT_TRUE(client.socket.ConnectServer()) << client.socket.TlsError;
        ASSERT_TRUE(client.socket.RequestData()) << client.log;
        const std::string got = ReadAll(client.socket);
        EXPECT_EQ(got.size(), c.data->size());
        EXPECT_TRUE(got == *c.data) << "the body differs from the file";
        EXPECT_TRUE(client.socket.DataComplete());
    }
}

TEST(SlowLink, AStopEndsATlsReadWithinItsSliceWhileBytesKeepComing)
{
    TNginxServer secure(GoodTls());
    ASSERT_TRUE(secure.Started());
    secure.PutPatternFile("big.bin", 2'000'000, 5);
    // 400 bytes every 20 ms: bytes keep arriving, so no time-out would ever end the read.
    TSlowRelay relay(secure.Port(), TSlowRelayOptions{400, 20'000, 0, false, false});
    ASSERT_TRUE(relay.Started());
    TClient<THttpSocket> client(RelayUrl("https", relay, "/big.bin"), 60'000);
    ASSERT_TRUE(client.socket.ConnectServer()) << client.socket.TlsError;
    ASSERT_TRUE(client.socket.RequestData()) << client.log;

    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        stopped = true;
        client.socket.Abort();
    });
    const auto start = TClock::now();
    std::string got;
    std::vector<char> buffer(64 * 1024);
    int n = 0;
    while ((n = client.socket.ReadData(buffer.data(), static_cast<int>(buffer.size()))) > 0)
        got.append(buffer.data(), static_cast<size_t>(n));
    const auto took = TClock::now() - start;
    stopper.join();
    EXPECT_TRUE(stopped.load());
    EXPECT_FALSE(client.socket.DataComplete());
    EXPECT_LT(got.size(), 2'000'000u);
    // Far below the minute the time-out allows, and the hours the trickle would take.
    EXPECT_LT(took, std::chrono::seconds(5));
}

// ---- a front that drops the first connection ----

TEST(SlowLink, AHandshakeCutOnTheWayIsAnInterruptionAServersRefusalIsNot)
{
    TNginxServer good(GoodTls());
    TNginxServer untrusted(
        TNginxTls{Certificates().UntrustedCert(), Certificates().UntrustedKey()});
    TNginxServer oldTls(GoodTls(), "ssl_protocols TLSv1.1; ssl_ciphers DEFAULT:@SECLEVEL=0;\n");
    ASSERT_TRUE(good.Started());
    ASSERT_TRUE(untrusted.Started());
    ASSERT_TRUE(oldTls.Started());
    struct TCase {
        const char* question;
        const TNginxServer* server;
        TSlowRelayOptions relay;
        const char* prefix;  // of TlsError after the first connect
        bool secondConnects;
        int timeoutMs = 5000;
    };
    const TCase cases[] = {
        {"is a close after the hello an interruption?", &good, {1448, 1000, 1, true, false},
         "TLS 连接中断：", true},
        {"is a reset after the hello an interruption?", &good, {1448, 1000, 1, true, true},
         "TLS 连接中断：", true},
        {"is a close before any byte an interruption?", &good, {1448, 1000, 1, false, false},
         "TLS 连接中断：", true},
        // One piece of the server's answer, then nothing for longer than the time-out.
        {"is a handshake that stops half-way an interruption?", &good,
         {1000, 30'000'000, 0, false, false}, "TLS 连接中断：握手超时", false, 500},
        {"is an untrusted certificate a verification failure?", &untrusted,
         {1448, 1000, 0, false, false}, "证书验证失败：", false},
        {"is a server without a TLS version we accept a handshake failure?", &oldTls,
         {1448, 1000, 0, false, false}, "TLS 握手失败：", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.question);
        TSlowRelay relay(c.server->Port(), c.relay);
        ASSERT_TRUE(relay.Started());
        TBaseSocket socket;
        socket.Timeout = c.timeoutMs;
        socket.SetHost("127.0.0.1");
        socket.SetPort(static_cast<std::uint16_t>(relay.Port()));
        socket.UseTls = true;
        socket.TlsHost = "localhost";
        EXPECT_FALSE(socket.Connect());
        EXPECT_EQ(socket.TlsError.rfind(c.prefix, 0), 0u) << socket.TlsError;
        EXPECT_EQ(relay.Dropped(), c.relay.DropFirst);
        // The front drops only the first connection: asking again reaches the server.
        EXPECT_EQ(socket.Connect(), c.secondConnects) << socket.TlsError;
    }
}

// ---- proxies that want a login ----

class ProxyLogin : public ::testing::Test {
protected:
    static constexpr const char* kUser = "proxy-user";
    static constexpr const char* kPassword = "proxy-s3cret";

    void SetUp() override
    {
        ASSERT_TRUE(m_squid.Started());
        ASSERT_TRUE(m_plain.Started());
        ASSERT_TRUE(m_secure.Started());
        ASSERT_TRUE(m_ftp.Ok()) << m_ftp.Error();
        m_data = PatternBytes(700'000, 8);
        ASSERT_TRUE(m_plain.PutFile("f.bin", m_data));
        ASSERT_TRUE(m_secure.PutFile("f.bin", m_data));
        ASSERT_TRUE(m_ftp.PutFile("pub/f.bin", m_data));
    }

    // The three addresses of the same file.
    std::vector<std::string> Urls() const
    {
        return {m_plain.Url("/f.bin"), m_secure.Url("/f.bin"), m_ftp.UserUrl("pub/f.bin")};
    }

    // A connection through the proxy with `password`; FTP in mode 5.
    std::unique_ptr<TDownSocket> Through(const std::string& url, const std::string& password,
                                         std::string& log) const
    {
        std::unique_ptr<TDownSocket> socket;
        if (url.rfind("ftp:", 0) == 0) {
            socket = std::make_unique<TFtpSocket>();
            socket->ProxyMode = 5;
        } else {
            socket = std::make_unique<THttpSocket>();
        }
        socket->Timeout = 10'000;
        socket->SetOnLog([&log](TDownSocket*, const std::string& text) { log += text + "\n"; });
        socket->SetURL(url);
        if (url.rfind("ftp:", 0) == 0) {
            socket->SetUserName(TFtpServer::UserName());
            socket->SetPassword(TFtpServer::Password());
        }
        socket->SetProxyHost(m_squid.Host());
        socket->SetProxyPort(static_cast<std::uint16_t>(m_squid.Port()));
        socket->SetProxyUserName(kUser);
        socket->SetProxyPassword(password);
        return socket;
    }

    TSquidServer m_squid{kUser, kPassword};
    TNginxServer m_plain;
    TNginxServer m_secure{GoodTls()};
    TFtpServer m_ftp;
    std::string m_data;
};

TEST_F(ProxyLogin, TheLoginTakesHttpHttpsAndFtpThroughSquid)
{
    for (const std::string& url : Urls()) {
        SCOPED_TRACE(url);
        for (const std::int64_t start : {std::int64_t{0}, std::int64_t{123'457}}) {
            std::string log;
            auto socket = Through(url, kPassword, log);
            socket->RangeStart = start;
            socket->RangeEnd = url.rfind("ftp:", 0) == 0 ? -1 : 699'999;
            ASSERT_TRUE(socket->ConnectServer()) << log << socket->TlsError;
            ASSERT_TRUE(socket->RequestData()) << log << m_squid.AccessLog();
            const std::string got = ReadAll(*socket);
            EXPECT_TRUE(got == m_data.substr(static_cast<size_t>(start)))
                << got.size() << " bytes differ from the file's rest";
            EXPECT_TRUE(socket->DataComplete());
            EXPECT_EQ(log.find(kPassword), std::string::npos) << "the login reached the log";
            EXPECT_EQ(socket->ProxyError, "");
        }
    }
    // FTP went through CONNECT for its control and its data connections.
    const std::string access = m_squid.AccessLog();
    EXPECT_NE(access.find("CONNECT 127.0.0.1:" + std::to_string(m_ftp.Port())), std::string::npos)
        << access;
    EXPECT_EQ(access.find("TCP_DENIED"), std::string::npos) << access;
}

TEST_F(ProxyLogin, AWrongPasswordFailsAtOnceWithTheProxysReason)
{
    for (const std::string& url : Urls()) {
        SCOPED_TRACE(url);
        std::string log;
        auto socket = Through(url, "wrong", log);
        const auto start = TClock::now();
        const bool connected = socket->ConnectServer();
        // Plain http asks the proxy with the request itself; https and FTP ask for a tunnel.
        const bool answered = connected && socket->RequestData();
        EXPECT_FALSE(answered);
        EXPECT_EQ(socket->GetReplyCode(), 407) << log;
        if (url.rfind("http:", 0) != 0) {
            EXPECT_EQ(socket->ProxyError.rfind("代理服务器要求登录：", 0), 0u) << socket->ProxyError;
        }
        // No waiting for a welcome or an answer that cannot come: the refusal is the answer.
        EXPECT_LT(TClock::now() - start, std::chrono::seconds(5));
        EXPECT_EQ(log.find("wrong"), std::string::npos) << "the login reached the log";
    }
}

}  // namespace
