/*
 * Plans role-binding changes as a simulation in memory. RoleBindingSteps supplies the ordered
 * steps, and PlanRoleBindings replays them on its own copy of the bindings, updating that copy on
 * each create or patch so that later steps see the result.
 */
#include "common/migration.h"

#include "common/commonrbacutil.h"

namespace vantrell::common {

std::array<RoleBindingStep, 3> RoleBindingSteps(const std::string& fnPodNs, const std::string& envBuilderNs) {
  return {{
      {kPackageGetterBinding, "package-getter", "korvane-fetcher", fnPodNs},
      {kPackageGetterBinding, "package-getter", "korvane-builder", envBuilderNs},
      {kSecretConfigmapGetterBinding, "secret-configmap-getter", "korvane-fetcher", fnPodNs},
  }};
}

std::string_view StepActionName(StepAction action) {
  switch (action) {
    case StepAction::kCreate: return "create";
    case StepAction::kPatch: return "patch";
    case StepAction::kPresent: return "present";
  }
  return "unknown";
}

std::vector<PlannedStep> PlanRoleBindings(const std::array<RoleBindingStep, 3>& steps,
                                          std::map<std::string, k8s::RoleBinding> bindings) {
  // With an empty map and the three standard steps, the actions are create, patch, create, and the
  // recorded subject counts are 1, 2, 1.
  std::vector<PlannedStep> plan;
  for (const RoleBindingStep& step : steps) {
    const std::string name(step.roleBinding);
    const std::string sa(step.sa);
    StepAction action;
    auto it = bindings.find(name);
    if (it == bindings.end()) {
      // As the task creates it: the account as the only subject.
      it = bindings
               .emplace(name, makeRoleBindingObj(name, std::string(kRoleBindingNamespace), std::string(step.role),
                                                 "ClusterRole", sa, step.saNs))
               .first;
      action = StepAction::kCreate;
    } else if (isSAInRoleBinding(it->second, sa, step.saNs)) {
      action = StepAction::kPresent;
    } else {
      // An existing binding may hold no subject list, and dereferencing an empty optional is
      // undefined, so the list is made first.
      if (!it->second.Subjects) it->second.Subjects.emplace();
      it->second.Subjects->push_back(k8s::Subject{
          .Kind = std::string(k8s::ServiceAccountKind), .APIGroup = "", .Name = sa, .Namespace = step.saNs});
      action = StepAction::kPatch;
    }
    // The subjects are copied, so a later patch of the same binding leaves this entry unchanged.
    plan.push_back(PlannedStep{step, action, it->second.Subjects.value_or(std::vector<k8s::Subject>{})});
  }
  return plan;
}

}  // namespace vantrell::common
