// Whole downloads over what only a real link shows: https over a link that hands the server's
// bytes over one segment at a time, a front that drops the first connection during the TLS
// handshake, and an HTTP proxy that wants a login (squid) for http, https and FTP.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "engine/task_info.h"
#include "engine/task_runtime.h"
#include "net/tls_session.h"
#include "settings/config.h"
#include "tests/support/engine_run.h"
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

std::string RelayUrl(const TSlowRelay& relay, const std::string& path)
{
    return "https://127.0.0.1:" + std::to_string(relay.Port()) + path;
}

// Lines of the logs that tell of an error the engine counted and retried.
bool LogsShowARetry(const std::string& logs)
{
    return logs.find("重试") != std::string::npos;
}

class RealLink : public ::testing::Test {
protected:
    std::string File(const std::string& name) const { return m_dir.File(name); }

    TTempDir m_dir;
    TEngineSettings m_settings{m_dir.Path().string()};
};

TEST_F(RealLink, HttpsOverASegmentAtATimeLinkArrivesWholeWithoutARetry)
{
    TNginxServer nginx(GoodTls());
    ASSERT_TRUE(nginx.Started());
    const std::string data = nginx.PutPatternFile("big.bin", 6 * 1024 * 1024, 21);
    for (const int connections : {1, 4}) {
        SCOPED_TRACE(connections);
        TSlowRelay relay(nginx.Port());
        ASSERT_TRUE(relay.Started());
        TEngineRun run;
        const std::string target = File("big" + std::to_string(connections) + ".bin");
        TTaskInfo* task = run.Add({RelayUrl(relay, "/big.bin")}, connections, target);
        const auto start = TClock::now();
        ASSERT_TRUE(run.Run(task, 180));
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - start);
        // For the record only: speed is measured in bench/, never asserted here.
        std::printf("6 MiB over the relay with %d connection(s): %lld ms\n", connections,
                    static_cast<long long>(took.count()));
        EXPECT_EQ(task->Status.load(), TTaskStatus::Complete) << run.AllLogs();
        EXPECT_TRUE(ReadFileBytes(target) == data) << "the file differs from the source";
        EXPECT_FALSE(LogsShowARetry(run.AllLogs())) << run.AllLogs();
    }
}

TEST_F(RealLink, AHandshakeTheFrontDropsIsRetriedAnUntrustedCertificateIsNot)
{
    TNginxServer good(GoodTls());
    TNginxServer untrusted(
        TNginxTls{Certificates().UntrustedCert(), Certificates().UntrustedKey()});
    ASSERT_TRUE(good.Started());
    ASSERT_TRUE(untrusted.Started());
    const std::string data = good.PutPatternFile("f.bin", 500'000, 22);
    untrusted.PutPatternFile("f.bin", 500'000, 22);

    // The front takes the client's hello and drops the connection, once with a close and once
    // with a reset; the next connection goes through.
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "close");
        TSlowRelay relay(good.Port(), TSlowRelayOptions{1448, 1000, 1, true, reset});
        ASSERT_TRUE(relay.Started());
        TEngineRun run;
        const std::string target = File(reset ? "reset.bin" : "close.bin");
        TTaskInfo* task = run.Add({RelayUrl(relay, "/f.bin")}, 2, target);
        ASSERT_TRUE(run.Run(task));
        EXPECT_EQ(task->Status.load(), TTaskStatus::Complete) << run.AllLogs();
        EXPECT_TRUE(ReadFileBytes(target) == data);
        EXPECT_EQ(relay.Dropped(), 1);
        EXPECT_NE(run.AllLogs().find("TLS 连接中断："), std::string::npos) << run.AllLogs();
    }

    // A certificate nobody vouches for does not change by asking again.
    TSlowRelay relay(untrusted.Port());
    ASSERT_TRUE(relay.Started());
    TEngineRun run;
    TTaskInfo* task = run.Add({RelayUrl(relay, "/f.bin")}, 2, File("untrusted.bin"));
    ASSERT_TRUE(run.Run(task));
    EXPECT_EQ(task->Status.load(), TTaskStatus::Failed);
    const std::string reason = run.TaskReason();
    EXPECT_EQ(reason.rfind("证书验证失败：", 0), 0u) << reason;
    EXPECT_FALSE(LogsShowARetry(run.AllLogs())) << run.AllLogs();
    EXPECT_EQ(task->Received.load(), 0);
}

// ---- an HTTP proxy that wants a login ----

class RealLinkProxy : public RealLink {
protected:
    static constexpr const char* kUser = "proxy-user";
    static constexpr const char* kPassword = "proxy-s3cret";

    void SetUp() override
    {
        ASSERT_TRUE(m_squid.Started());
        ASSERT_TRUE(m_ftp.Ok()) << m_ftp.Error();
    }

    // The HTTP proxy is on with `password`; FTP goes through it (the FTP proxy type "through
    // the HTTP proxy"). The same login is given to both proxy settings, so the engine hands
    // it on whichever it reads for that type.
    void UseProxy(const std::string& password) const
    {
        Config.HttpCheck = true;
        Config.HttpHost = m_squid.Host();
        Config.HttpPort = m_squid.Port();
        Config.HttpUserName = kUser;
        Config.HttpPassword = password;
        Config.FtpCheck = true;
        Config.FtpProxyType = 4;
        Config.FtpHost = m_squid.Host();
        Config.FtpPort = m_squid.Port();
        // FTP through the HTTP proxy's tunnel uses the HTTP proxy's login; the FTP proxy's
        // own login fields stay empty to show it.
        Config.FtpUserName = "";
        Config.FtpPassword = "";
    }

    TSquidServer m_squid{kUser, kPassword};
    TFtpServer m_ftp;
};

TEST_F(RealLinkProxy, HttpHttpsAndFtpGoThroughSquidWithTheLogin)
{
    TNginxServer plain;
    TNginxServer secure(GoodTls());
    ASSERT_TRUE(plain.Started());
    ASSERT_TRUE(secure.Started());
    const std::string data = PatternBytes(1'500'000, 23);
    ASSERT_TRUE(plain.PutFile("f.bin", data));
    ASSERT_TRUE(secure.PutFile("f.bin", data));
    ASSERT_TRUE(m_ftp.PutFile("pub/f.bin", data));
    UseProxy(kPassword);
    const struct {
        std::string Url;
        const char* Name;
    } cases[] = {
        {plain.Url("/f.bin"), "http.bin"},
        {secure.Url("/f.bin"), "https.bin"},
        {m_ftp.UserUrl("pub/f.bin"), "ftp.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Url);
        TEngineRun run;
        TTaskInfo* task = run.Add({c.Url}, 3, File(c.Name));
        ASSERT_TRUE(run.Run(task));
        EXPECT_EQ(task->Status.load(), TTaskStatus::Complete) << run.AllLogs();
        EXPECT_TRUE(ReadFileBytes(File(c.Name)) == data) << "the file differs from the source";
        EXPECT_FALSE(LogsShowARetry(run.AllLogs())) << run.AllLogs();
        EXPECT_EQ(run.AllLogs().find(kPassword), std::string::npos) << "the login reached the log";
    }
    const std::string access = m_squid.AccessLog();
    EXPECT_NE(access.find("CONNECT 127.0.0.1:" + std::to_string(m_ftp.Port())), std::string::npos)
        << access;
    EXPECT_EQ(access.find("TCP_DENIED"), std::string::npos) << access;
}

TEST_F(RealLinkProxy, AWrongProxyPasswordFailsAtOnceWithTheProxysReason)
{
    TNginxServer secure(GoodTls());
    ASSERT_TRUE(secure.Started());
    ASSERT_TRUE(secure.PutFile("f.bin", PatternBytes(100'000, 24)));
    ASSERT_TRUE(m_ftp.PutFile("pub/f.bin", PatternBytes(100'000, 24)));
    UseProxy("wrong");
    for (const std::string& url : {m_ftp.UserUrl("pub/f.bin"), secure.Url("/f.bin")}) {
        SCOPED_TRACE(url);
        TEngineRun run;
        TTaskInfo* task = run.Add({url}, 2, File("refused.bin"));
        ASSERT_TRUE(run.Run(task));
        EXPECT_EQ(task->Status.load(), TTaskStatus::Failed);
        const std::string logs = run.AllLogs();
        // The proxy's answer ends the task: no waiting for a welcome, no retries.
        EXPECT_FALSE(LogsShowARetry(logs)) << logs;
        EXPECT_EQ(run.TaskReason().rfind("代理服务器要求登录：HTTP/1.1 407", 0), 0u) << logs;
        EXPECT_EQ(task->Received.load(), 0);
    }
}

}  // namespace
