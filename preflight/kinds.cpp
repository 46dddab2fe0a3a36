#include "preflight/kinds.h"

#include <array>

#include <fmt/format.h>
#include <utility>

#include "common/references.h"
#include "pkg/apis/v1/types.h"
#include "pkg/apis/v1/validation.h"
#include "support/json_fields.h"

namespace vantrell::preflight {

namespace {

template <class T>
void CheckKind(std::string_view json, KindContext& ctx) {
  T obj{};
  if (auto decoded = support::DecodeJsonInto(json, obj); !decoded) {
    AddDecodeFinding(ctx.report, ctx.key, decoded.error().text());
    return;
  }
  // An object without a namespace lands in the default one when applied: check it there.
  if (obj.Metadata.Namespace.empty()) obj.Metadata.Namespace = ctx.settings.default_namespace;

  if constexpr (requires { v1::Validate(obj); }) {
    if (auto faults = v1::Validate(obj)) {
      for (const v1::ValidationError& fault : faults->Errors()) {
        std::string message = fault.Error();
        // The field leads the model's text; the finding carries it apart.
        const std::string lead = fault.Field + ": ";
        if (message.starts_with(lead)) message.erase(0, lead.size());
        ctx.report.Add(ctx.key, Finding{Severity::kError, "validation", fault.Field, std::move(message)});
      }
    }
  }

  if constexpr (std::is_same_v<T, v1::Function>) {
    const std::string& ns = obj.Metadata.Namespace;
    common::ForEachForeignReference(obj, ns, [&](const common::ForeignReference& ref) {
      ctx.report.Add(ctx.key, Finding{Severity::kError, "reference", ref.field,
                                      common::ForeignReferenceMessage(obj.Metadata.Name, ns, ref)});
    });
    if (ctx.index.collect) {
      // A reference to nothing is a warning of this function, found while it is checked.
      auto dangling = [&](std::string_view what, const std::string& refNs, const std::string& name,
                          std::string field) {
        ctx.report.Add(ctx.key, Finding{Severity::kWarning, "dangling", std::move(field),
                                        fmt::format("the {} {}/{} does not exist", what, refNs, name)});
      };
      auto core = [&](std::string_view what, const std::string& refNs, const std::string& name, std::string field) {
        if (ctx.index.lookup_error || !ctx.index.core_exists) return;
        // A reference without a name or namespace names nothing that could exist.
        if (refNs.empty() || name.empty()) return dangling(what, refNs, name, std::move(field));
        auto found = ctx.index.core_exists(what, refNs, name);
        if (!found) ctx.index.lookup_error = std::move(found.error());
        else if (!*found) dangling(what, refNs, name, std::move(field));
      };
      if (obj.Spec.Secrets) {
        for (size_t i = 0; i < obj.Spec.Secrets->size(); ++i) {
          const auto& r = (*obj.Spec.Secrets)[i];
          core("secret", r.Namespace, r.Name, fmt::format("spec.secrets[{}]", i));
        }
      }
      if (obj.Spec.ConfigMaps) {
        for (size_t i = 0; i < obj.Spec.ConfigMaps->size(); ++i) {
          const auto& r = (*obj.Spec.ConfigMaps)[i];
          core("configmap", r.Namespace, r.Name, fmt::format("spec.configmaps[{}]", i));
        }
      }
      const v1::PackageRef& pkg = obj.Spec.Package.PackageRef;
      if (!pkg.Name.empty() && !ctx.index.packages.contains({pkg.Namespace, pkg.Name}))
        dangling("package", pkg.Namespace, pkg.Name, "spec.package.packageref");
    }
  }
  if constexpr (std::is_same_v<T, v1::Package>) {
    if (ctx.index.collect) ctx.index.packages.emplace(obj.Metadata.Namespace, obj.Metadata.Name);
  }
  if constexpr (std::is_same_v<T, v1::Package> || std::is_same_v<T, v1::Function>) {
    if (ctx.index.collect && obj.Metadata.Namespace == "default") ++ctx.index.default_objects;
  }
}

constexpr std::array<std::pair<std::string_view, KindCheck>, 9> kKinds = {{
    {"Function", &CheckKind<v1::Function>},
    {"Environment", &CheckKind<v1::Environment>},
    {"Package", &CheckKind<v1::Package>},
    {"HTTPTrigger", &CheckKind<v1::HTTPTrigger>},
    {"KubernetesWatchTrigger", &CheckKind<v1::KubernetesWatchTrigger>},
    {"TimeTrigger", &CheckKind<v1::TimeTrigger>},
    {"MessageQueueTrigger", &CheckKind<v1::MessageQueueTrigger>},
    {"Recorder", &CheckKind<v1::Recorder>},
    {"CanaryConfig", &CheckKind<v1::CanaryConfig>},
}};

}  // namespace

KindCheck FindKindCheck(std::string_view kind) {
  for (const auto& [name, check] : kKinds)
    if (name == kind) return check;
  return nullptr;
}

}  // namespace vantrell::preflight
