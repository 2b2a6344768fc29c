#pragma once

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

// A throw-away PKI for HTTPS tests, made with the openssl command in a temporary folder
// (removed by the destructor); P-256 keys, valid from now for two days:
//   Ca()                       the CA the tests trust (TTlsSession::AddTrustedCaFile)
//   ServerCert()/ServerKey()   "localhost", DNS:localhost, IP:127.0.0.1, IP:::1, signed by Ca()
//   OtherCert()/OtherKey()     "other.invalid" only, signed by Ca()
//   UntrustedCa()              a second CA nobody trusts
//   UntrustedCert()/UntrustedKey()  "localhost" (same names as ServerCert) signed by UntrustedCa()
// A missing openssl binary or a failing command is a test failure (ADD_FAILURE with the
// install hint); Made() then returns false:
//     TTlsCertificates certs;
//     ASSERT_TRUE(certs.Made());
class TTlsCertificates {
public:
    TTlsCertificates();
    TTlsCertificates(const TTlsCertificates&) = delete;
    TTlsCertificates& operator=(const TTlsCertificates&) = delete;

    [[nodiscard]] bool Made() const { return m_made; }
    std::string Ca() const { return m_dir.File("ca.pem"); }
    std::string ServerCert() const { return m_dir.File("server.pem"); }
    std::string ServerKey() const { return m_dir.File("server.key"); }
    std::string OtherCert() const { return m_dir.File("other.pem"); }
    std::string OtherKey() const { return m_dir.File("other.key"); }
    std::string UntrustedCa() const { return m_dir.File("untrusted-ca.pem"); }
    std::string UntrustedCert() const { return m_dir.File("untrusted.pem"); }
    std::string UntrustedKey() const { return m_dir.File("untrusted.key"); }

private:
    // Runs openssl with `args` (output to a log in the folder), at most 20 s. False with `why`.
    bool Openssl(const std::vector<std::string>& args, std::string& why) const;
    bool MakeCa(const std::string& name, const std::string& subject, std::string& why) const;
    bool MakeLeaf(const std::string& name, const std::string& subject, const std::string& altNames,
                  const std::string& caName, int serial, std::string& why) const;

    TTempDir m_dir;
    bool m_made = false;
};

struct TNginxTls;

// One PKI for a whole test program, its CA trusted once for the process (TTlsSession); a
// failure to make or trust it is a test failure.
const TTlsCertificates& TrustedTestCertificates();
// The trusted server certificate and key of TrustedTestCertificates, for a TLS nginx.
TNginxTls TrustedNginxTls();
