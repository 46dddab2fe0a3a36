// The rule that a function references secrets, config maps and packages of its own namespace
// only, shared by the pre-upgrade task (which refuses to go on) and the preflight checker
// (which reports). Pure: it reads the record and nothing else.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "pkg/apis/v1/types.h"

namespace vantrell::common {

// One reference of a function to an object outside `fnNs`.
struct ForeignReference {
  std::string_view what;  // "secret", "configmap" or "package"
  const std::string& name;
  const std::string& ns;
  std::string field;  // JSON path of the reference's namespace, e.g. "spec.secrets[1].namespace"
};

// Calls `visit(const ForeignReference&)` for every reference of `fn` whose namespace differs
// from `fnNs` (exact texts, letter case counts; an empty reference namespace differs from a
// non-empty `fnNs`), in this order: each secret, each config map, then the package reference
// (always examined, so an empty one counts).
template <class Visit>
void ForEachForeignReference(const v1::Function& fn, const std::string& fnNs, Visit&& visit) {
  if (fn.Spec.Secrets) {
    const auto& secrets = *fn.Spec.Secrets;
    for (size_t i = 0; i < secrets.size(); ++i) {
      if (secrets[i].Namespace != fnNs)
        visit(ForeignReference{"secret", secrets[i].Name, secrets[i].Namespace,
                               fmt::format("spec.secrets[{}].namespace", i)});
    }
  }
  if (fn.Spec.ConfigMaps) {
    const auto& cms = *fn.Spec.ConfigMaps;
    for (size_t i = 0; i < cms.size(); ++i) {
      if (cms[i].Namespace != fnNs)
        visit(ForeignReference{"configmap", cms[i].Name, cms[i].Namespace,
                               fmt::format("spec.configmaps[{}].namespace", i)});
    }
  }
  const v1::PackageRef& pkg = fn.Spec.Package.PackageRef;
  if (pkg.Namespace != fnNs)
    visit(ForeignReference{"package", pkg.Name, pkg.Namespace, "spec.package.packageref.namespace"});
}

// The task's text for one foreign reference of the function `fnName` of `fnNs`:
// "function : <fn>.<fnNs> cannot reference a <what> : <name> in namespace : <ns>".
inline std::string ForeignReferenceMessage(std::string_view fnName, std::string_view fnNs,
                                           const ForeignReference& ref) {
  return fmt::format("function : {}.{} cannot reference a {} : {} in namespace : {}", fnName, fnNs, ref.what, ref.name,
                     ref.ns);
}

}  // namespace vantrell::common
