// A throw-away certificate authority made in memory at run time: the emulator's server
// certificate and the client certificates tests log in with. Nothing is ever written to the
// repository; keys live only as long as the process.
#pragma once

#include <memory>
#include <string>

namespace vantrell::emulator {

struct IssuedCert {
  std::string cert_pem;
  std::string key_pem;  // PKCS#8 "PRIVATE KEY"
};

class CertificateAuthority {
 public:
  // Makes a new self-signed CA (EC P-256) named `cn`. Throws std::runtime_error when OpenSSL
  // fails (test infrastructure: a failure here is fatal for the test anyway).
  explicit CertificateAuthority(const std::string& cn);
  ~CertificateAuthority();
  CertificateAuthority(const CertificateAuthority&) = delete;
  CertificateAuthority& operator=(const CertificateAuthority&) = delete;

  const std::string& cert_pem() const { return cert_pem_; }
  // A server certificate for 127.0.0.1, ::1 and localhost (subjectAltName IP and DNS).
  IssuedCert IssueServer() const;
  // A client certificate (extendedKeyUsage clientAuth) with subject CN `cn` and, when not
  // empty, O `organization` (Kubernetes reads O as the user's group).
  IssuedCert IssueClient(const std::string& cn, const std::string& organization = "") const;

 private:
  struct Keys;
  std::unique_ptr<Keys> keys_;
  std::string cert_pem_;
};

}  // namespace vantrell::emulator
