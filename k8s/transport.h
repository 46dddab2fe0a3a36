// HTTP(S) to one API server over one reused libcurl handle (keep-alive). A POST, PUT or PATCH
// is sent at most once: when a reused connection dies after it left and before any byte of the
// answer, libcurl's own resend is refused and the request fails (GET and DELETE may be sent
// again). TLS is verified
// against the configured CA (or the system store), with tls-server-name honoured; a server
// whose certificate does not verify never receives a request. Connect within 30 s, TCP
// keep-alive probes every 30 s, no overall limit, but a non-watch request whose connection
// stays silent for the configured idle time (60 s) fails. Answers are asked for gzip-compressed
// (unless the configuration disables it) and decoded as they arrive.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "k8s/config.h"
#include "support/error.h"

struct curl_slist;  // libcurl's header list

namespace vantrell::k8s {

struct HttpRequest {
  std::string method = "GET";  // upper case
  std::string path;            // absolute path, already escaped, e.g. "/apis/g/v/things"
  std::string query;           // encoded query without "?", may be empty
  std::optional<std::string> body;
  std::string content_type;  // sent with a body
  std::string accept;        // the Accept header; empty: "application/json, */*"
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

namespace transport_detail {
struct CurlEasyDeleter {
  void operator()(void* handle) const;  // curl_easy_cleanup
};
struct CurlListDeleter {
  void operator()(curl_slist* list) const;  // curl_slist_free_all
};
}  // namespace transport_detail

// The parts of the server URL.
struct ServerURL {
  std::string scheme;  // "https" or "http"
  std::string host;    // IPv6 addresses in brackets
  std::string port;    // always set (default port of the scheme when the URL has none)
  std::string path;    // the URL's own path ("" or "/prefix")
  std::string String() const;  // scheme://host:port
};

// One connection's worth of state: requests go out one at a time (a transport shared by several
// clients serialises them), so clients that share one share its connection and TLS session.
class Transport {
 public:
  // Builds the transport for `cfg`, whose credentials are already resolved. Fails on a bad
  // server URL, a client certificate that does not parse, or a CA without certificates.
  static Expected<std::unique_ptr<Transport>> New(const RestConfig& cfg);

  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Sends `req` and returns the whole answer, whatever its status. Fails only when no whole
  // answer arrived (connection, TLS, silence, a compressed body that is cut short or corrupt);
  // the text names the method and URL, never a credential. A body whose length the server
  // announces is received into storage reserved once, with room for a parser's padding after it.
  Expected<HttpResponse> Do(const HttpRequest& req);

  // Like Do (the same idle limit), with the body of a 2xx answer handed to `sink` as it arrives
  // instead of being kept (any other answer's body is kept in the response). When `sink`
  // returns false, or `*cancel` becomes true (checked about once a second, also while the
  // connection is silent), the transfer stops and the answer so far is returned without an error.
  Expected<HttpResponse> Receive(const HttpRequest& req, const BodySink& sink,
                                 const std::atomic<bool>* cancel = nullptr);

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

  // Room kept free after a received body, so that a parser needing padding reads it in place.
  static constexpr size_t kBodyPadding = 64;

 private:
  Transport() = default;
  void SetClientCertificate();
  Expected<HttpResponse> Perform(const HttpRequest& req, const BodySink* sink, const std::atomic<bool>* cancel,
                                 const OpenSink* on_open, bool idle_limit);

  RestConfig cfg_;
  ServerURL server_;
  std::string request_host_;  // host placed in request URLs (tls-server-name when set)
  std::mutex mu_;             // one request at a time on the one handle
  std::unique_ptr<void, transport_detail::CurlEasyDeleter> curl_;  // CURL*
  std::unique_ptr<curl_slist, transport_detail::CurlListDeleter> connect_to_;  // CURLOPT_CONNECT_TO
  bool fresh_connection_ = false;  // the next request opens a new connection
};

}  // namespace vantrell::k8s
