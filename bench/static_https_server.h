// A minimal HTTPS server on 127.0.0.1 that answers every GET with one fixed body, for
// measuring what fetching a list costs through the program's own transport. Its certificate is
// issued by a throw-away CA (tests/emulator/certs.h) whose PEM clients trust.
#pragma once

#include <httplib.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <string>
#include <thread>

#include "tests/emulator/certs.h"

namespace vantrell::bench {

class StaticHttpsServer {
 public:
  // Serves `body` (which must outlive the server) as application/json.
  explicit StaticHttpsServer(const std::string& body) : body_(body), ca_("vantrell-bench-ca") {}
  ~StaticHttpsServer() { Stop(); }
  StaticHttpsServer(const StaticHttpsServer&) = delete;
  StaticHttpsServer& operator=(const StaticHttpsServer&) = delete;

  // Binds a free port and starts answering; false when TLS or the listener cannot be set up.
  bool Start() {
    std::signal(SIGPIPE, SIG_IGN);  // a client that hangs up mid-answer must not end the run
    const emulator::IssuedCert cert = ca_.IssueServer();
    server_ = std::make_unique<httplib::SSLServer>([&cert](SSL_CTX& ctx) {
      BIO* cert_bio = BIO_new_mem_buf(cert.cert_pem.data(), static_cast<int>(cert.cert_pem.size()));
      BIO* key_bio = BIO_new_mem_buf(cert.key_pem.data(), static_cast<int>(cert.key_pem.size()));
      X509* x = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
      EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
      const bool ok = x && key && SSL_CTX_use_certificate(&ctx, x) == 1 && SSL_CTX_use_PrivateKey(&ctx, key) == 1;
      X509_free(x);
      EVP_PKEY_free(key);
      BIO_free(cert_bio);
      BIO_free(key_bio);
      return ok;
    });
    if (!server_->is_valid()) return false;
    server_->set_tcp_nodelay(true);
    server_->set_keep_alive_max_count(1000000);
    // The body goes out in 1 MiB writes straight from the caller's text, without a copy.
    server_->Get(".*", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(body_.size(), "application/json",
                               [this](size_t offset, size_t length, httplib::DataSink& sink) {
                                 const size_t n = std::min<size_t>(length, size_t{1} << 20);
                                 return sink.write(body_.data() + offset, n);
                               });
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) return false;
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // bind_to_any_port already listens: connections made before the loop runs wait in the backlog.
    return true;
  }

  void Stop() {
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
  }

  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_); }
  const std::string& ca_pem() const { return ca_.cert_pem(); }

 private:
  const std::string& body_;
  emulator::CertificateAuthority ca_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace vantrell::bench
