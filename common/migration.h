// The privilege migration of the platform's service accounts as data: which cluster-admin
// bindings go, which role bindings in "default" the accounts are made subjects of, and what
// those steps would do to the bindings a cluster holds. The pre-upgrade task carries the steps
// out; the preflight checker only plans them. Nothing here talks to a cluster.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "k8s/rbac.h"

namespace vantrell::common {

// The cluster role bindings that give the builder and fetcher accounts cluster-admin, in the
// order the task deletes them.
inline constexpr std::array<std::string_view, 2> kClusterAdminBindings = {"korvane-builder-crd", "korvane-fetcher-crd"};

// The namespace of the role bindings the task sets up.
inline constexpr std::string_view kRoleBindingNamespace = "default";
inline constexpr std::string_view kPackageGetterBinding = "package-getter-binding";
inline constexpr std::string_view kSecretConfigmapGetterBinding = "secret-configmap-getter-binding";

// One role-binding step: the account `sa` of `saNs` becomes a subject of `roleBinding` in
// "default", which refers to the cluster role `role`.
struct RoleBindingStep {
  std::string_view roleBinding;
  std::string_view role;
  std::string_view sa;
  std::string saNs;
};

// The three steps in the task's order: fetcher (of `fnPodNs`) and then builder (of
// `envBuilderNs`) into "package-getter-binding", fetcher into "secret-configmap-getter-binding".
std::array<RoleBindingStep, 3> RoleBindingSteps(const std::string& fnPodNs, const std::string& envBuilderNs);

// What a step would do to its binding.
enum class StepAction {
  kCreate,   // the binding does not exist: created with the account as its only subject
  kPatch,    // the binding exists without the account: the account is appended
  kPresent,  // the account is already a subject (same name and namespace): nothing is written
};

// "create", "patch" or "present".
std::string_view StepActionName(StepAction action);

struct PlannedStep {
  RoleBindingStep step;
  StepAction action;
  // The binding's subjects once the step has run (in the binding's order).
  std::vector<k8s::Subject> subjects;
};

// The steps as the task would run them against `bindings` (each role binding of "default" the
// steps name, by name; a name without an entry does not exist). Each step sees what the
// earlier ones did, as on the cluster: a binding created by step 1 is patched by step 2.
std::vector<PlannedStep> PlanRoleBindings(const std::array<RoleBindingStep, 3>& steps,
                                          std::map<std::string, k8s::RoleBinding> bindings);

}  // namespace vantrell::common
