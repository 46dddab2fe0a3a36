/*
 * Turns the JSON of one object into findings on its result, with one template instantiated for
 * each kind. A table ties a kind's name and resource to its instantiation; callers walk it through
 * Kinds() or pick one check with FindKindCheck. A check takes its settings and its result from the
 * context, and with `collect` set it also leaves a note on functions and packages for the later
 * lookups.
 */
#include "preflight/kinds.h"

#include <array>

#include <fmt/format.h>
#include <utility>

#include "common/references.h"
#include "pkg/apis/v1/types.h"
#include "pkg/apis/v1/validation.h"
#include "preflight/field_paths.h"
#include "support/json/fields.h"

namespace vantrell::preflight {

namespace {

// Only a decode failure ends the check early, leaving the note unfilled. Later steps add up: a
// function with validation faults still has its references checked and its note filled in.
template <class T>
void CheckKind(std::string_view json, KindContext& ctx) {
  ObjectResult& result = ctx.result;
  T obj{};
  if (auto decoded = support::DecodeJsonInto(json, obj); !decoded) {
    AddDecodeFinding(result, decoded.error());
    return;
  }
  // An object without a namespace lands in the default one when applied: check it there.
  if (obj.Metadata.Namespace.empty()) obj.Metadata.Namespace = ctx.settings.default_namespace;

  // A kind that no v1::Validate overload accepts compiles without this step, so a missing overload
  // shows up as absent findings and not as a build error.
  if constexpr (requires { v1::Validate(obj); }) {
    if (auto faults = v1::Validate(obj)) {
      FieldPaths paths(obj);
      for (const v1::ValidationError& fault : faults->Errors()) {
        std::string message = fault.Error();
        // The field leads the model's text; the finding carries it apart, as a path of the object.
        const std::string lead = fault.Field + ": ";
        // With field "spec.x", the text "spec.x: too long" becomes "too long"; a text without that
        // lead stays whole.
        if (message.starts_with(lead)) message.erase(0, lead.size());
        result.findings.push_back(Finding{Severity::kError, CheckKind::kValidation, paths.Next(fault.Field),
                                          std::move(message)});
      }
    }
  }

  if constexpr (std::is_same_v<T, v1::Function>) {
    const std::string& ns = obj.Metadata.Namespace;
    // Runs whether or not `collect` is set, and against the namespace filled in above.
    common::ForEachForeignReference(obj, ns, [&](const common::ForeignReference& ref) {
      result.findings.push_back(Finding{Severity::kError, CheckKind::kReference, ref.field,
                                        common::ForeignReferenceMessage(obj.Metadata.Name, ns, ref)});
    });
    if (ctx.collect) {
      // Looked up when the result is booked: the lookups go to the cluster in reading order.
      IndexNote& note = result.note;
      note.what = IndexNote::What::kFunction;
      if (obj.Spec.Secrets) {
        for (size_t i = 0; i < obj.Spec.Secrets->size(); ++i) {
          const auto& r = (*obj.Spec.Secrets)[i];
          // The index counts from zero: the second secret is reported at spec.secrets[1].
          note.core.push_back({"secret", r.Namespace, r.Name, fmt::format("spec.secrets[{}]", i)});
        }
      }
      if (obj.Spec.ConfigMaps) {
        for (size_t i = 0; i < obj.Spec.ConfigMaps->size(); ++i) {
          const auto& r = (*obj.Spec.ConfigMaps)[i];
          note.core.push_back({"configmap", r.Namespace, r.Name, fmt::format("spec.configmaps[{}]", i)});
        }
      }
      note.package_ns = obj.Spec.Package.PackageRef.Namespace;
      note.package_name = obj.Spec.Package.PackageRef.Name;
    }
  }
  if constexpr (std::is_same_v<T, v1::Package>) {
    if (ctx.collect) {
      result.note.what = IndexNote::What::kPackage;
      result.note.ns = obj.Metadata.Namespace;
      result.note.name = obj.Metadata.Name;
    }
  }
  if constexpr (std::is_same_v<T, v1::Package> || std::is_same_v<T, v1::Function>) {
    // Compares with the literal name, not with settings.default_namespace: an object without a
    // namespace, filled in as "team-a", gives false.
    if (ctx.collect) result.note.in_default = obj.Metadata.Namespace == "default";
  }
}

// The size is written out: a tenth entry does not compile until it is raised, while dropping one
// without lowering it leaves an empty last entry with a null check.
constexpr std::array<KindInfo, 9> kKinds = {{
    {"Package", "packages", &CheckKind<v1::Package>},
    {"Function", "functions", &CheckKind<v1::Function>},
    {"Environment", "environments", &CheckKind<v1::Environment>},
    {"HTTPTrigger", "httptriggers", &CheckKind<v1::HTTPTrigger>},
    {"KubernetesWatchTrigger", "kuberneteswatchtriggers", &CheckKind<v1::KubernetesWatchTrigger>},
    {"TimeTrigger", "timetriggers", &CheckKind<v1::TimeTrigger>},
    {"MessageQueueTrigger", "messagequeuetriggers", &CheckKind<v1::MessageQueueTrigger>},
    {"Recorder", "recorders", &CheckKind<v1::Recorder>},
    {"CanaryConfig", "canaryconfigs", &CheckKind<v1::CanaryConfig>},
}};

}  // namespace

std::span<const KindInfo> Kinds() { return kKinds; }

// The match is exact and case-sensitive: "Function" is found, "function" and "functions" give
// null, so test the result before calling it.
KindCheck FindKindCheck(std::string_view kind) {
  for (const KindInfo& k : kKinds)
    if (k.kind == kind) return k.check;
  return nullptr;
}

}  // namespace vantrell::preflight
