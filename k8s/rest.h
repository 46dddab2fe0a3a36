// The REST client of one group version: a request builder (verb, namespace, resource, name,
// query, body), sending over the client's transport, and the classification of error answers.
// A successful request yields the answer's body bytes; callers decode them with the JSON codec.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "k8s/config.h"
#include "k8s/transport.h"
#include "support/error.h"

namespace vantrell::k8s {

class RESTClient;

// Encodes a request body for the group version the request is finally sent to.
using BodyEncoder = std::function<std::string(const GroupVersion&)>;

// Receives each complete JSON value of a watch stream; returning false ends the watch.
using ValueSink = std::function<bool(std::string_view)>;

class Request {
 public:
  Request(RESTClient* client, std::string verb);

  // Path parts. The first invalid part is remembered and returned by Do/Watch without sending:
  // "resource name may not be empty", "invalid resource name %q: %v", "invalid namespace %q: %v",
  // "invalid resource %q: %v". An empty namespace means none (all namespaces for a list).
  Request& Namespace(const std::string& ns);
  Request& Resource(const std::string& resource);
  Request& Name(const std::string& name);
  // A segment placed right after the group version, e.g. "watch" for the path form of watches.
  Request& Prefix(const std::string& segment);

  // Adds a query parameter; a name given twice is sent twice, in the order given.
  Request& Param(const std::string& name, const std::string& value);

  // The body, sent with the client's content type unless SetContentType says otherwise.
  Request& Body(std::string bytes);
  // A body that names its own apiVersion: encoded again if the request moves to another version.
  Request& Body(BodyEncoder encode);
  Request& SetContentType(std::string content_type);
  // The Accept header, e.g. a metadata-only list ("application/json;as=PartialObjectMetadataList;
  // g=meta.k8s.io;v=v1,application/json"); by default JSON.
  Request& SetAccept(std::string accept);

  // The request's path and query as they would be sent now ("/apis/g/v/...?a=b").
  std::string URL() const;

  // Sends the request and returns the body of a 2xx answer, or the classified error. The body
  // has at least Transport::kBodyPadding bytes of spare capacity when its length was announced.
  Expected<std::string> Do();

  // Sends the request as Do does (the same request, idle limit, resends and version fallback) and hands
  // the body of a 2xx answer to `sink` as it arrives instead of keeping it. A non-2xx answer is
  // the classified error; a transfer cut short is the transport's error. When `sink` returns
  // false the transfer stops and Receive succeeds: the sink knows why it stopped; so it does when
  // `*cancel` becomes true (checked about once a second).
  Expected<void> Receive(const BodySink& sink, const std::atomic<bool>* cancel = nullptr);

  // Sends the request as a watch and hands each JSON value of the answer's body to `sink` as it
  // arrives. Returns when the server ends the stream, `sink` returns false or `*cancel` becomes
  // true. A non-2xx answer is the classified error. `on_open`, when given, is called once the
  // answer proved a 2xx, before any value reaches `sink`.
  Expected<void> Watch(const ValueSink& sink, const std::atomic<bool>* cancel = nullptr,
                       const OpenSink* on_open = nullptr);

 private:
  HttpRequest Build(const GroupVersion& gv) const;
  // Sends the request (with the client's resends and the version fallback) and returns the 2xx
  // answer or the classified error; with `sink`, a 2xx body goes to it instead of the answer.
  Expected<HttpResponse> Exchange(const BodySink* sink, const std::atomic<bool>* cancel);
  void SetError(std::string text);

  RESTClient* client_;
  std::string verb_;
  std::string namespace_, resource_, name_, prefix_;
  bool name_set_ = false;
  std::vector<std::pair<std::string, std::string>> params_;
  std::optional<std::string> body_;
  BodyEncoder encoder_;
  std::string content_type_;
  std::string accept_;
  std::optional<std::string> err_;
};

class RESTClient {
 public:
  // Builds a client from `cfg`, whose credentials are resolved (ResolveCredentials) and whose
  // content settings (APIPath, GroupVersionValue, ContentType) are filled in. The client owns a
  // transport of its own (one reused connection handle).
  static Expected<std::shared_ptr<RESTClient>> New(const RestConfig& cfg);

  // Like New, but sending over `transport`, which other clients may share (one connection and
  // TLS session to the server for all of them). `transport` must have been built from the
  // connection settings of `cfg` (server, TLS, credentials); only the content settings differ.
  static Expected<std::shared_ptr<RESTClient>> NewForConfigAndTransport(const RestConfig& cfg,
                                                                        std::shared_ptr<Transport> transport);

  Request Get() { return Verb("GET"); }
  Request Post() { return Verb("POST"); }
  Request Put() { return Verb("PUT"); }
  Request Delete() { return Verb("DELETE"); }
  // A PATCH whose body has the given patch content type ("application/json-patch+json").
  Request Patch(const std::string& patch_type) { return Verb("PATCH").SetContentType(patch_type); }
  Request Verb(const std::string& verb) { return Request(this, verb); }

  // Lets this client move to `version` of its group when its own version is not served: a
  // request answered 404 naming no object is sent once more to `version`, and from then on
  // every request of this group to this server, from any client of the process, goes there.
  void EnableServedVersionFallback(std::string version);

  // The group version requests go to now (the fallback's once the own one proved unserved).
  GroupVersion EffectiveGroupVersion() const;

  const RestConfig& Config() const { return cfg_; }
  Transport& TransportRef() { return *transport_; }

 private:
  friend class Request;
  RESTClient() = default;
  bool PreferredUnserved() const;
  void MarkPreferredUnserved();
  // Runs `perform` (one transfer of a request) with Kubernetes' client habits: an answer 429,
  // or 5xx with an integer Retry-After, is waited out and sent again (RestConfig::MaxRetries,
  // MaxRetryWait; the wait ends early when `*cancel` becomes true); after a 401 the credentials
  // of an exec plugin or token file are fetched anew once and, when they changed, the request
  // is sent once more. Returns the last answer.
  Expected<HttpResponse> Send(const std::function<Expected<HttpResponse>()>& perform,
                              const std::atomic<bool>* cancel = nullptr);

  RestConfig cfg_;
  std::shared_ptr<Transport> transport_;
  std::string fallback_version_;
};

// The error an answer that is not 2xx stands for: the Status it carries when it is a Status of
// status "Failure" (its message as the text), else a generic one by HTTP code with
// " (<verb> <resource>.<group>[ <name>])" appended, as Kubernetes clients word it.
Error ErrorFromResponse(const HttpResponse& resp, const std::string& verb, const std::string& group,
                        const std::string& resource, const std::string& name);

// Splits a stream of consecutive JSON objects or arrays (white space between them ignored) into
// single values. Feed bytes as they arrive; each complete value goes to the sink.
class JsonValueSplitter {
 public:
  // Returns false when the sink asked to stop or the data is not a sequence of JSON values
  // (then `error()` says so).
  bool Feed(std::string_view bytes, const ValueSink& sink);
  const std::string& error() const { return error_; }
  bool InsideValue() const { return depth_ > 0; }

 private:
  std::string buf_;
  int depth_ = 0;
  bool in_string_ = false;
  bool escape_ = false;
  std::string error_;
};

}  // namespace vantrell::k8s
