/*
 * Builds a small certificate hierarchy by running the openssl command once per step, each run
 * bounded in time and checked for a zero exit status. The constructor makes the two self-signed
 * CAs first and then the three leaves, so each CA's key and certificate files exist before any
 * leaf step reads them. The free functions keep one instance for the whole process and register
 * its CA with TTlsSession only once.
 */
#include "tests/support/tls_certificates.h"

#include <chrono>
#include <csignal>
#include <thread>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "net/tls_session.h"
#include "tests/support/nginx_server.h"
#include "tests/support/server_process.h"

namespace {

const char kOpensslBinary[] = "/usr/bin/openssl";
constexpr int kCommandTimeoutMs = 20000;

}  // namespace

TTlsCertificates::TTlsCertificates()
{
    if (access(kOpensslBinary, X_OK) != 0) {
        ADD_FAILURE() << kOpensslBinary
                      << " is not installed; install with: apt-get install openssl"
                      << " (or bash scripts/install-deps.sh)";
        return;
    }
    std::string why;
    // The && chain stops at the first failed step, so `why` holds that step's reason; serials 2, 3
    // and 4 give each leaf its own serial number.
    m_made =
        MakeCa("ca", "/CN=QuillMoth Test CA", why) &&
        MakeCa("untrusted-ca", "/CN=QuillMoth Untrusted CA", why) &&
        MakeLeaf("server", "/CN=localhost", "DNS:localhost,IP:127.0.0.1,IP:::1", "ca", 2, why) &&
        MakeLeaf("other", "/CN=other.invalid", "DNS:other.invalid", "ca", 3, why) &&
        MakeLeaf("untrusted", "/CN=localhost", "DNS:localhost,IP:127.0.0.1,IP:::1", "untrusted-ca",
                 4, why);
    if (!m_made)
        ADD_FAILURE() << "cannot make the test certificates: " << why;
}

bool TTlsCertificates::Openssl(const std::vector<std::string>& args, std::string& why) const
{
    std::vector<std::string> argv{kOpensslBinary};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string log = m_dir.File("openssl.log");
    const pid_t pid = SpawnServerProcess(argv, log);
    if (pid <= 0) {
        why = "cannot start openssl";
        return false;
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kCommandTimeoutMs);
    int status = 0;
    // Polls without blocking every 5 ms, so the 20000 ms limit allows about 4000 checks before
    // openssl is killed.
    while (waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() >= deadline) {
            StopServerProcess(pid, SIGKILL, 0);
            why = "openssl " + args.front() + " did not finish";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A nonzero exit and a death by signal both count as failure, and the reason includes
    // openssl's log.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return true;
    why = "openssl " + args.front() + " failed: " + ReadFileBytes(log);
    return false;
}

bool TTlsCertificates::MakeCa(const std::string& name, const std::string& subject,
                              std::string& why) const
{
    // req -x509 marks the certificate as a CA (basicConstraints critical, CA:TRUE).
    return Openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", m_dir.File(name + ".key"), "-out",
                    m_dir.File(name + ".pem"), "-days", "2", "-subj", subject},
                   why);
}

bool TTlsCertificates::MakeLeaf(const std::string& name, const std::string& subject,
                                const std::string& altNames, const std::string& caName, int serial,
                                std::string& why) const
{
    const std::string extensions = m_dir.File(name + ".ext");
    // CA:FALSE and serverAuth mark the result as a server certificate that cannot sign others;
    // subjectAltName carries the names and addresses a client checks.
    if (!WriteFileBytes(extensions, "basicConstraints = CA:FALSE\n"
                                    "extendedKeyUsage = serverAuth\n"
                                    "subjectAltName = " +
                                        altNames + "\n")) {
        why = "cannot write " + extensions;
        return false;
    }
    const std::string request = m_dir.File(name + ".csr");
    // This takes two runs: the first makes the leaf key and a signing request, and the second
    // signs that request with the named CA's key and certificate, which MakeCa must already have
    // written.
    return Openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", m_dir.File(name + ".key"), "-out", request, "-subj",
                    subject},
                   why) &&
           Openssl({"x509", "-req", "-in", request, "-CA", m_dir.File(caName + ".pem"), "-CAkey",
                    m_dir.File(caName + ".key"), "-set_serial", std::to_string(serial), "-days",
                    "2", "-extfile", extensions, "-out", m_dir.File(name + ".pem")},
                   why);
}

const TTlsCertificates& TrustedTestCertificates()
{
    static TTlsCertificates certificates;
    // Function-local statics make the certificates once and run the trust step once per process,
    // however many callers there are.
    static const bool trusted = [] {
        std::string why;
        const bool ok =
            certificates.Made() && TTlsSession::AddTrustedCaFile(certificates.Ca(), &why);
        EXPECT_TRUE(ok) << why;
        return ok;
    }();
    // This is checked on every call, so each test that uses the certificates after a failed set-up
    // also fails.
    EXPECT_TRUE(trusted);
    return certificates;
}

TNginxTls TrustedNginxTls()
{
    return {TrustedTestCertificates().ServerCert(), TrustedTestCertificates().ServerKey()};
}
