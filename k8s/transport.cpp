#include "k8s/transport.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include <curl/curl.h>
#include <zlib.h>

#include "k8s/auth.h"
#include "support/base64.h"
#include "support/text.h"

namespace vantrell::k8s {

namespace {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Decodes a gzip-compressed body as it arrives (several members one after the other, as Go's
// reader takes them), handing out the decoded bytes in pieces of at most kOut.
class GzipDecoder {
 public:
  GzipDecoder() = default;
  ~GzipDecoder() {
    if (started_) inflateEnd(&zs_);
  }
  GzipDecoder(const GzipDecoder&) = delete;
  GzipDecoder& operator=(const GzipDecoder&) = delete;

  // Decodes `in`; `out` receives each decoded piece and returns false to stop. False on corrupt
  // data (error() says why) or when `out` stopped.
  template <class Out>
  bool Feed(std::string_view in, Out&& out) {
    if (!started_) {
      if (inflateInit2(&zs_, 16 + MAX_WBITS) != Z_OK) return Failed("cannot start decoding");
      started_ = true;
      buf_ = std::make_unique<unsigned char[]>(kOut);
    }
    zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs_.avail_in = static_cast<uInt>(in.size());
    for (;;) {
      if (ended_) {
        if (zs_.avail_in == 0) return true;
        // Another member follows the one that ended.
        if (inflateReset(&zs_) != Z_OK) return Failed("cannot start decoding");
        ended_ = false;
      }
      zs_.next_out = buf_.get();
      zs_.avail_out = kOut;
      const int rc = inflate(&zs_, Z_NO_FLUSH);
      const size_t produced = kOut - zs_.avail_out;
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return Failed(zs_.msg ? zs_.msg : "corrupt data");
      if (produced > 0 && !out(std::string_view(reinterpret_cast<const char*>(buf_.get()), produced))) return false;
      if (rc == Z_STREAM_END) {
        ended_ = true;
        continue;
      }
      // A full output buffer may have more behind it; otherwise all input has been taken.
      if (zs_.avail_out != 0 || rc == Z_BUF_ERROR) return true;
    }
  }

  // Whether the data so far ends at the end of a member (a whole compressed body).
  bool Complete() const { return !started_ || ended_; }
  const std::string& error() const { return error_; }

 private:
  static constexpr uInt kOut = 64 * 1024;
  bool Failed(std::string why) {
    error_ = std::move(why);
    return false;
  }

  z_stream zs_{};
  bool started_ = false;
  bool ended_ = false;
  std::unique_ptr<unsigned char[]> buf_;
  std::string error_;
};

struct PerformState {
  const BodySink* sink = nullptr;
  const OpenSink* on_open = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  CURL* curl = nullptr;
  HttpResponse* resp = nullptr;
  bool asked_gzip = false;
  // Of the header block being read (a new block starts at each status line).
  bool gzip = false;
  long long content_length = -1;
  // Set at the first body byte (the header block was read whole): where the body goes and how
  // it is decoded are known then.
  bool decided = false;
  bool streaming = false;  // the body goes to the sink
  GzipDecoder gunzip;
  bool stopped = false;  // the sink or the cancel flag stopped the transfer
  bool bad_encoding = false;
};

// Bodies of this size at most are reserved in full from their announced length; a larger
// announcement is not trusted for one allocation.
constexpr long long kMaxReserve = 1LL << 30;

bool Deliver(PerformState* st, std::string_view bytes) {
  if (!st->streaming) {
    st->resp->body.append(bytes);
    return true;
  }
  if (!(*st->sink)(bytes)) {
    st->stopped = true;
    return false;
  }
  return true;
}

size_t OnWrite(char* data, size_t size, size_t n, void* user) {
  auto* st = static_cast<PerformState*>(user);
  const size_t len = size * n;
  if (!st->decided) {
    st->decided = true;
    long code = 0;
    curl_easy_getinfo(st->curl, CURLINFO_RESPONSE_CODE, &code);
    st->streaming = st->sink != nullptr && code >= 200 && code < 300;
    if (!st->streaming && !st->gzip && st->content_length > 0 && st->content_length <= kMaxReserve) {
      try {
        st->resp->body.reserve(static_cast<size_t>(st->content_length) + Transport::kBodyPadding);
      } catch (const std::bad_alloc&) {
        // Received as it comes instead.
      }
    }
  }
  const std::string_view bytes(data, len);
  if (st->gzip) {
    if (!st->gunzip.Feed(bytes, [st](std::string_view piece) { return Deliver(st, piece); })) {
      if (!st->stopped) st->bad_encoding = true;
      return CURL_WRITEFUNC_ERROR;
    }
    return len;
  }
  return Deliver(st, bytes) ? len : CURL_WRITEFUNC_ERROR;
}

// The body of a request as libcurl reads it.
struct BodySource {
  std::string_view bytes;
  size_t sent = 0;          // handed to libcurl so far
  bool resendable = false;  // may go out a second time (a delete's options)
  bool resend_refused = false;
};

size_t OnRead(char* buf, size_t size, size_t n, void* user) {
  auto* b = static_cast<BodySource*>(user);
  const size_t len = std::min(size * n, b->bytes.size() - b->sent);
  std::memcpy(buf, b->bytes.data() + b->sent, len);
  b->sent += len;
  return len;
}

// libcurl rewinds a body it has sent when it sends the request again by itself, on a new
// connection, because the reused one died before any byte of the answer. The server may have
// applied a write by then: it goes out once, and the dead connection is an error like any other.
int OnSeek(void* user, curl_off_t offset, int origin) {
  auto* b = static_cast<BodySource*>(user);
  if (origin != SEEK_SET || offset != 0) return CURL_SEEKFUNC_CANTSEEK;
  if (b->sent > 0 && !b->resendable) {
    b->resend_refused = true;
    return CURL_SEEKFUNC_FAIL;
  }
  b->sent = 0;
  return CURL_SEEKFUNC_OK;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// The value of header `line` when its name is `name` (with the colon; names ignore case).
bool HeaderValue(std::string_view line, std::string_view name, std::string_view& value) {
  if (!support::HasPrefixFoldAscii(line, name)) return false;
  value = Trim(line.substr(name.size()));
  return true;
}

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* st = static_cast<PerformState*>(user);
  const size_t len = size * n;
  std::string_view line(data, len);
  if (line.rfind("HTTP/", 0) == 0) {
    st->gzip = false;
    st->content_length = -1;
  }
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
  std::string_view value;
  if (HeaderValue(line, "retry-after:", value)) {
    std::string v(value);
    char* end = nullptr;
    const long secs = std::strtol(v.c_str(), &end, 10);
    const bool digits = end != v.c_str() && end != nullptr;
    if (digits && *end == '\0') {
      st->resp->has_retry_after = true;
      st->resp->retry_after = secs > 0 ? secs : 0;
    }
  } else if (HeaderValue(line, "content-encoding:", value)) {
    // Only what was asked for is decoded; any other coding is passed on as it came.
    st->gzip = st->asked_gzip && support::EqualFoldAscii(value, "gzip");
  } else if (HeaderValue(line, "content-length:", value)) {
    long long n_bytes = 0;
    auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n_bytes);
    st->content_length = ec == std::errc() && ptr == value.data() + value.size() ? n_bytes : -1;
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

using ListPtr = std::unique_ptr<curl_slist, transport_detail::CurlListDeleter>;

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

}  // namespace

namespace transport_detail {
void CurlEasyDeleter::operator()(void* handle) const { curl_easy_cleanup(static_cast<CURL*>(handle)); }
void CurlListDeleter::operator()(curl_slist* list) const { curl_slist_free_all(list); }
}  // namespace transport_detail

namespace {

// Appends `line` to `list`; false when libcurl could not (out of memory), leaving `list` as it was.
bool AppendHeader(ListPtr& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (!grown) return false;
  (void)list.release();
  list.reset(grown);
  return true;
}

}  // namespace

std::string ServerURL::String() const { return scheme + "://" + host + ":" + port; }

Expected<std::unique_ptr<Transport>> Transport::New(const RestConfig& cfg) {
  GlobalInit();
  std::unique_ptr<Transport> t(new Transport());
  t->cfg_ = cfg;

  {
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    if (!u) return Fail("unable to parse the server URL: out of memory");
    const CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, cfg.Host.c_str(), 0);
    if (rc != CURLUE_OK) return Fail("host must be a URL or a host:port pair: " + std::string(curl_url_strerror(rc)));
    t->server_.scheme = UrlPart(u.get(), CURLUPART_SCHEME);
    t->server_.host = UrlPart(u.get(), CURLUPART_HOST);
    t->server_.port = UrlPart(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    t->server_.path = UrlPart(u.get(), CURLUPART_PATH);
  }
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

  t->curl_.reset(curl_easy_init());
  if (!t->curl_) return Fail("unable to create an HTTP client handle");
  CURL* c = t->curl_.get();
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
    if (!AppendHeader(t->connect_to_,
                      cfg.TLS.ServerName + ":" + t->server_.port + ":" + t->server_.host + ":" + t->server_.port)) {
      return Fail("unable to create an HTTP client handle");
    }
    curl_easy_setopt(c, CURLOPT_CONNECT_TO, t->connect_to_.get());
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
  CURL* c = curl_.get();
  if (cfg_.TLS.CertData.empty()) return;
  curl_blob cert{const_cast<char*>(cfg_.TLS.CertData.data()), cfg_.TLS.CertData.size(), CURL_BLOB_COPY};
  curl_blob key{const_cast<char*>(cfg_.TLS.KeyData.data()), cfg_.TLS.KeyData.size(), CURL_BLOB_COPY};
  curl_easy_setopt(c, CURLOPT_SSLCERT_BLOB, &cert);
  curl_easy_setopt(c, CURLOPT_SSLCERTTYPE, "PEM");
  curl_easy_setopt(c, CURLOPT_SSLKEY_BLOB, &key);
  curl_easy_setopt(c, CURLOPT_SSLKEYTYPE, "PEM");
}

void Transport::UpdateCredentials(const RestConfig& cfg) {
  std::lock_guard lock(mu_);
  cfg_.BearerToken = cfg.BearerToken;
  if (cfg.TLS.CertData != cfg_.TLS.CertData || cfg.TLS.KeyData != cfg_.TLS.KeyData) {
    cfg_.TLS.CertData = cfg.TLS.CertData;
    cfg_.TLS.KeyData = cfg.TLS.KeyData;
    SetClientCertificate();
    fresh_connection_ = true;
  }
}

Transport::~Transport() = default;

Expected<HttpResponse> Transport::Do(const HttpRequest& req) { return Perform(req, nullptr, nullptr, nullptr, true); }

Expected<HttpResponse> Transport::Receive(const HttpRequest& req, const BodySink& sink,
                                          const std::atomic<bool>* cancel) {
  return Perform(req, &sink, cancel, nullptr, true);
}

Expected<HttpResponse> Transport::Stream(const HttpRequest& req, const BodySink& sink, const std::atomic<bool>* cancel,
                                         const OpenSink* on_open) {
  return Perform(req, &sink, cancel, on_open, false);
}

Expected<HttpResponse> Transport::Perform(const HttpRequest& req, const BodySink* sink, const std::atomic<bool>* cancel,
                                          const OpenSink* on_open, bool idle_limit) {
  std::lock_guard lock(mu_);
  CURL* c = curl_.get();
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
  st.asked_gzip = !cfg_.DisableCompression;

  const std::string prefix = support::AsciiCapitalized(req.method) + " \"" + shown_url + "\": ";
  ListPtr headers;
  bool headers_ok = AppendHeader(headers, "Accept: " + (req.accept.empty() ? std::string("application/json, */*")
                                                                           : req.accept)) &&
                    AppendHeader(headers, "Expect:");
  if (st.asked_gzip) headers_ok = headers_ok && AppendHeader(headers, "Accept-Encoding: gzip");
  if (req.body) headers_ok = headers_ok && AppendHeader(headers, "Content-Type: " + req.content_type);
  std::string auth;
  if (!cfg_.BearerToken.empty()) {
    auth = "Authorization: Bearer " + cfg_.BearerToken;
  } else if (!cfg_.Username.empty() || !cfg_.Password.empty()) {
    auth = "Authorization: Basic " + support::Base64Encode(cfg_.Username + ":" + cfg_.Password);
  }
  if (!auth.empty()) headers_ok = headers_ok && AppendHeader(headers, auth);
  if (!headers_ok) {
    std::fill(auth.begin(), auth.end(), '\0');
    return Fail(prefix + "out of memory");
  }

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // GET and DELETE may be sent again; a POST, PUT or PATCH is sent at most once (OnSeek).
  BodySource body{.bytes = req.body ? std::string_view(*req.body) : std::string_view(),
                  .resendable = req.method == "GET" || req.method == "HEAD" || req.method == "DELETE"};
  if (req.body) {
    // Read through a callback, not given as fields, so that a resend must ask to rewind it.
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, OnRead);
    curl_easy_setopt(c, CURLOPT_READDATA, &body);
    curl_easy_setopt(c, CURLOPT_SEEKFUNCTION, OnSeek);
    curl_easy_setopt(c, CURLOPT_SEEKDATA, &body);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
  } else {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method == "GET" && !req.body ? nullptr : req.method.c_str());
  curl_easy_setopt(c, CURLOPT_NOBODY, 0L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_HTTP_CONTENT_DECODING, 0L);  // decoded here, as it arrives
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnWrite);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &st);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &st);
  if (!idle_limit) {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 0L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 0L);
  } else {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(cfg_.IdleTimeout.count()));
  }
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, cancel ? 0L : 1L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &st);
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, fresh_connection_ ? 1L : 0L);
  fresh_connection_ = false;

  const CURLcode rc = curl_easy_perform(c);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(c, CURLOPT_READDATA, nullptr);
  curl_easy_setopt(c, CURLOPT_SEEKDATA, nullptr);
  headers.reset();
  // The Authorization line lived in `auth` only; wipe it rather than leave it in freed memory.
  std::fill(auth.begin(), auth.end(), '\0');

  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &resp.status);
  char* ct = nullptr;
  if (curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &ct) == CURLE_OK && ct) resp.content_type = ct;

  if (st.stopped && (rc == CURLE_WRITE_ERROR || rc == CURLE_ABORTED_BY_CALLBACK)) return resp;
  if (st.bad_encoding) return Fail(prefix + "gzip: " + st.gunzip.error());
  if (body.resend_refused) {
    return Fail(prefix +
                "the connection was closed after the request was sent and before any answer; it is not sent "
                "again, as the server may have applied it");
  }
  if (rc == CURLE_OK) {
    // A compressed body that ends before its last member does is a cut answer, not a short one.
    if (!st.gunzip.Complete()) return Fail(prefix + "unexpected EOF");
    return resp;
  }
  // libcurl refuses a header line above its fixed limit as if memory had run out.
  if (rc == CURLE_OUT_OF_MEMORY && !st.decided) {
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
