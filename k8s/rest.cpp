/*
 * Turns chained request settings into an HTTP exchange and sorts the answer into body bytes or a
 * classified error. The Request setters store parts and remember the first bad one; Do and Receive
 * go through Exchange, which builds the request for one group version, hands it to
 * RESTClient::Send and repeats it for the fallback version after a 404 that means the version is
 * not served. Watch has no such repeat and feeds its stream to JsonValueSplitter. Clients share
 * one process-wide set of unserved group versions behind a mutex, so what one client finds out
 * steers others that have a fallback.
 */
#include "k8s/rest.h"

#include <cctype>
#include <map>
#include <mutex>
#include <set>

#include "k8s/errors.h"
#include "support/text.h"

namespace vantrell::k8s {

namespace {

// Group versions that proved unserved, per server, for the whole process.
std::mutex g_unserved_mu;
// Built at first use. The reference leads to shared state, so callers hold g_unserved_mu for as
// long as they use it.
std::set<std::string>& Unserved() {
  static std::set<std::string> s;
  return s;
}

// An empty result means the segment is valid. The empty string passes too, which lets
// Namespace("") mean no namespace and makes Name test for emptiness itself. "a/%" yields two
// messages.
std::vector<std::string> PathSegmentErrors(const std::string& s) {
  if (s == ".") return {"may not be '.'"};
  if (s == "..") return {"may not be '..'"};
  std::vector<std::string> out;
  if (s.find('/') != std::string::npos) out.push_back("may not contain '/'");
  if (s.find('%') != std::string::npos) out.push_back("may not contain '%'");
  return out;
}

bool Unreserved(unsigned char c) { return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~'; }

// Escapes one path segment as Go's url.PathEscape does: besides the unreserved characters only
// "$&+:=@" stay.
std::string EscapeSegment(std::string_view s) {
  static const std::string kKeep = "$&+:=@";
  std::string out;
  // The unsigned type keeps bytes above 127 in the range isalnum accepts and prints them as two
  // hex digits: the UTF-8 bytes C3 A9 become "%C3%A9".
  for (unsigned char c : s) {
    if (Unreserved(c) || kKeep.find(static_cast<char>(c)) != std::string::npos) {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

// Go's query escaping: space as '+', everything but the unreserved characters as %XX.
std::string EscapeQuery(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (Unreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

// Appends the non-empty pieces between slashes, so leading, doubled and trailing slashes vanish:
// "/a//b/" adds "a" and "b", while "" and "/" add nothing.
void AppendSegments(std::vector<std::string>& out, std::string_view path) {
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) out.emplace_back(path.substr(i, j - i));
    i = j + 1;
  }
}

// rfind with position 0 can match only at the start, which makes this a prefix test; "Text/Plain;
// charset=utf-8" passes.
bool IsTextType(const std::string& content_type) { return support::AsciiLower(content_type).rfind("text/", 0) == 0; }

// 200 to 206, as Kubernetes' client has it: a multi-status (207) or a redirect, which is never
// followed, is an error like any other answer.
bool Succeeded(const HttpResponse& resp) { return resp.status >= 200 && resp.status <= 206; }

}  // namespace

// ---- Request -------------------------------------------------------------------------------

Request::Request(RESTClient* client, std::string verb) : client_(client), verb_(std::move(verb)) {
  content_type_ = client_->cfg_.ContentType.empty() ? "application/json" : client_->cfg_.ContentType;
}

// The first error wins. Setters go on storing values after it so that a call chain needs no
// checks; Exchange and Watch return it before anything is sent.
void Request::SetError(std::string text) {
  if (!err_) err_ = std::move(text);
}

Request& Request::Namespace(const std::string& ns) {
  if (auto msgs = PathSegmentErrors(ns); !msgs.empty())
    SetError("invalid namespace " + support::GoQuote(ns) + ": " + support::GoList(msgs));
  namespace_ = ns;
  return *this;
}

Request& Request::Resource(const std::string& resource) {
  if (auto msgs = PathSegmentErrors(resource); !msgs.empty()) {
    SetError("invalid resource " + support::GoQuote(resource) + ": " + support::GoList(msgs));
  }
  resource_ = resource;
  return *this;
}

Request& Request::Name(const std::string& name) {
  // Build leaves out an empty name, so without this error a request meant for one object, a DELETE
  // for instance, would address the whole collection.
  if (name.empty()) SetError("resource name may not be empty");
  if (auto msgs = PathSegmentErrors(name); !msgs.empty())
    SetError("invalid resource name " + support::GoQuote(name) + ": " + support::GoList(msgs));
  name_ = name;
  name_set_ = true;
  return *this;
}

// Stored without the segment check of the other path parts. It has to be a single segment, since
// Build would escape a slash in it as "%2F".
Request& Request::Prefix(const std::string& segment) {
  prefix_ = segment;
  return *this;
}

Request& Request::Param(const std::string& name, const std::string& value) {
  params_.emplace_back(name, value);
  return *this;
}

Request& Request::Body(std::string bytes) {
  body_ = std::move(bytes);
  // The two Body forms replace each other and the last call counts. Build looks at the encoder
  // first, so one left in place would hide these bytes.
  encoder_ = nullptr;
  return *this;
}

Request& Request::Body(BodyEncoder encode) {
  encoder_ = std::move(encode);
  body_.reset();
  return *this;
}

Request& Request::SetContentType(std::string content_type) {
  content_type_ = std::move(content_type);
  return *this;
}

Request& Request::SetAccept(std::string accept) {
  accept_ = std::move(accept);
  return *this;
}

// Changes nothing in the request, so Exchange can call it again for another group version; both
// the path and an encoded body depend on `gv`.
HttpRequest Request::Build(const GroupVersion& gv) const {
  std::vector<std::string> segs;
  AppendSegments(segs, client_->transport_->Server().path);
  AppendSegments(segs, client_->cfg_.APIPath);
  // Kubernetes' core group has an empty name and its paths carry no group segment, as in
  // "/api/v1/pods".
  if (!gv.Group.empty()) segs.push_back(gv.Group);
  if (!gv.Version.empty()) segs.push_back(gv.Version);
  if (!prefix_.empty()) segs.push_back(prefix_);
  if (!namespace_.empty()) {
    segs.push_back("namespaces");
    segs.push_back(namespace_);
  }
  if (!resource_.empty()) segs.push_back(support::AsciiLower(resource_));
  if (!name_.empty()) segs.push_back(name_);

  HttpRequest req;
  req.method = verb_;
  for (const auto& s : segs) {
    req.path += '/';
    // Escaping happens per segment, after the split, so the slashes that separate segments stay as
    // they are.
    req.path += EscapeSegment(s);
  }
  if (req.path.empty()) req.path = "/";
  // Sorted by name, the values of one name in the order they were added (a multimap inserts an
  // equal key after those present), as Go encodes url.Values.
  std::multimap<std::string_view, std::string_view> params;
  for (const auto& [k, v] : params_) params.emplace(k, v);
  // With b=2, a="x y" and b=1 added in that order, the query becomes "a=x+y&b=2&b=1".
  for (const auto& [k, v] : params) {
    if (!req.query.empty()) req.query += '&';
    req.query += EscapeQuery(k) + "=" + EscapeQuery(v);
  }
  if (encoder_) {
    req.body = encoder_(gv);
  } else if (body_) {
    req.body = *body_;
  }
  if (req.body) req.content_type = content_type_;
  req.accept = accept_;
  return req;
}

std::string Request::URL() const {
  HttpRequest r = Build(client_->EffectiveGroupVersion());
  return r.path + (r.query.empty() ? "" : "?" + r.query);
}

Expected<std::string> Request::Do() {
  auto resp = Exchange(nullptr, nullptr);
  if (!resp) return Fail(std::move(resp.error()));
  return std::move(resp->body);
}

Expected<void> Request::Receive(const BodySink& sink, const std::atomic<bool>* cancel) {
  auto resp = Exchange(&sink, cancel);
  if (!resp) return Fail(std::move(resp.error()));
  return {};
}

// Goes round at most twice, because the one `continue` requires attempt 0. Resends after a 429 or
// new credentials take place inside Send and do not count as attempts here.
Expected<HttpResponse> Request::Exchange(const BodySink* sink, const std::atomic<bool>* cancel) {
  if (err_) return Fail(*err_);
  const bool fallback_possible = !client_->fallback_version_.empty();
  // A local copy, because another client may mark the version unserved meanwhile; the tests below
  // must compare the version this request was really sent to. It is already the fallback's when
  // the mark was set earlier.
  GroupVersion gv = client_->EffectiveGroupVersion();
  for (int attempt = 0;; ++attempt) {
    const HttpRequest req = Build(gv);
    // Only a 2xx body reaches the sink, so every resend below is made before the sink saw a byte.
    auto resp = client_->Send(
        [&] { return sink ? client_->transport_->Receive(req, *sink, cancel) : client_->transport_->Do(req); }, cancel);
    if (!resp) return Fail(std::move(resp.error()));
    if (Succeeded(*resp)) return resp;
    Error e = ErrorFromResponse(*resp, verb_, gv.Group, resource_, name_);
    // A version that is not served answers 404 without naming the object: resend once to
    // the group's fallback version, which every later request then uses directly.
    if (attempt == 0 && fallback_possible && gv == client_->cfg_.GroupVersionValue && IsNotServed(e)) {
      // Must come before the next line: EffectiveGroupVersion gives the fallback version only once
      // the mark is set.
      client_->MarkPreferredUnserved();
      gv = client_->EffectiveGroupVersion();
      continue;
    }
    // The fallback version does not know the path either: nothing of this group is served at
    // this URL (a wrong server or path prefix). That is not the ordinary not-found of an
    // object, which callers take as "absent" and may count as success.
    if (fallback_possible && gv != client_->cfg_.GroupVersionValue && IsNotServed(e)) e.answer->reason.clear();
    return Fail(std::move(e));
  }
}

Expected<void> Request::Watch(const ValueSink& sink, const std::atomic<bool>* cancel, const OpenSink* on_open) {
  if (err_) return Fail(*err_);
  const GroupVersion gv = client_->EffectiveGroupVersion();
  JsonValueSplitter splitter;
  // Feed returns false both when the sink has had enough and when the data is malformed. The
  // splitter's error text tells them apart, and just the second case makes the watch fail.
  bool bad_data = false;
  const HttpRequest req = Build(gv);
  const BodySink feed = [&](std::string_view bytes) {
    if (splitter.Feed(bytes, sink)) return true;
    bad_data = !splitter.error().empty();
    return false;
  };
  // Only a 2xx answer's body reaches the splitter, so an answer that is sent again fed it nothing.
  auto resp = client_->Send([&] { return client_->transport_->Stream(req, feed, cancel, on_open); }, cancel);
  if (!resp) return Fail(std::move(resp.error()));
  if (!Succeeded(*resp)) return Fail(ErrorFromResponse(*resp, verb_, gv.Group, resource_, name_));
  if (bad_data) return Fail(std::move(splitter.error()));
  return {};
}

// ---- RESTClient ----------------------------------------------------------------------------

Expected<std::shared_ptr<RESTClient>> RESTClient::New(const RestConfig& cfg) {
  // Tested here as well as in NewForConfigAndTransport, so that an incomplete config fails before
  // a transport is built.
  if (cfg.GroupVersionValue.Version.empty()) return Fail("GroupVersion is required when initializing a RESTClient");
  auto transport = Transport::New(cfg);
  if (!transport) return Fail(std::move(transport.error()));
  return NewForConfigAndTransport(cfg, std::move(*transport));
}

Expected<std::shared_ptr<RESTClient>> RESTClient::NewForConfigAndTransport(const RestConfig& cfg,
                                                                           std::shared_ptr<Transport> transport) {
  if (cfg.GroupVersionValue.Version.empty()) return Fail("GroupVersion is required when initializing a RESTClient");
  if (!transport) return Fail("a transport is required when initializing a RESTClient");
  // The constructor is private, which rules out std::make_shared; this member function may call it
  // directly.
  std::shared_ptr<RESTClient> c(new RESTClient());
  c->cfg_ = cfg;
  c->transport_ = std::move(transport);
  return c;
}

// Stored without a lock, while requests read it, so it has to be set before other threads use the
// client. An empty version turns the fallback off.
void RESTClient::EnableServedVersionFallback(std::string version) { fallback_version_ = std::move(version); }

// Server, path prefix and group version together, so a version missing behind one prefix says
// nothing about the same version behind another.
static std::string UnservedKey(const Transport& t, const GroupVersion& gv) {
  return t.Server().String() + t.Server().path + "|" + gv.String();
}

bool RESTClient::PreferredUnserved() const {
  std::lock_guard lock(g_unserved_mu);
  return Unserved().contains(UnservedKey(*transport_, cfg_.GroupVersionValue));
}

void RESTClient::MarkPreferredUnserved() {
  std::lock_guard lock(g_unserved_mu);
  Unserved().insert(UnservedKey(*transport_, cfg_.GroupVersionValue));
}

// A client without a fallback stays with its own version even when another client has marked it
// unserved, and does not take the lock.
GroupVersion RESTClient::EffectiveGroupVersion() const {
  if (!fallback_version_.empty() && PreferredUnserved()) return {cfg_.GroupVersionValue.Group, fallback_version_};
  return cfg_.GroupVersionValue;
}

// ---- errors --------------------------------------------------------------------------------

Error ErrorFromResponse(const HttpResponse& resp, const std::string& verb, const std::string& group,
                        const std::string& resource, const std::string& name) {
  const int code = static_cast<int>(resp.status);
  if (!resp.body.empty()) {
    // A body that decodes as a failure Status speaks for itself; any other body, or one that
    // is not a Status, leaves the answer to its code.
    auto status = support::DecodeJson<Status>(resp.body);
    // All three tests are needed: JSON of another kind may decode into a Status too, and a Status
    // that reports no failure does not explain an error answer.
    if (status && status->TypeMeta.Kind == "Status" && status->Status == StatusFailure) {
      ServerAnswer answer{.code = code, .reason = std::move(status->Reason), .from_status = true};
      if (status->Details) {
        answer.details = ServerAnswer::Details{.name = std::move(status->Details->Name),
                                               .group = std::move(status->Details->Group),
                                               .kind = std::move(status->Details->Kind),
                                               .retry_after_seconds = status->Details->RetryAfterSeconds};
      }
      return Error(std::move(status->Message), std::move(answer));
    }
  }

  std::string server_message = "unknown";
  // Takes at most the first 2048 bytes, so a long error page does not flood the message. A blank
  // text body leaves this empty rather than "unknown", hence the double test at 406.
  if (IsTextType(resp.content_type)) server_message = support::TrimSpace(std::string_view(resp.body).substr(0, 2048));
  std::string reason;
  std::string message = "the server responded with the status code " + std::to_string(code) +
                        " but did not return more information";
  switch (code) {
    case 409:
      // A POST creates, so its conflict means that the object exists; for other verbs it is a
      // clash with the object's current state.
      reason = verb == "POST" ? "AlreadyExists" : "Conflict";
      message = "the server reported a conflict";
      break;
    case 404:
      reason = "NotFound";
      message = "the server could not find the requested resource";
      break;
    case 400:
      reason = "BadRequest";
      message = "the server rejected our request for an unknown reason";
      break;
    case 401:
      reason = "Unauthorized";
      message = "the server has asked for the client to provide credentials";
      break;
    case 403:
      reason = "Forbidden";
      message = server_message;
      break;
    case 406:
      reason = "NotAcceptable";
      message = server_message.empty() || server_message == "unknown"
                    ? "the server was unable to respond with a content type that the client supports"
                    : server_message;
      break;
    case 415:
      reason = "UnsupportedMediaType";
      message = server_message;
      break;
    case 405:
      reason = "MethodNotAllowed";
      message = "the server does not allow this method on the requested resource";
      break;
    case 422:
      reason = "Invalid";
      message = "the server rejected our request due to an error in our request";
      break;
    case 503:
      reason = "ServiceUnavailable";
      message = "the server is currently unable to handle the request";
      break;
    case 504:
      reason = "Timeout";
      message =
          "the server was unable to return a response in the time allotted, but may still be processing the request";
      break;
    case 429:
      reason = "TooManyRequests";
      message = "the server has received too many requests and has asked us to try again later";
      break;
    default:
      // Takes the server errors without a case of their own, such as 500 or 502. Other codes, 207
      // or 418 for instance, keep the general message and an empty reason.
      if (code >= 500) {
        reason = "InternalError";
        message = "an error on the server (" + support::GoQuote(server_message) +
                  ") has prevented the request from succeeding";
      }
  }
  // Tells which call failed: DELETE of "web" in deployments of group apps appends " (delete
  // deployments.apps web)". A decoded Status returned earlier and keeps its message unchanged.
  if (!resource.empty()) {
    const std::string qualified = group.empty() ? resource : resource + "." + group;
    message += " (" + support::AsciiLower(verb) + " " + qualified + (name.empty() ? "" : " " + name) + ")";
  }
  return Error(std::move(message), ServerAnswer{.code = code, .reason = std::move(reason)});
}

// ---- watch framing -------------------------------------------------------------------------

bool JsonValueSplitter::Feed(std::string_view bytes, const ValueSink& sink) {
  for (char ch : bytes) {
    if (depth_ == 0) {
      if (ch == ' ' || ch == '\n' || ch == '\r' || ch == '\t') continue;
      if (ch != '{' && ch != '[') {
        error_ = "the watch stream holds data that is not a JSON object";
        return false;
      }
    }
    buf_ += ch;
    // Brackets within strings must not count: in {"a":"}"} the first closing brace is text and the
    // second ends the value. An escaped quote does not end the string, whereas the quote after an
    // escaped backslash does.
    if (in_string_) {
      if (escape_) {
        escape_ = false;
      } else if (ch == '\\') {
        escape_ = true;
      } else if (ch == '"') {
        in_string_ = false;
      }
      continue;
    }
    if (ch == '"') {
      in_string_ = true;
    } else if (ch == '{' || ch == '[') {
      ++depth_;
    } else if (ch == '}' || ch == ']') {
      if (--depth_ == 0) {
        // The sink gets a view of buf_, which is cleared right after, so it must copy what it
        // wants to keep. When it returns false, the rest of `bytes` is dropped.
        const bool go_on = sink(buf_);
        buf_.clear();
        if (!go_on) return false;
      }
    }
  }
  return true;
}

}  // namespace vantrell::k8s
