// The REST configuration: where the API server is and how to authenticate to it, loaded from
// one kubeconfig file or from the settings of the pod the program runs in. Credentials are
// kept in memory only; no text made from this record ever contains one.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/error.h"

namespace vantrell::k8s {

class Scheme;

// A group and a version; the core group has an empty group.
struct GroupVersion {
  std::string Group;
  std::string Version;

  // "group/version", or "version" for the core group.
  std::string String() const { return Group.empty() ? Version : Group + "/" + Version; }
  bool operator==(const GroupVersion&) const = default;
};

struct ExecEnvVar {
  std::string Name;
  std::string Value;
};

// The kubeconfig's `exec` entry: a credential plugin run as a program.
struct ExecConfig {
  std::string Command;  // a bare name is looked up in PATH; a relative path is already resolved
  std::vector<std::string> Args;
  std::vector<ExecEnvVar> Env;
  std::string APIVersion;  // client.authentication.k8s.io/v1beta1 or /v1
  std::string InstallHint;
  bool ProvideClusterInfo = false;
  std::string InteractiveMode;  // "", Never, IfAvailable, Always
};

// The kubeconfig's `auth-provider` entry.
struct AuthProviderConfig {
  std::string Name;
  std::map<std::string, std::string> Config;
};

struct TLSClientConfig {
  bool Insecure = false;     // insecure-skip-tls-verify: true
  std::string ServerName;    // tls-server-name
  std::string CAFile;        // certificate-authority (absolute), for messages
  std::string CAData;        // PEM bytes (from the data field or read from CAFile)
  std::string CertData;      // client certificate PEM
  std::string KeyData;       // client key PEM
};

// How request and answer bodies are encoded. The direct codec converts nothing between
// versions and applies no defaults; the registered kinds live in `scheme`.
struct Serializer {
  const Scheme* scheme = nullptr;
  bool direct = false;
};

struct RestConfig {
  // Server URL, e.g. "https://10.0.0.1:6443" or "https://host/prefix".
  std::string Host;

  // Content settings; empty until a client of one group version is configured.
  std::string APIPath;  // "/apis" or "/api"
  GroupVersion GroupVersionValue;
  std::string ContentType;
  Serializer NegotiatedSerializer;

  // Credentials. At most one of token, basic and client certificate comes from a kubeconfig;
  // an exec plugin or auth provider fills in a token or certificate when the client is built.
  std::string BearerToken;
  std::string BearerTokenFile;  // where the token was read from, for messages
  std::string Username;
  std::string Password;
  std::optional<ExecConfig> Exec;
  std::optional<AuthProviderConfig> AuthProvider;
  std::string AuthInfoName;  // the kubeconfig user's name, for messages
  // The token or certificate came from the exec plugin (set when credentials are resolved): a
  // 401 then runs the plugin again. A token read from BearerTokenFile is read again instead.
  bool ExecCredentials = false;

  TLSClientConfig TLS;
  std::string ProxyURL;  // proxy-url; empty means libcurl's defaults

  // Answers are asked for gzip-compressed (Accept-Encoding: gzip) unless this is set; a
  // compressed answer is decoded as it arrives.
  bool DisableCompression = false;

  // A non-watch request fails when its connection stays silent this long. Only tests
  // shorten it, through this record; nothing in the program's input sets it.
  std::chrono::seconds IdleTimeout{60};

  // An answer 429, or 5xx with an integer Retry-After header, is sent again after the seconds it
  // asks for (at most MaxRetryWait each time), up to MaxRetries times, as Kubernetes' own client
  // does. Only tests change them.
  int MaxRetries = 10;
  std::chrono::milliseconds MaxRetryWait{std::chrono::seconds(10)};
};

// Loads the kubeconfig file at `path` (one path, never split at ":") and returns the
// configuration of its current context. Relative file paths in it resolve against the file's
// directory. Errors: "stat <path>: no such file or directory", "error loading config file
// \"<path>\": <cause>", "invalid configuration: ...", and the read errors of referenced files.
Expected<RestConfig> LoadKubeconfig(const std::string& path);

// The same with the context `context` in place of the file's current context (the file's own
// when `context` is empty), as kubectl's --context does.
Expected<RestConfig> LoadKubeconfig(const std::string& path, const std::string& context);

// The files of a KUBECONFIG list merged as kubectl merges them: files that do not exist are
// passed over; the current context is the first file's that names one; each cluster, user and
// context is the first file's that defines its name; relative paths resolve against the file
// they are written in. Then as LoadKubeconfig, with `context` in place of the current one.
Expected<RestConfig> LoadKubeconfigs(const std::vector<std::string>& paths, const std::string& context);

// The configuration of the pod the program runs in: server from KUBERNETES_SERVICE_HOST and
// KUBERNETES_SERVICE_PORT, token and CA from the service-account directory.
Expected<RestConfig> InClusterConfig();

// KUBECONFIG when it is set and not empty, else the in-cluster configuration. No fallback
// between the two.
Expected<RestConfig> LoadFromEnvironment();

}  // namespace vantrell::k8s
