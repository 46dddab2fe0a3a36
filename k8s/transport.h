// HTTP(S) to one API server over one reused libcurl handle (keep-alive). TLS is verified
// against the configured CA (or the system store), with tls-server-name honoured; a server
// whose certificate does not verify never receives a request. Connect within 30 s, TCP
// keep-alive probes every 30 s, no overall limit, but a non-watch request whose connection
// stays silent for the configured idle time (60 s) fails.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "k8s/config.h"
#include "support/error.h"

namespace vantrell::k8s {

struct HttpRequest {
  std::string method = "GET";  // upper case
  std::string path;            // absolute path, already escaped, e.g. "/apis/g/v/things"
  std::string query;           // encoded query without "?", may be empty
  std::optional<std::string> body;
  std::string content_type;  // sent with a body
};

struct HttpResponse {
  long status = 0;
  std::string content_type;
  std::string body;
  long retry_after = 0;  // seconds from an integer Retry-After header, 0 when absent
  bool has_retry_after = false;  // the answer carried an integer Retry-After header (maybe 0)
};

// Receives the body bytes of a streamed answer as they arrive; returning false stops the stream.
using BodySink = std::function<bool(std::string_view)>;

// Told once that a streamed answer is a 2xx whose headers have all arrived (before any body byte).
using OpenSink = std::function<void()>;

// The parts of the server URL.
struct ServerURL {
  std::string scheme;  // "https" or "http"
  std::string host;    // IPv6 addresses in brackets
  std::string port;    // always set (default port of the scheme when the URL has none)
  std::string path;    // the URL's own path ("" or "/prefix")
  std::string String() const;  // scheme://host:port
};

class Transport {
 public:
  // Builds the transport for `cfg`, whose credentials are already resolved. Fails on a bad
  // server URL, a client certificate that does not parse, or a CA without certificates.
  static Expected<std::shared_ptr<Transport>> New(const RestConfig& cfg);

  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Sends `req` and returns the whole answer, whatever its status. Fails only when no answer
  // arrived (connection, TLS, silence); the text names the method and URL, never a credential.
  Expected<HttpResponse> Do(const HttpRequest& req);

  // Like Do, without the idle limit, and with the body of a 2xx answer handed to `sink` as it
  // arrives instead of being kept (any other answer's body is kept in the response). The
  // stream ends when the server closes it, when `sink` returns false or when `*cancel`
  // becomes true (checked about once a second); the last two are not errors. `on_open`, when
  // given, is called once the headers of a 2xx answer are in, so a caller can tell an open
  // stream that carries no data yet from one still waiting for its answer.
  Expected<HttpResponse> Stream(const HttpRequest& req, const BodySink& sink, const std::atomic<bool>* cancel = nullptr,
                                const OpenSink* on_open = nullptr);

  const ServerURL& Server() const { return server_; }

  // Takes the bearer token, client certificate and key of `cfg` for the requests that follow
  // (credentials fetched anew after a 401). A changed certificate is presented on a new
  // connection.
  void UpdateCredentials(const RestConfig& cfg);

 private:
  Transport() = default;
  void SetClientCertificate();
  Expected<HttpResponse> Perform(const HttpRequest& req, const BodySink* sink, const std::atomic<bool>* cancel,
                                 const OpenSink* on_open = nullptr);

  RestConfig cfg_;
  ServerURL server_;
  std::string request_host_;  // host placed in request URLs (tls-server-name when set)
  void* curl_ = nullptr;      // CURL*
  void* connect_to_ = nullptr;  // curl_slist* of CURLOPT_CONNECT_TO
  bool fresh_connection_ = false;  // the next request opens a new connection
};

}  // namespace vantrell::k8s
