#include "k8s/transport.h"

#include <cctype>
#include <cstdlib>
#include <mutex>

#include <curl/curl.h>

#include "k8s/auth.h"
#include "support/base64.h"

namespace vantrell::k8s {

namespace {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// "Get", "Post", ...: the method as Go's URL errors show it.
std::string MethodWord(const std::string& m) {
  std::string out;
  for (size_t i = 0; i < m.size(); ++i) {
    out += static_cast<char>(i == 0 ? std::toupper(static_cast<unsigned char>(m[i]))
                                    : std::tolower(static_cast<unsigned char>(m[i])));
  }
  return out;
}

struct PerformState {
  const BodySink* sink = nullptr;
  const OpenSink* on_open = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  CURL* curl = nullptr;
  HttpResponse* resp = nullptr;
  int streaming = -1;  // -1 unknown yet, 1 the body goes to the sink, 0 it is kept
  bool stopped = false;
  bool body_started = false;  // a body byte arrived: the header block was read whole
};

size_t OnWrite(char* data, size_t size, size_t n, void* user) {
  auto* st = static_cast<PerformState*>(user);
  const size_t len = size * n;
  st->body_started = true;
  if (st->sink == nullptr) {
    st->resp->body.append(data, len);
    return len;
  }
  if (st->streaming < 0) {
    long code = 0;
    curl_easy_getinfo(st->curl, CURLINFO_RESPONSE_CODE, &code);
    st->streaming = code >= 200 && code < 300 ? 1 : 0;
  }
  if (st->streaming == 0) {
    st->resp->body.append(data, len);
    return len;
  }
  if (!(*st->sink)(std::string_view(data, len))) {
    st->stopped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return len;
}

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* st = static_cast<PerformState*>(user);
  const size_t len = size * n;
  std::string_view line(data, len);
  if (st->on_open && (line == "\r\n" || line == "\n")) {
    // The blank line ends a header block; interim (1xx) blocks are followed by the real one.
    long code = 0;
    curl_easy_getinfo(st->curl, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 200 && code < 300) {
      const OpenSink* open = st->on_open;
      st->on_open = nullptr;
      (*open)();
    }
  }
  constexpr std::string_view kRetry = "retry-after:";
  if (line.size() > kRetry.size()) {
    std::string lower;
    for (size_t i = 0; i < kRetry.size(); ++i) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(line[i])));
    if (lower == kRetry) {
      std::string v(line.substr(kRetry.size()));
      char* end = nullptr;
      const long secs = std::strtol(v.c_str(), &end, 10);
      const bool digits = end != v.c_str() && end != nullptr;
      while (end && (*end == ' ' || *end == '\r' || *end == '\n')) ++end;
      if (digits && *end == '\0') {
        st->resp->has_retry_after = true;
        st->resp->retry_after = secs > 0 ? secs : 0;
      }
    }
  }
  return len;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* st = static_cast<PerformState*>(user);
  if (st->cancel && st->cancel->load()) {
    st->stopped = true;
    return 1;
  }
  return 0;
}

std::string UrlPart(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, flags) != CURLUE_OK || !out) return {};
  std::string s = out;
  curl_free(out);
  return s;
}

}  // namespace

std::string ServerURL::String() const { return scheme + "://" + host + ":" + port; }

Expected<std::shared_ptr<Transport>> Transport::New(const RestConfig& cfg) {
  GlobalInit();
  std::shared_ptr<Transport> t(new Transport());
  t->cfg_ = cfg;

  CURLU* u = curl_url();
  const CURLUcode rc = curl_url_set(u, CURLUPART_URL, cfg.Host.c_str(), 0);
  if (rc != CURLUE_OK) {
    curl_url_cleanup(u);
    return Fail("host must be a URL or a host:port pair: " + std::string(curl_url_strerror(rc)));
  }
  t->server_.scheme = UrlPart(u, CURLUPART_SCHEME);
  t->server_.host = UrlPart(u, CURLUPART_HOST);
  t->server_.port = UrlPart(u, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  t->server_.path = UrlPart(u, CURLUPART_PATH);
  curl_url_cleanup(u);
  if (t->server_.scheme != "https" && t->server_.scheme != "http") {
    return Fail("unsupported scheme in the server URL: " + t->server_.scheme);
  }
  if (t->server_.path == "/") t->server_.path.clear();
  t->request_host_ = cfg.TLS.ServerName.empty() ? t->server_.host : cfg.TLS.ServerName;

  if (!cfg.TLS.CAData.empty()) {
    if (auto ok = CheckCertificateAuthority(cfg.TLS.CAData); !ok) return Fail(std::move(ok.error()));
  }
  if (!cfg.TLS.CertData.empty() || !cfg.TLS.KeyData.empty()) {
    if (auto ok = CheckKeyPair(cfg.TLS.CertData, cfg.TLS.KeyData); !ok) return Fail(std::move(ok.error()));
  }
  if (!cfg.BearerToken.empty() && (!cfg.Username.empty() || !cfg.Password.empty())) {
    return Fail("username/password or bearer token may be set, but not both");
  }

  CURL* c = curl_easy_init();
  if (!c) return Fail("unable to create an HTTP client handle");
  t->curl_ = c;
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(c, CURLOPT_TCP_KEEPIDLE, 30L);
  curl_easy_setopt(c, CURLOPT_TCP_KEEPINTVL, 30L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "vantrell (linux)");
  if (!cfg.ProxyURL.empty()) curl_easy_setopt(c, CURLOPT_PROXY, cfg.ProxyURL.c_str());
  if (!cfg.TLS.ServerName.empty()) {
    // Ask for the certificate of tls-server-name while connecting to the configured address.
    curl_slist* connect_to = curl_slist_append(
        nullptr, (cfg.TLS.ServerName + ":" + t->server_.port + ":" + t->server_.host + ":" + t->server_.port).c_str());
    curl_easy_setopt(c, CURLOPT_CONNECT_TO, connect_to);
    t->connect_to_ = connect_to;
  }
  if (cfg.TLS.Insecure) {
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
  } else {
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!cfg.TLS.CAData.empty()) {
      // Only the configured authority is trusted, not the system store beside it.
      curl_blob ca{const_cast<char*>(cfg.TLS.CAData.data()), cfg.TLS.CAData.size(), CURL_BLOB_COPY};
      curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &ca);
      curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
      curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    }
  }
  t->SetClientCertificate();
  return t;
}

void Transport::SetClientCertificate() {
  CURL* c = static_cast<CURL*>(curl_);
  if (cfg_.TLS.CertData.empty()) return;
  curl_blob cert{const_cast<char*>(cfg_.TLS.CertData.data()), cfg_.TLS.CertData.size(), CURL_BLOB_COPY};
  curl_blob key{const_cast<char*>(cfg_.TLS.KeyData.data()), cfg_.TLS.KeyData.size(), CURL_BLOB_COPY};
  curl_easy_setopt(c, CURLOPT_SSLCERT_BLOB, &cert);
  curl_easy_setopt(c, CURLOPT_SSLCERTTYPE, "PEM");
  curl_easy_setopt(c, CURLOPT_SSLKEY_BLOB, &key);
  curl_easy_setopt(c, CURLOPT_SSLKEYTYPE, "PEM");
}

void Transport::UpdateCredentials(const RestConfig& cfg) {
  cfg_.BearerToken = cfg.BearerToken;
  if (cfg.TLS.CertData != cfg_.TLS.CertData || cfg.TLS.KeyData != cfg_.TLS.KeyData) {
    cfg_.TLS.CertData = cfg.TLS.CertData;
    cfg_.TLS.KeyData = cfg.TLS.KeyData;
    SetClientCertificate();
    fresh_connection_ = true;
  }
}

Transport::~Transport() {
  if (curl_) curl_easy_cleanup(static_cast<CURL*>(curl_));
  if (connect_to_) curl_slist_free_all(static_cast<curl_slist*>(connect_to_));
}

Expected<HttpResponse> Transport::Do(const HttpRequest& req) { return Perform(req, nullptr, nullptr); }

Expected<HttpResponse> Transport::Stream(const HttpRequest& req, const BodySink& sink, const std::atomic<bool>* cancel,
                                         const OpenSink* on_open) {
  return Perform(req, &sink, cancel, on_open);
}

Expected<HttpResponse> Transport::Perform(const HttpRequest& req, const BodySink* sink, const std::atomic<bool>* cancel,
                                          const OpenSink* on_open) {
  CURL* c = static_cast<CURL*>(curl_);
  const std::string tail = req.path + (req.query.empty() ? "" : "?" + req.query);
  const std::string url = server_.scheme + "://" + request_host_ + ":" + server_.port + tail;
  // Errors show the server as configured, as operators know it.
  const std::string shown_url = server_.String() + tail;

  HttpResponse resp;
  PerformState st;
  st.sink = sink;
  st.on_open = on_open;
  st.cancel = cancel;
  st.curl = c;
  st.resp = &resp;

  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Accept: application/json, */*");
  headers = curl_slist_append(headers, "Expect:");
  if (req.body) headers = curl_slist_append(headers, ("Content-Type: " + req.content_type).c_str());
  std::string auth;
  if (!cfg_.BearerToken.empty()) {
    auth = "Authorization: Bearer " + cfg_.BearerToken;
  } else if (!cfg_.Username.empty() || !cfg_.Password.empty()) {
    auth = "Authorization: Basic " + support::Base64Encode(cfg_.Username + ":" + cfg_.Password);
  }
  if (!auth.empty()) headers = curl_slist_append(headers, auth.c_str());

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  if (req.body) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body->data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
  } else {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method == "GET" && !req.body ? nullptr : req.method.c_str());
  curl_easy_setopt(c, CURLOPT_NOBODY, 0L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnWrite);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &st);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &st);
  if (sink) {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 0L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 0L);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, cancel ? 0L : 1L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &st);
  } else {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(cfg_.IdleTimeout.count()));
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 1L);
  }
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, fresh_connection_ ? 1L : 0L);
  fresh_connection_ = false;

  const CURLcode rc = curl_easy_perform(c);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, nullptr);
  curl_slist_free_all(headers);
  // The Authorization line lived in `auth` only; wipe it rather than leave it in freed memory.
  std::fill(auth.begin(), auth.end(), '\0');

  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &resp.status);
  char* ct = nullptr;
  if (curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &ct) == CURLE_OK && ct) resp.content_type = ct;

  if (rc == CURLE_OK || (st.stopped && (rc == CURLE_WRITE_ERROR || rc == CURLE_ABORTED_BY_CALLBACK))) return resp;
  const std::string prefix = MethodWord(req.method) + " \"" + shown_url + "\": ";
  // libcurl refuses a header line above its fixed limit as if memory had run out.
  if (rc == CURLE_OUT_OF_MEMORY && !st.body_started) {
    return Fail(prefix + "the server's answer has a header line longer than " +
                std::to_string(CURL_MAX_HTTP_HEADER / 1024) + " KiB, more than this client reads");
  }
  const std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  if (rc == CURLE_OPERATION_TIMEDOUT && detail.rfind("Operation too slow", 0) == 0) {
    return Fail(prefix + "the connection stayed silent for " + std::to_string(cfg_.IdleTimeout.count()) +
                " seconds; the API server did not answer in time");
  }
  return Fail(prefix + detail);
}

}  // namespace vantrell::k8s
