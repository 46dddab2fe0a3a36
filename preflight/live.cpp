// The live check: the nine kinds listed from the cluster, the existence of what functions
// reference, and the privilege migration the task would make. Only GET requests are sent.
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
#include "preflight/pipeline.h"
#include "preflight/preflight.h"
#include "support/json/decode.h"

namespace vantrell::preflight {

namespace {

// Attempts of each request, one directly after the other, as the task makes them.
constexpr int kAttempts = 5;

struct KindResource {
  std::string_view kind;
  std::string_view resource;
};

// Packages before functions, so that a function's package reference can be looked up as the
// functions come in.
constexpr KindResource kResources[] = {
    {"Package", "packages"},
    {"Function", "functions"},
    {"Environment", "environments"},
    {"HTTPTrigger", "httptriggers"},
    {"KubernetesWatchTrigger", "kuberneteswatchtriggers"},
    {"TimeTrigger", "timetriggers"},
    {"MessageQueueTrigger", "messagequeuetriggers"},
    {"Recorder", "recorders"},
    {"CanaryConfig", "canaryconfigs"},
};

template <class Fn>
auto WithAttempts(Fn fn) -> decltype(fn()) {
  auto answer = fn();
  for (int attempt = 1; attempt < kAttempts && !answer; ++attempt) answer = fn();
  return answer;
}

Expected<k8s::RestConfig> LoadConfig(const Options& options) {
  std::string path = options.kubeconfig;
  if (path.empty()) {
    if (const char* env = std::getenv("KUBECONFIG"); env != nullptr) path = env;
  }
  if (!path.empty()) return k8s::LoadKubeconfig(path, options.context);
  if (!options.context.empty()) return Fail("--context needs a kubeconfig (--kubeconfig or KUBECONFIG)");
  return k8s::InClusterConfig();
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
// not decode; a check reports that item and goes on.)
Expected<void> ListAndCheck(k8s::RESTClient& client, const KindResource& kr, CheckPipeline& pipeline) {
  ClusterSink sink(kr.kind, pipeline);
  auto listed = StreamList([&] { return client.Get().Resource(std::string(kr.resource)); }, sink);
  // Everything read is booked (and its references looked up) before the next list is asked for.
  pipeline.Drain();
  if (!listed) return Fail(fmt::format("listing {}: {}", kr.resource, listed.error().text()));
  if (sink.fault()) return Fail(fmt::format("listing {}: {}", kr.resource, *sink.fault()));
  return {};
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
  auto listed = StreamList([&] { return core.Get().Namespace(ns).Resource(std::string(resource)); }, sink);
  // A namespace that does not exist holds nothing.
  if (!listed && !k8s::IsNotFound(listed.error()))
    return Fail(fmt::format("listing {} of {}: {}", resource, ns, listed.error().text()));
  if (sink.fault()) return Fail(fmt::format("listing {} of {}: {}", resource, ns, *sink.fault()));
  return names;
}

Expected<void> PlanMigration(k8s::Clientset& kube, const Options& options, bool need_role_bindings, Report& report) {
  report.migration_planned = true;
  auto& rbac = *kube.RbacV1beta1().RESTClientRef();
  for (std::string_view name : common::kClusterAdminBindings) {
    auto got = WithAttempts([&] {
      Expected<std::string> answer = rbac.Get().Resource("clusterrolebindings").Name(std::string(name)).Do();
      if (!answer && k8s::IsNotFound(answer.error())) return Expected<std::string>(std::string());
      return answer;
    });
    if (!got) return Fail(fmt::format("getting cluster role binding {}: {}", name, got.error().text()));
    const bool exists = !got->empty();
    report.migration.push_back(MigrationStep{exists ? "delete" : "absent", "ClusterRoleBinding", "", std::string(name)});
    if (exists) {
      report.Add(ObjectKey{{}, 0, "ClusterRoleBinding", {}, std::string(name)},
                 Finding{Severity::kWarning, "migration", {},
                         "the task would delete this cluster-admin binding of the platform's accounts"});
    }
  }
  if (!need_role_bindings) return {};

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
      return Fail(fmt::format("getting role binding default/{}: {}", name, got.error().text()));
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
    for (const k8s::Subject& sub : planned.subjects) s.subjects.push_back(fmt::format("{}.{}", sub.Name, sub.Namespace));
    if (planned.action != common::StepAction::kPresent) {
      std::string subjects;
      for (const std::string& sub : s.subjects) subjects += (subjects.empty() ? "" : ", ") + sub;
      report.Add(ObjectKey{{}, 0, "RoleBinding", s.ns, s.name},
                 Finding{Severity::kWarning, "migration", "subjects",
                         fmt::format("the task would {} it to add the service account {} (subjects then: {})",
                                     planned.action == common::StepAction::kCreate ? "create" : "patch", s.subject,
                                     subjects)});
    }
    report.migration.push_back(std::move(s));
  }
  return {};
}

}  // namespace

Expected<void> CheckCluster(const Options& options, Report& report) {
  report.mode = "cluster";
  auto config = LoadConfig(options);
  if (!config) return Fail(config.error());
  if (auto ok = k8s::ResolveCredentials(*config); !ok) return Fail(ok.error());
  auto kube = k8s::Clientset::NewForConfig(*config);
  if (!kube) return Fail(kube.error());
  auto apiext = k8s::ApiextensionsClientset::NewForConfig(*config);
  if (!apiext) return Fail(apiext.error());
  k8s::RestConfig crd_config = *config;
  auto crd = crd::GetCrdClient(crd_config);
  if (!crd) return Fail(crd.error());

  // As the task decides: without the functions CRD the platform is not installed.
  const std::string crd_name = "functions." + std::string(crd::resourceGroup);
  auto definition = WithAttempts([&] {
    auto got = (*apiext)->ApiextensionsV1beta1().CustomResourceDefinitions().Get(crd_name);
    if (!got && k8s::IsNotFound(got.error())) return Expected<bool>(false);
    if (!got) return Expected<bool>(Fail(got.error()));
    return Expected<bool>(true);
  });
  if (!definition) return Fail(fmt::format("getting the functions CRD: {}", definition.error().text()));
  if (!*definition) return {};  // nothing installed, nothing to check: the summary says 0 objects

  // Secrets and config maps are looked up while the functions stream in, through a client of
  // the core group with a connection of its own.
  k8s::RestConfig core_config = *config;
  core_config.APIPath = "/api";
  core_config.GroupVersionValue = {"", "v1"};
  core_config.ContentType = "application/json";
  auto core = k8s::RESTClient::New(core_config);
  if (!core) return Fail(core.error());
  // (what, namespace) -> the names that exist there, listed when first needed.
  std::map<std::pair<std::string, std::string>, std::set<std::string>> existing;

  const CheckSettings settings{options.ns};
  ReferenceIndex index;
  index.collect = true;
  index.core_exists = [&](std::string_view what, const std::string& ns, const std::string& name) -> Expected<bool> {
    auto it = existing.find({std::string(what), ns});
    if (it == existing.end()) {
      auto names = CoreNames(**core, what == "secret" ? "secrets" : "configmaps", ns);
      if (!names) return Fail(std::move(names.error()));
      it = existing.emplace(std::make_pair(std::string(what), ns), std::move(*names)).first;
    }
    return it->second.contains(name);
  };
  CheckPipeline pipeline(options.jobs, settings, report, index);
  for (const KindResource& kr : kResources) {
    if (auto listed = ListAndCheck(**crd, kr, pipeline); !listed) return listed;
    if (index.lookup_error) return Fail(std::move(*index.lookup_error));
  }

  const bool need_role_bindings = index.default_objects > 0;
  return PlanMigration(**kube, options, need_role_bindings, report);
}

}  // namespace vantrell::preflight
