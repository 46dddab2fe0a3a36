#include "k8s/config.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <set>

#include <sys/stat.h>

#include <yaml-cpp/yaml.h>

#include "k8s/files.h"
#include "support/base64.h"
#include "support/text.h"

namespace vantrell::k8s {

namespace {

constexpr const char* kServiceAccountDir = "/var/run/secrets/kubernetes.io/serviceaccount";

// One "clusters" entry, with ca_file already resolved against the kubeconfig's directory and
// ca_data already decoded from Base64.
struct Cluster {
  std::string server;
  std::string tls_server_name;
  bool insecure = false;
  std::string ca_file;
  std::string ca_data;
  bool has_ca_data = false;
  std::string proxy_url;
  bool present = false;  // some key was set
};

// One "users" entry, with paths resolved and the *_data fields decoded. An optional stays empty
// when its key is absent or null, which Build takes as that method not being used.
struct User {
  std::string client_certificate, client_key, token, token_file, username, password;
  std::string client_certificate_data, client_key_data;
  bool has_cert_data = false, has_key_data = false;
  std::optional<AuthProviderConfig> auth_provider;
  std::optional<ExecConfig> exec;
};

// Holds names only; Build looks them up among the parsed clusters and users.
struct Context {
  std::string cluster, user;
};

// A failure while reading the file's content; becomes `error loading config file "<p>": <cause>`.
struct LoadError {
  std::string cause;
};

// The directory a kubeconfig's relative paths are taken from: that of the file, made absolute.
std::string ConfigDir(const std::string& path) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(path, ec);
  return (ec ? std::filesystem::path(path) : abs).parent_path().string();
}

std::string ParserErrorText(const YAML::ParserException& e) {
  return "yaml: line " + std::to_string(e.mark.line + 1) + ": " + e.msg;
}

// Absent and null both give an empty string, so callers cannot tell a missing key from an empty
// one. The !n test has to come first, because yaml-cpp throws when an undefined node is asked for
// its type. Unquoted numbers are scalars as well, so a token written as 123 arrives as "123".
std::string Scalar(const YAML::Node& map, const char* key) {
  const YAML::Node n = map[key];
  if (!n || n.IsNull()) return {};
  if (!n.IsScalar()) throw LoadError{std::string("field \"") + key + "\" must be a string"};
  return n.Scalar();
}

// Absent or null means false. The conversion is yaml-cpp's, which also takes words such as yes and
// off; any other text ends the load instead of counting as false.
bool Bool(const YAML::Node& map, const char* key) {
  const YAML::Node n = map[key];
  if (!n || n.IsNull()) return false;
  bool v = false;
  if (!n.IsScalar() || !YAML::convert<bool>::decode(n, v)) {
    throw LoadError{std::string("field \"") + key + "\" must be a boolean"};
  }
  return v;
}

std::vector<std::string> StringList(const YAML::Node& map, const char* key) {
  std::vector<std::string> out;
  const YAML::Node n = map[key];
  if (!n || n.IsNull()) return out;
  if (!n.IsSequence()) throw LoadError{std::string("field \"") + key + "\" must be a list"};
  for (const auto& item : n) {
    // A null item is not a scalar, so an empty "-" entry is refused rather than read as an empty
    // string.
    if (!item.IsScalar()) throw LoadError{std::string("field \"") + key + "\" must be a list of strings"};
    out.push_back(item.Scalar());
  }
  return out;
}

// Decodes a *-data field; a field that is present but bad ends the load.
std::string Data(const YAML::Node& map, const char* key, bool* present) {
  // An empty value counts as absent: present becomes false and Build then turns to the file path
  // beside it, if there is one.
  const std::string text = Scalar(map, key);
  *present = !text.empty();
  size_t bad = 0;
  auto decoded = support::Base64Decode(text, &bad);
  if (!decoded) throw LoadError{support::Base64ErrorText(bad)};
  return *decoded;
}

// The entries of a named list ("clusters", "users", "contexts") by name; names are unique.
std::map<std::string, YAML::Node> NamedList(const YAML::Node& root, const char* list, const char* member) {
  std::map<std::string, YAML::Node> out;
  const YAML::Node n = root[list];
  if (!n || n.IsNull()) return out;
  if (!n.IsSequence()) throw LoadError{std::string("field \"") + list + "\" must be a list"};
  for (const auto& entry : n) {
    if (!entry.IsMap()) throw LoadError{std::string("entries of \"") + list + "\" must be mappings"};
    const std::string name = Scalar(entry, "name");
    // A duplicate ends the load, so it never depends on file order which entry wins. A missing
    // name reads as empty, so two unnamed entries collide here too.
    if (out.contains(name)) throw LoadError{"duplicate name " + support::GoQuote(name) + " in " + list};
    YAML::Node body = entry[member];
    if (body && !body.IsNull() && !body.IsMap()) {
      throw LoadError{std::string("field \"") + member + "\" of " + support::GoQuote(name) + " must be a mapping"};
    }
    // An entry without a body becomes an empty mapping, which keeps its name known: a context can
    // refer to it and gets "no server" rather than "not found".
    out.emplace(name, body ? body : YAML::Node(YAML::NodeType::Map));
  }
  return out;
}

// Relative paths count from the kubeconfig's directory, not the working directory: "../pki/ca.crt"
// in /etc/kube gives /etc/pki/ca.crt. An empty path must stay empty, since Build reads that as not
// set. The normalizing is purely textual and follows no symbolic links.
std::string Resolve(const std::string& dir, const std::string& p) {
  if (p.empty() || p.front() == '/') return p;
  return (std::filesystem::path(dir) / p).lexically_normal().string();
}

Cluster ParseCluster(const YAML::Node& n, const std::string& dir) {
  Cluster c;
  if (!n || n.IsNull()) return c;
  // True for any key, even one not read here. Build uses it to tell an empty entry from one that
  // has settings but lacks a server.
  c.present = n.size() > 0;
  c.server = Scalar(n, "server");
  c.tls_server_name = Scalar(n, "tls-server-name");
  c.insecure = Bool(n, "insecure-skip-tls-verify");
  c.ca_file = Resolve(dir, Scalar(n, "certificate-authority"));
  c.ca_data = Data(n, "certificate-authority-data", &c.has_ca_data);
  c.proxy_url = Scalar(n, "proxy-url");
  return c;
}

// Checks only the shape of the fields. Whether they fit together, such as a certificate without a
// key, is left to Build, which does so for the selected user alone.
User ParseUser(const YAML::Node& n, const std::string& dir) {
  User u;
  if (!n || n.IsNull()) return u;
  u.client_certificate = Resolve(dir, Scalar(n, "client-certificate"));
  u.client_key = Resolve(dir, Scalar(n, "client-key"));
  u.client_certificate_data = Data(n, "client-certificate-data", &u.has_cert_data);
  u.client_key_data = Data(n, "client-key-data", &u.has_key_data);
  u.token = Scalar(n, "token");
  u.token_file = Resolve(dir, Scalar(n, "tokenFile"));
  u.username = Scalar(n, "username");
  u.password = Scalar(n, "password");
  if (const YAML::Node ap = n["auth-provider"]; ap && !ap.IsNull()) {
    if (!ap.IsMap()) throw LoadError{"field \"auth-provider\" must be a mapping"};
    AuthProviderConfig cfg;
    cfg.Name = Scalar(ap, "name");
    if (const YAML::Node conf = ap["config"]; conf && !conf.IsNull()) {
      if (!conf.IsMap()) throw LoadError{"field \"config\" of \"auth-provider\" must be a mapping"};
      for (const auto& kv : conf) {
        if (!kv.second.IsScalar() && !kv.second.IsNull()) {
          throw LoadError{"values of \"auth-provider\" config must be strings"};
        }
        // A null value is kept as an empty string, so its key still appears in Config.
        cfg.Config[kv.first.Scalar()] = kv.second.IsNull() ? std::string() : kv.second.Scalar();
      }
    }
    u.auth_provider = std::move(cfg);
  }
  if (const YAML::Node ex = n["exec"]; ex && !ex.IsNull()) {
    if (!ex.IsMap()) throw LoadError{"field \"exec\" must be a mapping"};
    ExecConfig e;
    e.Command = Scalar(ex, "command");
    // Only a command containing a slash is a path: "./bin/login" in /etc/kube becomes
    // /etc/kube/bin/login. A bare name stays as it is, to be looked up in PATH when the plugin is
    // run.
    if (e.Command.find('/') != std::string::npos) e.Command = Resolve(dir, e.Command);
    e.Args = StringList(ex, "args");
    if (const YAML::Node env = ex["env"]; env && !env.IsNull()) {
      if (!env.IsSequence()) throw LoadError{"field \"env\" of \"exec\" must be a list"};
      for (const auto& item : env) {
        if (!item.IsMap()) throw LoadError{"entries of \"env\" must be mappings"};
        // File order is kept. A missing name arrives here as an empty string, which Build reports
        // for the selected user.
        e.Env.push_back({Scalar(item, "name"), Scalar(item, "value")});
      }
    }
    e.APIVersion = Scalar(ex, "apiVersion");
    e.InstallHint = Scalar(ex, "installHint");
    e.ProvideClusterInfo = Bool(ex, "provideClusterInfo");
    e.InteractiveMode = Scalar(ex, "interactiveMode");
    u.exec = std::move(e);
  }
  return u;
}

// Joins the faults into one error, dropping repeated texts and keeping the order of first
// appearance. A single text stands bare; two give "invalid configuration: [a, b]". Callers pass at
// least one.
Error InvalidConfiguration(std::vector<std::string> errors) {
  std::vector<std::string> unique;
  for (auto& e : errors) {
    if (std::find(unique.begin(), unique.end(), e) == unique.end()) unique.push_back(std::move(e));
  }
  if (unique.size() == 1) return Error("invalid configuration: " + unique.front());
  std::string joined;
  for (size_t i = 0; i < unique.size(); ++i) {
    if (i > 0) joined += ", ";
    joined += unique[i];
  }
  return Error("invalid configuration: [" + joined + "]");
}

const char* kEmptyConfig = "no configuration has been provided, try setting KUBERNETES_MASTER environment variable";
// Serves as a marker too: when it is the only fault found, Build answers with kEmptyConfig in its
// place.
const char* kEmptyCluster = "cluster has no server defined";

// Reads a referenced file for validation; returns false with the Go-style error on failure.
bool ReadReferenced(const std::string& path, std::string* content, std::string* error) {
  FileRead r = ReadWholeFile(path);
  if (!r.ok) {
    *error = r.error;
    return false;
  }
  *content = std::move(r.content);
  return true;
}

Expected<RestConfig> Build(const std::string& path, const YAML::Node& root, const std::string& dir,
                           const std::string& context) {
  const std::string current = !context.empty() ? context
                              : root.IsMap()   ? Scalar(root, "current-context")
                                               : std::string();
  const auto clusters = root.IsMap() ? NamedList(root, "clusters", "cluster") : std::map<std::string, YAML::Node>{};
  const auto users = root.IsMap() ? NamedList(root, "users", "user") : std::map<std::string, YAML::Node>{};
  const auto contexts = root.IsMap() ? NamedList(root, "contexts", "context") : std::map<std::string, YAML::Node>{};

  // Parse every entry so that a bad data field anywhere in the file is reported, as a
  // whole-file decoder would.
  std::map<std::string, Cluster> cluster_map;
  std::map<std::string, User> user_map;
  std::map<std::string, Context> context_map;
  for (const auto& [name, node] : clusters) cluster_map.emplace(name, ParseCluster(node, dir));
  for (const auto& [name, node] : users) user_map.emplace(name, ParseUser(node, dir));
  for (const auto& [name, node] : contexts)
    context_map.emplace(name, Context{Scalar(node, "cluster"), Scalar(node, "user")});

  if (current.empty()) return Fail(InvalidConfiguration({kEmptyConfig}));
  std::vector<std::string> errors;
  const auto ctx_it = context_map.find(current);
  if (ctx_it == context_map.end()) {
    return Fail(InvalidConfiguration({"context was not found for specified context: " + current, kEmptyCluster}));
  }
  const Context& ctx = ctx_it->second;

  Cluster cluster;
  bool cluster_missing = false;
  if (!ctx.cluster.empty()) {
    if (auto it = cluster_map.find(ctx.cluster); it != cluster_map.end()) {
      cluster = it->second;
    } else {
      cluster_missing = true;
      errors.push_back("cluster " + support::GoQuote(ctx.cluster) + " was not found for context " +
                       support::GoQuote(current));
    }
  }
  User user;
  if (!ctx.user.empty()) {
    if (auto it = user_map.find(ctx.user); it != user_map.end()) {
      user = it->second;
    } else {
      errors.push_back("user " + support::GoQuote(ctx.user) + " was not found for context " +
                       support::GoQuote(current));
    }
  }
  const std::string& u = ctx.user;

  // The user's entry.
  std::vector<std::string> methods;
  if (!user.token.empty() || !user.token_file.empty()) methods.push_back("token");
  if (!user.username.empty() || !user.password.empty()) methods.push_back("basicAuth");
  std::string cert_pem, key_pem;
  if (!user.client_certificate.empty() || user.has_cert_data) {
    methods.push_back("clientCert");
    if (!user.client_certificate.empty() && user.has_cert_data) {
      errors.push_back("client-cert-data and client-cert are both specified for " + u +
                       ". client-cert-data will override.");
    }
    if (!user.client_key.empty() && user.has_key_data) {
      errors.push_back("client-key-data and client-key are both specified for " + u +
                       "; client-key-data will override");
    }
    if (user.client_key.empty() && !user.has_key_data) {
      errors.push_back("client-key-data or client-key must be specified for " + u +
                       " to use the clientCert authentication method.");
    }
    std::string err;
    if (user.has_cert_data) {
      cert_pem = user.client_certificate_data;
    } else if (!ReadReferenced(user.client_certificate, &cert_pem, &err)) {
      errors.push_back("unable to read client-cert " + user.client_certificate + " for " + u + " due to " + err);
    }
    if (user.has_key_data) {
      key_pem = user.client_key_data;
    } else if (!user.client_key.empty() && !ReadReferenced(user.client_key, &key_pem, &err)) {
      errors.push_back("unable to read client-key " + user.client_key + " for " + u + " due to " + err);
    }
  }
  if (user.exec) {
    if (user.exec->Command.empty())
      errors.push_back("command must be specified for " + u + " to use exec authentication plugin");
    if (user.exec->APIVersion.empty())
      errors.push_back("apiVersion must be specified for " + u + " to use exec authentication plugin");
    for (const auto& e : user.exec->Env) {
      if (e.Name.empty())
        errors.push_back("env variable name must be specified for " + u + " to use exec authentication plugin");
    }
    // Only the older plugin versions have a default mode (IfAvailable); a v1 plugin must say.
    if (user.exec->InteractiveMode.empty() && user.exec->APIVersion != "client.authentication.k8s.io/v1beta1" &&
        user.exec->APIVersion != "client.authentication.k8s.io/v1alpha1") {
      errors.push_back("interactiveMode must be specified for " + u + " to use exec authentication plugin");
    }
    if (user.auth_provider)
      errors.push_back("authProvider cannot be provided in combination with an exec plugin for " + u);
  }
  if (methods.size() > 1 && !user.auth_provider) {
    errors.push_back("more than one authentication method found for " + u + "; found " + support::GoList(methods) +
                     ", only one is allowed");
  }

  // The cluster's entry.
  std::string ca_pem;
  if (!cluster_missing) {
    if (!cluster.present && cluster.server.empty()) {
      errors.push_back(kEmptyCluster);
    } else {
      if (cluster.server.empty()) {
        errors.push_back(ctx.cluster.empty() ? std::string("default cluster has no server defined")
                                             : "no server found for cluster " + support::GoQuote(ctx.cluster));
      }
      if (cluster.has_ca_data && !cluster.ca_file.empty()) {
        errors.push_back("certificate-authority-data and certificate-authority are both specified for " + ctx.cluster +
                         ". certificate-authority-data will override.");
      }
      std::string err;
      if (cluster.has_ca_data) {
        ca_pem = cluster.ca_data;
      } else if (!cluster.ca_file.empty() && !ReadReferenced(cluster.ca_file, &ca_pem, &err)) {
        errors.push_back("unable to read certificate-authority " + cluster.ca_file + " for " + ctx.cluster +
                         " due to " + err);
      }
      if (!cluster.proxy_url.empty()) {
        const auto colon = cluster.proxy_url.find("://");
        const std::string scheme = colon == std::string::npos ? std::string() : cluster.proxy_url.substr(0, colon);
        if (scheme != "http" && scheme != "https" && scheme != "socks5") {
          errors.push_back("invalid 'proxy-url' " + support::GoQuote(cluster.proxy_url) + " for cluster " +
                           support::GoQuote(ctx.cluster) + ": unsupported scheme " + support::GoQuote(scheme) +
                           ", must be http, https, or socks5");
        }
      }
    }
  }
  if (errors.size() == 1 && errors.front() == kEmptyCluster) return Fail(InvalidConfiguration({kEmptyConfig}));
  if (!errors.empty()) return Fail(InvalidConfiguration(std::move(errors)));

  RestConfig cfg;
  cfg.Host = cluster.server;
  if (const auto q = cfg.Host.find_first_of("?#"); q != std::string::npos) cfg.Host.resize(q);
  cfg.ProxyURL = cluster.proxy_url;
  cfg.AuthInfoName = u;
  const bool has_scheme = cfg.Host.find("://") != std::string::npos;
  if (!has_scheme) {
    const bool tls = cluster.insecure || !ca_pem.empty() || !cert_pem.empty();
    cfg.Host = (tls ? "https://" : "http://") + cfg.Host;
  }
  // Credentials and TLS settings belong to a server reached over TLS only; a plain-HTTP
  // server never sees a token or password.
  const bool secure = has_scheme && cfg.Host.rfind("https://", 0) == 0;
  if (!secure) return cfg;

  cfg.TLS.Insecure = cluster.insecure;
  cfg.TLS.ServerName = cluster.tls_server_name;
  cfg.TLS.CAFile = cluster.has_ca_data ? std::string() : cluster.ca_file;
  cfg.TLS.CAData = ca_pem;
  if (cfg.TLS.Insecure && !cfg.TLS.CAData.empty()) {
    return Fail("specifying a root certificates file with the insecure flag is not allowed");
  }
  cfg.TLS.CertData = cert_pem;
  cfg.TLS.KeyData = key_pem;
  // A token file wins over a token beside it, as kubectl has it: the file is where a rotated
  // token appears.
  if (!user.token.empty() && user.token_file.empty()) {
    cfg.BearerToken = user.token;
  } else if (!user.token_file.empty()) {
    FileRead r = ReadWholeFile(user.token_file);
    if (!r.ok) return Fail(r.error);
    cfg.BearerToken = support::TrimSpace(r.content);
    cfg.BearerTokenFile = user.token_file;
    if (cfg.BearerToken.empty()) return Fail("read empty token from file " + support::GoQuote(user.token_file));
  }
  cfg.Username = user.username;
  cfg.Password = user.password;
  cfg.Exec = user.exec;
  cfg.AuthProvider = user.auth_provider;
  (void)path;
  return cfg;
}

}  // namespace

Expected<RestConfig> LoadKubeconfig(const std::string& path) { return LoadKubeconfig(path, std::string()); }

Expected<RestConfig> LoadKubeconfig(const std::string& path, const std::string& context) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return Fail(FileErrorText("stat", path, errno));
  FileRead file = ReadWholeFile(path);
  const std::string prefix = "error loading config file " + support::GoQuote(path) + ": ";
  if (!file.ok) return Fail(prefix + file.error);

  const std::string dir = ConfigDir(path);

  YAML::Node root;
  try {
    root = YAML::Load(file.content);
  } catch (const YAML::ParserException& e) {
    return Fail(prefix + ParserErrorText(e));
  } catch (const YAML::Exception& e) {
    return Fail(prefix + "yaml: " + e.msg);
  }
  if (root && !root.IsNull() && !root.IsMap()) return Fail(prefix + "the file's top level is not a mapping");
  try {
    return Build(path, root, dir, context);
  } catch (const LoadError& e) {
    return Fail(prefix + e.cause);
  } catch (const YAML::Exception& e) {
    return Fail(prefix + "yaml: " + e.msg);
  }
}

Expected<RestConfig> LoadKubeconfigs(const std::vector<std::string>& paths, const std::string& context) {
  YAML::Node merged(YAML::NodeType::Map);
  std::string first;  // the first file read, named in messages
  struct Member {
    const char* list;
    const char* inner;
    std::vector<const char*> paths;  // file references inside `inner`
  };
  const Member members[] = {{"clusters", "cluster", {"certificate-authority"}},
                            {"users", "user", {"client-certificate", "client-key", "tokenFile"}},
                            {"contexts", "context", {}}};
  std::set<std::string> seen[3];
  for (const std::string& path : paths) {
    struct stat st{};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) continue;  // as kubectl: a missing file adds nothing
    FileRead file = ReadWholeFile(path);
    const std::string prefix = "error loading config file " + support::GoQuote(path) + ": ";
    if (!file.ok) return Fail(prefix + file.error);
    if (first.empty()) first = path;
    const std::string dir = ConfigDir(path);
    try {
      const YAML::Node root = YAML::Load(file.content);
      if (!root || root.IsNull()) continue;
      if (!root.IsMap()) return Fail(prefix + "the file's top level is not a mapping");
      if (!merged["current-context"] && !Scalar(root, "current-context").empty())
        merged["current-context"] = Scalar(root, "current-context");
      for (size_t m = 0; m < 3; ++m) {
        const YAML::Node list = root[members[m].list];
        if (!list || list.IsNull()) continue;
        if (!list.IsSequence()) return Fail(prefix + "field " + support::GoQuote(members[m].list) + " must be a list");
        for (const YAML::Node& item : list) {
          if (!item.IsMap()) continue;
          const std::string name = Scalar(item, "name");
          if (!seen[m].insert(name).second) continue;  // the first file that defines a name wins
          YAML::Node copy = YAML::Clone(item);
          // Paths are the file's own: made absolute here, before the files are one.
          if (YAML::Node body = copy[members[m].inner]; body && body.IsMap()) {
            for (const char* key : members[m].paths)
              if (body[key] && body[key].IsScalar()) body[key] = Resolve(dir, body[key].as<std::string>());
            if (m == 1 && body["exec"] && body["exec"].IsMap() && body["exec"]["command"] &&
                body["exec"]["command"].IsScalar()) {
              const std::string command = body["exec"]["command"].as<std::string>();
              if (command.find('/') != std::string::npos) body["exec"]["command"] = Resolve(dir, command);
            }
          }
          merged[members[m].list].push_back(copy);
        }
      }
    } catch (const YAML::ParserException& e) {
      return Fail(prefix + ParserErrorText(e));
    } catch (const YAML::Exception& e) {
      return Fail(prefix + "yaml: " + e.msg);
    }
  }
  const std::string prefix = "error loading config file " + support::GoQuote(first) + ": ";
  try {
    return Build(first, merged, "/", context);
  } catch (const LoadError& e) {
    return Fail(prefix + e.cause);
  } catch (const YAML::Exception& e) {
    return Fail(prefix + "yaml: " + e.msg);
  }
}

Expected<RestConfig> InClusterConfig() {
  const char* host = std::getenv("KUBERNETES_SERVICE_HOST");
  const char* port = std::getenv("KUBERNETES_SERVICE_PORT");
  if (!host || !*host || !port || !*port) {
    return Fail(
        "unable to load in-cluster configuration, KUBERNETES_SERVICE_HOST and KUBERNETES_SERVICE_PORT must be defined");
  }
  const std::string dir = kServiceAccountDir;
  FileRead token = ReadWholeFile(dir + "/token");
  if (!token.ok) return Fail(token.error);

  RestConfig cfg;
  const std::string h = host;
  cfg.Host = "https://" + (h.find(':') != std::string::npos ? "[" + h + "]" : h) + ":" + port;
  cfg.BearerToken = support::TrimSpace(token.content);
  cfg.BearerTokenFile = dir + "/token";
  // An unreadable CA leaves the system's trust store in charge, as pods have always done; a
  // CA refused for its type or size is an error, not a silent widening of whom we trust.
  if (FileRead ca = ReadWholeFile(dir + "/ca.crt"); ca.ok) {
    cfg.TLS.CAData = std::move(ca.content);
    cfg.TLS.CAFile = dir + "/ca.crt";
  } else if (ca.refused) {
    return Fail(ca.error);
  }
  return cfg;
}

// A non-empty KUBECONFIG decides alone: if loading it fails, that error is returned and the
// service account is not tried. The whole value is taken as one path, not as a list.
Expected<RestConfig> LoadFromEnvironment() {
  const char* kubeconfig = std::getenv("KUBECONFIG");
  if (kubeconfig && *kubeconfig) return LoadKubeconfig(kubeconfig);
  return InClusterConfig();
}

}  // namespace vantrell::k8s
