// The local API server emulator: an HTTPS server on 127.0.0.1 that answers the Kubernetes API
// requests the tool, its tests, the demo and the benchmarks make, backed by an in-memory
// cluster. Used in-process through `Emulator`, or as the standalone program
// `vantrell-emulator` (main.cpp).
//
// What it serves:
//   - apiextensions.k8s.io v1beta1 and v1: customresourcedefinitions;
//   - korvane.io/v1: the nine custom resource kinds, each only while its CRD exists;
//   - rbac.authorization.k8s.io v1beta1 and v1: rolebindings, clusterrolebindings;
//   - the core group v1 (/api/v1): secrets, configmaps;
//   - the discovery documents kubectl reads (/version, /api, /apis, ...).
// Authentication by token, basic credentials or client certificate; RBAC authorization of
// service accounts when a policy is given (EnforceRbac).
// Every verb: get, list (label and field selectors, limit/continue; metadata-only lists for
// "Accept: application/json;as=PartialObjectMetadataList;g=meta.k8s.io;v=v1"), create, update, patch
// (JSON patch and merge patch), delete, deletecollection, watch (path and parameter forms).
// Errors are `Status` bodies byte for byte as a real server writes them.
//
// Thread safety: every public member function may be called from any thread while the
// server runs; the server answers on its own threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantrell::emulator {

// Objects keep their member order (a real server's output order matters to byte comparisons).
using Json = nlohmann::ordered_json;

struct EmulatorOptions {
  int port = 0;               // 0: a free port chosen by the system
  bool serve_v1beta1 = true;  // false: the two v1beta1 group versions are not served (1.22+)
  bool install_korvane_crds = false;  // start with the nine korvane.io CRDs present
  bool access_log = false;  // one line per request on stderr: method, path, status, identity
  // > 0: an answer body of at least this many bytes goes out gzip-compressed to a client that
  // accepts gzip, as an API server compresses large answers; 0: answers are never compressed.
  size_t gzip_from_bytes = 0;
};

// A client certificate issued by the emulator's CA.
struct ClientCert {
  std::string cert_pem;
  std::string key_pem;
};

// The credential a kubeconfig written by `WriteKubeconfig` carries.
enum class Credential {
  kToken,            // users[].user.token
  kTokenFile,        // users[].user.tokenFile (file written beside the kubeconfig)
  kClientCertFiles,  // client-certificate / client-key (files written beside the kubeconfig)
  kClientCertData,   // client-certificate-data / client-key-data
  kBasic,            // username / password
  kNone,             // an empty user: requests go unauthenticated
};

struct KubeconfigOptions {
  Credential credential = Credential::kToken;
  std::string token;         // kToken/kTokenFile; empty: the emulator's default token
  std::string cert_cn = "vantrell-test";  // kClientCert*: the CN of the issued certificate
  std::string username = "basic-user";    // kBasic (registered with AddBasicUser)
  std::string password = "basic-password";
  bool ca_data = false;                   // certificate-authority-data instead of a CA file
  bool insecure_skip_tls_verify = false;  // no CA at all, insecure-skip-tls-verify: true
  bool relative_paths = false;            // file references relative to the kubeconfig's dir
  std::string server;                     // empty: url()
  std::string context_namespace;          // contexts[].context.namespace when not empty
};

// One scripted fault: answers the next `count` requests that match `method` (empty: any) and
// the path (`path_regex` searched in the path when not empty, else `path_prefix`, empty: any),
// after letting the first `skip` of them through (skip = k with no method and path: the k-th
// request from now, counted from 0). Faults are consulted in the order they were added; the
// first matching one is used.
struct Fault {
  enum class Action {
    kStatus,     // a Status body with `code`, `reason`, `message` (and details, see below)
    kPlainText,  // `code` with `body` as text/plain
    kGarbled,    // 200 with `body` (not JSON) as application/json
    kStall,      // hold the request for `stall`, or until Stop(), then answer it normally
    kDrop,       // close the connection without answering
    // Answer normally, but the body as sent (compressed, when it is) is cut after `cut_after`
    // bytes: kCutBody announces the whole length and closes the connection after the cut;
    // kShortBody announces the cut length, a complete answer whose body just ends early.
    kCutBody,
    kShortBody,
    // Answer (apply) the request, then close the connection before any byte of the answer:
    // the client cannot tell whether its write was made.
    kApplyThenDrop,
    // Hold the request until the test releases it (Emulator::Release or DropHeld): before
    // anything is applied (kHold), or applied and before any byte of the answer (kHoldApplied).
    kHold,
    kHoldApplied,
  };
  enum class Details { kNone, kEmpty, kNamed };  // no details, "details":{}, name/group/kind

  std::string method;
  std::string path_prefix;
  std::string path_regex;
  int count = 1;
  int skip = 0;  // matching requests let through before the fault starts
  Action action = Action::kStatus;
  int code = 500;
  std::string reason;
  std::string message;
  Details details = Details::kNone;
  std::string details_name;  // kNamed: details.name; group and kind come from the path
  int retry_after_seconds = 0;  // > 0: a Retry-After header and details.retryAfterSeconds
  size_t header_bytes = 0;      // > 0: the answer also carries an X-Padding header this long
  std::string body;
  std::chrono::milliseconds stall{0};
  size_t cut_after = 0;  // kCutBody, kShortBody
  std::string content_encoding;  // kGarbled: sent as Content-Encoding (the body goes as it is)

  // Shorthands for the common cases.
  static Fault StatusAnswer(std::string method, std::string path_prefix, int code, std::string reason,
                            std::string message, int count = 1);
  static Fault PlainText(std::string method, std::string path_prefix, int code, std::string body, int count = 1);
  static Fault Garbled(std::string method, std::string path_prefix, int count = 1);
  static Fault Stall(std::string method, std::string path_prefix, std::chrono::milliseconds duration, int count = 1);
  static Fault Drop(std::string method, std::string path_prefix, int count = 1);
  static Fault CutBody(std::string method, std::string path_prefix, size_t cut_after, int count = 1);
  static Fault ShortBody(std::string method, std::string path_prefix, size_t cut_after, int count = 1);
  static Fault ApplyThenDrop(std::string method, std::string path_prefix, int count = 1);
  static Fault Hold(std::string method, std::string path_prefix, int count = 1);
  static Fault HoldApplied(std::string method, std::string path_prefix, int count = 1);
  // `fault` aimed at the k-th request from now (counted from 0), whatever it is.
  static Fault Nth(int k, Fault fault);
};

// A request a kHold or kHoldApplied fault is holding.
struct HeldRequest {
  uint64_t id = 0;  // for Release and DropHeld
  std::string method;
  std::string path;
  std::string identity;  // as in RecordedRequest
  bool applied = false;  // kHoldApplied: the server has made the change
};

// One request as it arrived, for assertions.
struct RecordedRequest {
  std::string method;
  std::string path;           // decoded path, without the query
  std::string query;          // raw query, without "?"; empty when none
  std::string content_type;
  std::string accept;
  std::string accept_encoding;
  std::string authorization;  // the header value as sent (tests assert on it)
  std::string user_agent;
  std::string body;
  std::string identity;  // user of the token or basic credentials, or the certificate's CN;
                         // empty when unauthenticated
  std::string auth_kind;  // "token", "basic", "certificate" or ""
  int status = 0;         // HTTP status answered; 0 while in flight or when dropped
  size_t answer_bytes = 0;  // the answer's body as sent (compressed when it was; 0 when streamed)
  bool dropped = false;
};

struct EmulatorCore;  // the server's inner state (server.h)

class Emulator {
 public:
  explicit Emulator(EmulatorOptions options = {});
  ~Emulator();  // stops the server
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  // Creates the CA and server certificate (once) and starts serving. False when the port
  // cannot be bound or TLS cannot be set up; the reason goes to stderr.
  bool Start();
  // Ends every watch and stall, closes the listener and joins the server threads. Idempotent.
  void Stop();

  int port() const;
  std::string url() const;     // "https://127.0.0.1:<port>"
  std::string ca_pem() const;  // the CA certificate, PEM
  std::string ca_file() const;  // a file holding ca_pem(), in a private temp dir

  // Authentication. A default token for user "admin" exists from the start.
  std::string default_token() const;
  void AddToken(const std::string& token, const std::string& user);
  void AddBasicUser(const std::string& username, const std::string& password);
  ClientCert IssueClientCert(const std::string& cn);  // signed by the emulator's CA
  // A certificate for `cn` signed by a different, unrelated CA (for refusal tests).
  ClientCert IssueForeignClientCert(const std::string& cn);
  // CA of a certificate that does not match the server's (for CA mismatch tests), PEM.
  std::string foreign_ca_pem();

  // Writes a kubeconfig (YAML) for the given credential, with the files it names beside it:
  // "ca.crt", "<stem>.token", "<stem>.crt", "<stem>.key" (secrets mode 0600). Returns false
  // when a file cannot be written.
  bool WriteKubeconfig(const std::string& path, const KubeconfigOptions& options = {});

  // Authorization. Until this is called every authenticated request is allowed. From then on,
  // requests of service-account users ("system:serviceaccount:<ns>:<name>", e.g. a token
  // added with AddToken) are authorized as Kubernetes' RBAC does, against the ClusterRoles,
  // Roles, ClusterRoleBindings and RoleBindings given here (not against the bindings the
  // cluster stores): a refused request gets the API server's 403 Status, and a role-binding
  // create, update or patch is refused unless the caller may bind its role or holds all of
  // the role's rights. Other users stay unrestricted, like cluster administrators. `objects`
  // is one object, an array, or a List with "items"; each call adds to the policy (a role or
  // binding of the same kind and name replaces the earlier one). Returns an error text or "".
  std::string EnforceRbac(const Json& objects);

  void SetServeV1beta1(bool serve);
  // Adds the CustomResourceDefinitions of the nine korvane.io kinds (served from then on).
  void InstallKorvaneCrds();

  void AddFault(Fault fault);
  void ClearFaults();
  size_t PendingFaults() const;  // the total count not yet used up

  // TLS connections clients have opened since the start (each one a handshake).
  size_t Handshakes() const;

  // The requests held now, in arrival order.
  std::vector<HeldRequest> Held() const;
  // Waits until at least `count` requests are held, at most `timeout`; false when it passed.
  bool WaitForHeld(size_t count, std::chrono::milliseconds timeout) const;
  // A held request goes on: applied and answered (kHold), or answered (kHoldApplied).
  void Release(uint64_t id);
  // A held request's connection is closed: nothing applied (kHold), or the change made and
  // never answered (kHoldApplied). Held requests are dropped so when the emulator stops.
  void DropHeld(uint64_t id);

  std::vector<RecordedRequest> Requests() const;
  void ClearRequests();

  // Direct access to the in-memory cluster. Objects are routed by apiVersion and kind (the
  // kinds of the served resources, e.g. "RoleBinding", "Function", "CustomResourceDefinition").
  // Put creates or replaces, fills uid/creationTimestamp when missing, sets a new
  // resourceVersion and notifies watchers; it returns the stored object, or an error text.
  std::string Put(const Json& object, Json* stored = nullptr);
  // `group` is e.g. "korvane.io", "rbac.authorization.k8s.io", "apiextensions.k8s.io";
  // `resource` the plural ("functions"); `ns` empty for cluster-scoped resources.
  std::optional<Json> Get(const std::string& group, const std::string& resource, const std::string& ns,
                          const std::string& name) const;
  // Objects of one resource; `ns` empty: all namespaces. Sorted by namespace, then name.
  std::vector<Json> List(const std::string& group, const std::string& resource, const std::string& ns = "") const;
  bool Delete(const std::string& group, const std::string& resource, const std::string& ns, const std::string& name);

  // Whole-cluster state. LoadState accepts a bare array of objects, an object with "items"
  // (a v1 List, as DumpState writes), or {"<group>/<version>": {"<resource>": [objects]}}.
  // It adds to (or replaces objects in) the current state; returns an error text or "".
  std::string LoadState(const Json& state);
  std::string LoadStateFile(const std::string& path);
  Json DumpState() const;  // {"kind":"List","apiVersion":"v1","items":[...]}

 private:
  std::unique_ptr<EmulatorCore> impl_;
};

}  // namespace vantrell::emulator
