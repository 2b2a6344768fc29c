// Downloads over HTTPS: whole files through several connections, certificates that fail their
// check with the reason, redirects between http and https (a login never leaves its origin), a
// proxy's CONNECT tunnel, and IPv6 loopback.
#include <gtest/gtest.h>

#include <string>

#include "engine/task_info.h"
#include "engine/task_runtime.h"
#include "net/tls_session.h"
#include "settings/config.h"
#include "tests/support/engine_run.h"
#include "tests/support/nginx_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tinyproxy_server.h"
#include "tests/support/tls_certificates.h"

namespace {

// One PKI for the test program: the CA is trusted once for the whole process.
const TTlsCertificates& Certificates()
{
    // Function-local statics make the PKI once per process, and the lambda runs only on the first
    // call, so the CA is added to the trust store a single time.
    static TTlsCertificates certificates;
    static const bool trusted = [] {
        std::string why;
        const bool ok = certificates.Made() &&
                        TTlsSession::AddTrustedCaFile(certificates.Ca(), &why);
        EXPECT_TRUE(ok) << why;
        return ok;
    }();
    // Checked on each call, so every test fails if trusting the CA failed, not only the first one
    // to ask.
    EXPECT_TRUE(trusted);
    return certificates;
}

class HttpsTest : public ::testing::Test {
protected:
    std::string File(const std::string& name) const { return m_dir.File(name); }

    TTempDir m_dir;
    // Declared after m_dir, so it is built once the temporary folder exists and takes its path.
    TEngineSettings m_settings{m_dir.Path().string()};
    TEngineRun m_run;
};

TEST_F(HttpsTest, FourConnectionsFetchAWholeFileOnIpv4AndIpv6)
{
    const TTlsCertificates& pki = Certificates();
    TNginxServer nginx(TNginxTls{pki.ServerCert(), pki.ServerKey()});
    ASSERT_TRUE(nginx.Started());
    // The server must also listen on [::1] for the second case.
    ASSERT_TRUE(nginx.ListensOnIpv6()) << "IPv6 loopback ([::1]) is needed for this test";
    // A 3,000,000-byte file; the bytes returned are what each download is compared against.
    const std::string data = nginx.PutPatternFile("big.bin", 3'000'000, 11);
    const std::string port = std::to_string(nginx.Port());
    // The same server reached by an IPv4 literal, a bracketed IPv6 literal and a host name, so
    // name lookup and literal addresses each go through the TLS path.
    const struct {
        std::string Url;
        const char* Name;
    } cases[] = {
        {"https://127.0.0.1:" + port + "/big.bin", "v4.bin"},
        {"https://[::1]:" + port + "/big.bin", "v6.bin"},
        {"https://localhost:" + port + "/big.bin", "name.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Url);
        // Four connections share each download.
        TTaskInfo* task = m_run.Add({c.Url}, 4, File(c.Name));
        ASSERT_TRUE(m_run.Run(task));
        EXPECT_EQ(task->Status.load(), TTaskStatus::Complete) << m_run.AllLogs();
        EXPECT_TRUE(ReadFileBytes(File(c.Name)) == data) << "the file differs from the source";
        // The task must be marked resumable after completing.
        EXPECT_EQ(task->Info->ResumeMode.load(), TResumeMode::Resumable);
    }
}

TEST_F(HttpsTest, ACertificateThatFailsItsCheckEndsTheTaskWithTheCause)
{
    const TTlsCertificates& pki = Certificates();
    TNginxServer untrusted(TNginxTls{pki.UntrustedCert(), pki.UntrustedKey()});
    // The two servers fail in different ways: one cert is not trusted, the other is for another
    // name.
    TNginxServer otherName(TNginxTls{pki.OtherCert(), pki.OtherKey()});
    ASSERT_TRUE(untrusted.Started());
    ASSERT_TRUE(otherName.Started());
    untrusted.PutPatternFile("f.bin", 10'000);
    otherName.PutPatternFile("f.bin", 10'000);
    const struct {
        std::string Url;
        const char* Cause;
    } cases[] = {
        {untrusted.Url("/f.bin"), "unable to get local issuer certificate"},
        {otherName.Url("/f.bin"), "mismatch"},
    };
    // Numbers the target file so each case writes its own file.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Url);
        const std::string target = File("refused" + std::to_string(n++) + ".bin");
        TTaskInfo* task = m_run.Add({c.Url}, 2, target);
        ASSERT_TRUE(m_run.Run(task));
        EXPECT_EQ(task->Status.load(), TTaskStatus::Failed);
        const std::string reason = m_run.TaskReason();
        // The reason starts with a fixed prefix, followed by the verification cause expected for
        // each case.
        EXPECT_EQ(reason.rfind("证书验证失败", 0), 0u) << reason;
        EXPECT_NE(reason.find(c.Cause), std::string::npos) << reason;
        // The check fails before any body bytes are counted.
        EXPECT_EQ(task->Received.load(), 0);
    }
}

TEST_F(HttpsTest, RedirectsGoBothWaysAndALoginStaysWithItsOrigin)
{
    const TTlsCertificates& pki = Certificates();
    // Under /auth/ this plain server asks for a basic login checked against the pw file.
    TNginxServer plain("location /auth/ { auth_basic \"x\"; auth_basic_user_file {prefix}/pw; }");
    ASSERT_TRUE(plain.Started());
    // Besides its own login area, the secure server sends /down and /down-open to the plain server
    // with a 302.
    TNginxServer secure(TNginxTls{pki.ServerCert(), pki.ServerKey()},
                        "location /auth/ { auth_basic \"x\"; auth_basic_user_file {prefix}/pw; }\n"
                        "location = /down { return 302 " + plain.Url("/auth/f.bin") + "; }\n"
                        "location = /down-open { return 302 " + plain.Url("/open/f.bin") + "; }");
    ASSERT_TRUE(secure.Started());
    const std::string data = secure.PutPatternFile("auth/f.bin", 200'000, 5);
    plain.PutPatternFile("auth/f.bin", 200'000, 5);
    plain.PutPatternFile("open/f.bin", 200'000, 5);
    ASSERT_TRUE(secure.WriteHtpasswd("pw", "jörg", "s3cret"));
    // Both servers accept the same login, so a failure on the plain server can only mean the login
    // was not sent there.
    ASSERT_TRUE(plain.WriteHtpasswd("pw", "jörg", "s3cret"));

    // http -> https: followed, and the https server gets the file's bytes to us.
    TNginxServer bouncer("location = /up { return 302 " + secure.Url("/open.bin") + "; }");
    ASSERT_TRUE(bouncer.Started());
    const std::string open = secure.PutPatternFile("open.bin", 150'000, 6);
    TTaskInfo* up = m_run.Add({bouncer.Url("/up")}, 3, File("up.bin"));
    ASSERT_TRUE(m_run.Run(up));
    EXPECT_EQ(up->Status.load(), TTaskStatus::Complete) << m_run.AllLogs();
    EXPECT_TRUE(ReadFileBytes(up->FileName.Get()) == open) << "named after the redirect's file";

    // https -> http: followed, but the login of the https address is not sent to the http one.
    TTaskInfo* down = m_run.Add({secure.Url("/down")}, 2, File("down.bin"));
    down->UserName.Set("jörg");
    down->Password.Set("s3cret");
    ASSERT_TRUE(m_run.Run(down));
    // The plain server asks for a login that the engine does not send, so the task fails.
    EXPECT_EQ(down->Status.load(), TTaskStatus::Failed) << "the http server asked for a login";
    EXPECT_EQ(m_run.TaskReason(), "登录失败");
    // The user name never appears in the plain server's access log.
    EXPECT_EQ(plain.AccessLog().find("jörg"), std::string::npos);

    TTaskInfo* downOpen = m_run.Add({secure.Url("/down-open")}, 2, File("down-open.bin"));
    ASSERT_TRUE(m_run.Run(downOpen));
    EXPECT_EQ(downOpen->Status.load(), TTaskStatus::Complete) << m_run.AllLogs();
    // The plain server's open/f.bin was written with the same size and pattern arguments as data,
    // so its bytes must match.
    EXPECT_TRUE(ReadFileBytes(downOpen->FileName.Get()) == data);

    // The login works where it belongs.
    TTaskInfo* same = m_run.Add({secure.Url("/auth/f.bin")}, 2, File("same.bin"));
    same->UserName.Set("jörg");
    same->Password.Set("s3cret");
    ASSERT_TRUE(m_run.Run(same));
    EXPECT_EQ(same->Status.load(), TTaskStatus::Complete) << m_run.AllLogs();
}

TEST_F(HttpsTest, AProxyTunnelCarriesTheTls)
{
    const TTlsCertificates& pki = Certificates();
    TNginxServer nginx(TNginxTls{pki.ServerCert(), pki.ServerKey()});
    ASSERT_TRUE(nginx.Started());
    TTinyproxyServer proxy;
    ASSERT_TRUE(proxy.Started());
    const std::string data = nginx.PutPatternFile("p.bin", 1'000'000, 9);
    // These Config settings send the engine's connections through the proxy.
    Config.HttpCheck = true;
    Config.HttpHost = proxy.Host();
    Config.HttpPort = proxy.Port();
    TTaskInfo* task = m_run.Add({nginx.Url("/p.bin")}, 3, File("p.bin"));
    ASSERT_TRUE(m_run.Run(task));
    EXPECT_EQ(task->Status.load(), TTaskStatus::Complete) << m_run.AllLogs();
    EXPECT_TRUE(ReadFileBytes(File("p.bin")) == data);
    // The engine's log records the CONNECT to the server's address and port, and the proxy's own
    // log confirms the tunnel was made.
    EXPECT_NE(m_run.AllLogs().find("CONNECT 127.0.0.1:" + std::to_string(nginx.Port())),
              std::string::npos);
    EXPECT_NE(proxy.Log().find("CONNECT"), std::string::npos) << proxy.Log();
}

} // namespace
