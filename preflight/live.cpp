// The live check: the nine kinds listed from the cluster, the existence of what functions
// reference, and the privilege migration the task would make. Only GET requests are sent.
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "common/migration.h"
#include "crd/client.h"
#include "k8s/auth.h"
#include "k8s/clientset.h"
#include "k8s/config.h"
#include "k8s/errors.h"
#include "k8s/rest.h"
#include "preflight/kinds.h"
#include "preflight/pipeline.h"
#include "preflight/preflight.h"
#include "support/json/decode.h"

#include <yaml-cpp/yaml.h>

namespace vantrell::preflight {

namespace {

// What Kubernetes' metadata client asks for: the metadata-only list first, plain JSON else.
constexpr std::string_view kMetadataListAccept =
    "application/json;as=PartialObjectMetadataList;g=meta.k8s.io;v=v1,application/json";

// Attempts of each request, one directly after the other, as the task makes them.
constexpr int kAttempts = 5;

template <class Fn>
auto WithAttempts(Fn fn) -> decltype(fn()) {
  auto answer = fn();
  for (int attempt = 1; attempt < kAttempts && !answer; ++attempt) answer = fn();
  return answer;
}

bool FileExists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

// The file of a KUBECONFIG list whose current context kubectl takes: the first that names one.
std::string CurrentContextFile(const std::vector<std::string>& files) {
  for (const std::string& f : files) {
    try {
      const YAML::Node root = YAML::LoadFile(f);
      if (root.IsMap() && root["current-context"] && !root["current-context"].as<std::string>("").empty()) return f;
    } catch (const std::exception&) {
      return f;  // the loader says what is wrong with it
    }
  }
  return files.front();
}

// Where the configuration comes from, as kubectl looks for it: --kubeconfig, else KUBECONFIG (a
// list of files), else ~/.kube/config when it exists, else the settings of the pod the program
// runs in. `source` names the choice for messages.
Expected<k8s::RestConfig> LoadConfig(const Options& options, std::string& source) {
  if (!options.kubeconfig.empty()) {
    source = options.kubeconfig;
    return k8s::LoadKubeconfig(options.kubeconfig, options.context);
  }
  if (const char* env = std::getenv("KUBECONFIG"); env != nullptr && *env != '\0') {
    std::vector<std::string> files;
    std::string_view rest(env);
    while (!rest.empty()) {
      const size_t colon = rest.find(':');
      const std::string_view one = rest.substr(0, colon);
      if (!one.empty() && FileExists(std::string(one))) files.emplace_back(one);
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    if (files.empty()) return Fail(fmt::format("none of the files of KUBECONFIG ({}) exists", env));
    source = CurrentContextFile(files);
    return k8s::LoadKubeconfigs(files, options.context);
  }
  const char* home = std::getenv("HOME");
  const std::string home_config = home != nullptr && *home != '\0' ? std::string(home) + "/.kube/config" : "";
  if (!home_config.empty() && FileExists(home_config)) {
    source = home_config;
    return k8s::LoadKubeconfig(home_config, options.context);
  }
  const char* host = std::getenv("KUBERNETES_SERVICE_HOST");
  if (host == nullptr || *host == '\0') {
    return Fail(fmt::format(
        "nothing to check: no PATH was given, and no cluster is configured (no --kubeconfig, KUBECONFIG is not "
        "set, {} does not exist, and this is not a pod: KUBERNETES_SERVICE_HOST is not set). Give manifests "
        "(files, directories, - for standard input) or a kubeconfig; see --help",
        home_config.empty() ? std::string("~/.kube/config") : home_config));
  }
  if (!options.context.empty())
    return Fail("--context needs a kubeconfig (--kubeconfig, KUBECONFIG or ~/.kube/config)");
  source = "the in-cluster settings";
  return k8s::InClusterConfig();
}

// The context a kubeconfig's configuration came from: --context, else the file's current one.
std::string ContextOf(const Options& options, const std::string& source) {
  if (!options.context.empty()) return options.context;
  try {
    const YAML::Node root = YAML::LoadFile(source);
    if (root.IsMap() && root["current-context"]) return root["current-context"].as<std::string>("");
  } catch (const std::exception&) {
  }
  return {};
}

bool IsForbidden(const Error& e) { return e.answer && e.answer->code == 403; }

// A part of the check that could not be made: a finding of its own, which makes the run's exit
// status 1. `request` is what was sent, `needs` the right the check needs for it.
void Incomplete(Report& report, ObjectKey key, const std::string& request, const Error& error, std::string_view needs,
                std::string_view consequence) {
  std::string message = fmt::format("{} failed: {}", request, error.text());
  if (IsForbidden(error))
    message += fmt::format(" (the check needs the right to {}; see deploy/preflight-clusterrole.yaml)", needs);
  message += fmt::format("; {}", consequence);
  report.Add(key, Finding{Severity::kError, CheckKind::kIncomplete, {}, std::move(message)});
}

class ClusterSink final : public ManifestSink {
 public:
  ClusterSink(std::string_view kind, CheckPipeline& pipeline) : kind_(kind), pipeline_(pipeline) {}

  void Object(const ManifestObject& object) override {
    pipeline_.Check(object.json, ObjectKey{{}, 0, std::string(kind_), {}, {}});
  }
  void Fault(int, std::string message) override { fault_ = std::move(message); }
  const std::optional<std::string>& fault() const { return fault_; }

 private:
  std::string_view kind_;
  CheckPipeline& pipeline_;
  std::optional<std::string> fault_;
};

// Sends `request` (made anew by `make` for each attempt) and streams the answer's body into a
// JsonStreamReader over `sink`. An attempt that fails before any byte of the body arrived is
// made again (up to kAttempts); once items have been checked, a failure ends the check, since
// what was read cannot be taken back.
template <class MakeRequest>
Expected<void> StreamList(MakeRequest make, ManifestSink& sink) {
  Error last;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    JsonStreamReader reader(ReadLimits{}, sink);
    bool received_any = false;
    k8s::Request request = make();
    auto received = request.Receive([&](std::string_view bytes) {
      received_any = received_any || !bytes.empty();
      return reader.Feed(bytes);
    });
    if (received) {
      reader.Finish();
      return {};
    }
    last = std::move(received.error());
    if (received_any) break;
  }
  return Fail(std::move(last));
}

// Lists `resource` of all namespaces (the request List sends) and checks each item as its
// text arrives: memory holds the pipeline's window, whatever the list's length. The one place
// the live check lists the nine kinds. (The typed clients' ListEach stops at the first item that does
// not decode; a check reports that item and goes on.) A list that fails is a finding of the
// check: what was read of it stays checked, and the other kinds are listed still.
void ListAndCheck(k8s::RESTClient& client, const KindInfo& kr, CheckPipeline& pipeline, Report& report) {
  ClusterSink sink(kr.kind, pipeline);
  auto listed = StreamList([&] { return client.Get().Resource(std::string(kr.resource)); }, sink);
  // Everything read is booked (and its references looked up) before the next list is asked for.
  pipeline.Drain();
  const std::string request = fmt::format("listing {} (GET /apis/{}/{}/{})", kr.resource, crd::resourceGroup, "v1",
                                          kr.resource);
  const ObjectKey key{{}, 0, std::string(kr.kind), {}, {}};
  const std::string consequence = fmt::format("the {} of the cluster are not checked, or not all of them", kr.resource);
  if (!listed) {
    Incomplete(report, key, request, listed.error(), fmt::format("list {}.{}", kr.resource, crd::resourceGroup),
               consequence);
  } else if (sink.fault()) {
    Incomplete(report, key, request, Error(*sink.fault()), {}, consequence);
  }
}

// The names of one object of a list answer; the rest (a secret's data too) is skipped unread.
struct NamedObject {
  struct Meta {
    std::string Name;
    static constexpr auto JsonFields() { return std::tuple{support::Field(&Meta::Name, "name")}; }
  } Metadata;
  static constexpr auto JsonFields() { return std::tuple{support::Field(&NamedObject::Metadata, "metadata")}; }
};

class NameSink final : public ManifestSink {
 public:
  explicit NameSink(std::set<std::string>& names) : names_(names) {}
  void Object(const ManifestObject& object) override {
    NamedObject named;
    if (auto read = support::DecodeJsonInto(object.json, named); !read) fault_ = read.error().text();
    else names_.insert(std::move(named.Metadata.Name));
  }
  void Fault(int, std::string message) override { fault_ = std::move(message); }
  const std::optional<std::string>& fault() const { return fault_; }

 private:
  std::set<std::string>& names_;
  std::optional<std::string> fault_;
};

// The names of the `resource` (secrets or configmaps) of namespace `ns`: one list per
// namespace, however many functions refer into it.
Expected<std::set<std::string>> CoreNames(k8s::RESTClient& core, std::string_view resource, const std::string& ns) {
  std::set<std::string> names;
  NameSink sink(names);
  // Names only: a metadata-only list, so that a secret's data does not cross the wire (a server
  // that serves none answers the plain list, of which only the names are read).
  auto listed = StreamList(
      [&] {
        return core.Get().Namespace(ns).Resource(std::string(resource)).SetAccept(std::string(kMetadataListAccept));
      },
      sink);
  // A namespace that does not exist holds nothing.
  if (!listed && !k8s::IsNotFound(listed.error())) return Fail(std::move(listed.error()));
  if (sink.fault()) return Fail(*sink.fault());
  return names;
}

// The role-binding steps of the plan; a binding that cannot be read leaves them all out.
void PlanRoleBindings(k8s::Clientset& kube, const Options& options, Report& report) {
  const auto steps = common::RoleBindingSteps(options.fn_pod_ns, options.envbuilder_ns);
  std::map<std::string, k8s::RoleBinding> bindings;
  for (const common::RoleBindingStep& step : steps) {
    const std::string name(step.roleBinding);
    if (bindings.contains(name)) continue;
    auto got = WithAttempts([&] {
      return kube.RbacV1beta1().RoleBindings(std::string(common::kRoleBindingNamespace)).Get(name);
    });
    if (got) {
      bindings.emplace(name, std::move(*got));
    } else if (!k8s::IsNotFound(got.error())) {
      Incomplete(report, ObjectKey{{}, 0, "RoleBinding", std::string(common::kRoleBindingNamespace), name},
                 fmt::format("getting the role binding {}/{}", common::kRoleBindingNamespace, name), got.error(),
                 fmt::format("get rolebindings.rbac.authorization.k8s.io in namespace {}",
                             common::kRoleBindingNamespace),
                 "the migration plan leaves out the role bindings");
      return;
    }
  }
  for (const common::PlannedStep& planned : common::PlanRoleBindings(steps, bindings)) {
    MigrationStep s;
    s.action = std::string(common::StepActionName(planned.action));
    s.kind = "RoleBinding";
    s.ns = std::string(common::kRoleBindingNamespace);
    s.name = std::string(planned.step.roleBinding);
    s.role = std::string(planned.step.role);
    s.subject = fmt::format("{}.{}", planned.step.sa, planned.step.saNs);
    for (const k8s::Subject& sub : planned.subjects)
      s.subjects.push_back(fmt::format("{}.{}", sub.Name, sub.Namespace));
    report.migration.push_back(std::move(s));
  }
}

// The privilege migration the task would make, as information, in the task's order: the role
// bindings it would create or patch first, then the cluster-admin bindings it would delete. A
// binding that cannot be read leaves its part of the plan out, as a finding.
void PlanMigration(k8s::Clientset& kube, const Options& options, bool need_role_bindings, Report& report) {
  report.migration_planned = true;
  auto& rbac = *kube.RbacV1beta1().RESTClientRef();
  if (need_role_bindings) PlanRoleBindings(kube, options, report);
  for (std::string_view name : common::kClusterAdminBindings) {
    auto got = WithAttempts([&] {
      Expected<std::string> answer = rbac.Get().Resource("clusterrolebindings").Name(std::string(name)).Do();
      if (!answer && k8s::IsNotFound(answer.error())) return Expected<std::string>(std::string());
      return answer;
    });
    if (!got) {
      Incomplete(report, ObjectKey{{}, 0, "ClusterRoleBinding", {}, std::string(name)},
                 fmt::format("getting the cluster role binding {}", name), got.error(),
                 "get clusterrolebindings.rbac.authorization.k8s.io",
                 "the migration plan leaves out whether the task would delete it");
      continue;
    }
    const bool exists = !got->empty();
    report.migration.push_back(MigrationStep{exists ? "delete" : "absent", "ClusterRoleBinding", "",
                                             std::string(name)});
  }
}

}  // namespace

void CheckCluster(const Options& options, Report& report) {
  report.mode = "cluster";
  std::string source;
  auto config = LoadConfig(options, source);
  // The cluster itself cannot be asked: the whole check is not made.
  auto cannot = [&](const std::string& message) {
    report.unreadable.emplace_back(!report.server.empty() ? report.server
                                   : !source.empty()      ? source
                                                          : "cluster",
                                   message);
  };
  if (!config) return cannot(config.error().text());
  report.server = config->Host;
  report.context = source == "the in-cluster settings" ? std::string("(in-cluster)") : ContextOf(options, source);
  config->IdleTimeout = options.request_timeout;
  if (auto ok = k8s::ResolveCredentials(*config); !ok) return cannot(ok.error().text());
  auto kube = k8s::Clientset::NewForConfig(*config);
  if (!kube) return cannot(kube.error().text());
  auto apiext = k8s::ApiextensionsClientset::NewForConfig(*config);
  if (!apiext) return cannot(apiext.error().text());
  k8s::RestConfig crd_config = *config;
  auto crd = crd::GetCrdClient(crd_config);
  if (!crd) return cannot(crd.error().text());

  // As the task decides: without the functions CRD the platform is not installed.
  const std::string crd_name = "functions." + std::string(crd::resourceGroup);
  const std::string where = report.context.empty()
                                ? fmt::format("the cluster at {}", report.server)
                                : fmt::format("the cluster at {} (context {})", report.server, report.context);
  auto definition = WithAttempts([&] {
    auto got = (*apiext)->ApiextensionsV1beta1().CustomResourceDefinitions().Get(crd_name);
    if (!got && k8s::IsNotFound(got.error())) return Expected<bool>(false);
    if (!got) return Expected<bool>(Fail(got.error()));
    return Expected<bool>(true);
  });
  if (!definition) return cannot(fmt::format("getting the functions CRD of {}: {}", where, definition.error().text()));
  if (!*definition) {
    // Most often the wrong context: not a clean cluster, nothing was checked.
    return cannot(fmt::format("the platform is not installed in {}: it has no CustomResourceDefinition {}", where,
                              crd_name));
  }

  // Secrets and config maps are looked up while the functions stream in, through a client of
  // the core group with a connection of its own.
  k8s::RestConfig core_config = *config;
  core_config.APIPath = "/api";
  core_config.GroupVersionValue = {"", "v1"};
  core_config.ContentType = "application/json";
  auto core = k8s::RESTClient::New(core_config);
  if (!core) return cannot(core.error().text());
  // (what, namespace) -> the names that exist there, listed when first needed; empty when the
  // list failed (booked once, as a finding).
  std::map<std::pair<std::string, std::string>, std::optional<std::set<std::string>>> existing;

  const CheckSettings settings{options.ns};
  ReferenceIndex index;
  index.collect = true;
  index.core_exists = [&](std::string_view what, const std::string& ns,
                          const std::string& name) -> std::optional<bool> {
    auto it = existing.find({std::string(what), ns});
    if (it == existing.end()) {
      const std::string_view resource = what == "secret" ? "secrets" : "configmaps";
      auto names = CoreNames(**core, resource, ns);
      std::optional<std::set<std::string>> known;
      if (names) {
        known = std::move(*names);
      } else {
        Incomplete(report, ObjectKey{{}, 0, what == "secret" ? "Secret" : "ConfigMap", ns, {}},
                   fmt::format("listing the {} of namespace {} (GET /api/v1/namespaces/{}/{})", resource, ns, ns,
                               resource),
                   names.error(), fmt::format("list {} in namespace {}", resource, ns),
                   fmt::format("whether the {} that functions name there exist is not checked", resource));
      }
      it = existing.emplace(std::make_pair(std::string(what), ns), std::move(known)).first;
    }
    if (!it->second) return std::nullopt;
    return it->second->contains(name);
  };
  CheckPipeline pipeline(options.jobs, settings, report, index);
  for (const KindInfo& kr : Kinds()) ListAndCheck(**crd, kr, pipeline, report);

  const bool need_role_bindings = index.default_objects > 0;
  PlanMigration(**kube, options, need_role_bindings, report);
}

}  // namespace vantrell::preflight
