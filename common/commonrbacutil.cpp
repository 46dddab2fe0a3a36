#include "common/commonrbacutil.h"

#include <fmt/format.h>
#include <vector>

#include "k8s/errors.h"
#include "support/json/encode.h"
#include "support/log.h"

namespace vantrell::common {

namespace {

k8s::Subject serviceAccountSubject(const std::string& sa, const std::string& saNamespace) {
  return k8s::Subject{.Kind = std::string(k8s::ServiceAccountKind), .APIGroup = "", .Name = sa, .Namespace = saNamespace};
}

Expected<k8s::RoleBinding> createRoleBinding(k8s::Clientset& client, const std::string& roleBinding,
                                             const std::string& roleBindingNs, const std::string& role,
                                             const std::string& roleKind, const std::string& sa,
                                             const std::string& saNamespace) {
  return client.RbacV1beta1()
      .RoleBindings(roleBindingNs)
      .Create(makeRoleBindingObj(roleBinding, roleBindingNs, role, roleKind, sa, saNamespace));
}

}  // namespace

bool isSAInRoleBinding(const k8s::RoleBinding& rbObj, const std::string& sa, const std::string& ns) {
  if (!rbObj.Subjects) return false;
  for (const k8s::Subject& s : *rbObj.Subjects) {
    if (s.Name == sa && s.Namespace == ns) return true;
  }
  return false;
}

k8s::RoleBinding makeRoleBindingObj(const std::string& roleBinding, const std::string& roleBindingNs,
                                    const std::string& role, const std::string& roleKind, const std::string& sa,
                                    const std::string& saNamespace) {
  k8s::RoleBinding rb;
  rb.Metadata.Name = roleBinding;
  rb.Metadata.Namespace = roleBindingNs;
  rb.Subjects = std::vector<k8s::Subject>{serviceAccountSubject(sa, saNamespace)};
  // The server fills in the RBAC group; the binding is sent with the group empty.
  rb.RoleRef = k8s::RoleRef{.APIGroup = "", .Kind = roleKind, .Name = role};
  return rb;
}

std::string makeAddSubjectPatch(const std::string& sa, const std::string& saNamespace) {
  const std::vector<PatchSpec> patch{
      PatchSpec{.Op = "add", .Path = "/subjects/-", .Value = serviceAccountSubject(sa, saNamespace)}};
  return support::EncodeJson(patch);
}

Expected<void> AddSaToRoleBindingWithRetries(const std::shared_ptr<k8s::Clientset>& k8sClient,
                                             const std::string& roleBinding, const std::string& roleBindingNs,
                                             const std::string& sa, const std::string& saNamespace,
                                             const std::string& role, const std::string& roleKind) {
  // Encoding these records cannot fail (bytes that are not UTF-8 become U+FFFD), so there is
  // no marshalling failure to report here.
  const std::string patch = makeAddSubjectPatch(sa, saNamespace);

  Error last;
  for (int attempt = 0; attempt < MaxRetries; ++attempt) {
    auto patched = k8sClient->RbacV1beta1().RoleBindings(roleBindingNs).Patch(roleBinding, k8s::JSONPatchType, patch);
    if (patched) {
      support::PlainLog(fmt::format("Patched rolebinding : {}.{}", roleBinding, roleBindingNs));
      return {};
    }
    last = std::move(patched.error());

    if (k8s::IsNotFound(last)) {
      // Deleted since it was read: make it anew with this account as its one subject.
      auto created = createRoleBinding(*k8sClient, roleBinding, roleBindingNs, role, roleKind, sa, saNamespace);
      if (created) {
        support::PlainLog(fmt::format("Created rolebinding : {}.{}", roleBinding, roleBindingNs));
        return {};
      }
      last = std::move(created.error());
      if (k8s::IsAlreadyExists(last)) {
        support::PlainLog(fmt::format("rolebinding object : {}.{} already exists, retrying patch, err: {}", roleBinding,
                                      roleBindingNs, last.text()));
        continue;
      }
      support::PlainLog(fmt::format("Error returned by rolebinding create, {}", last.text()));
      return Fail(std::move(last));
    }

    if (k8s::IsConflict(last)) {
      support::PlainLog(fmt::format("Conflict reported on patch of rolebinding : {}.{}. Retrying patch operation, err : {}",
                                    roleBinding, roleBindingNs, last.text()));
      continue;
    }

    support::PlainLog(fmt::format("Error returned by rolebinding patch : {}", last.text()));
    return Fail(std::move(last));
  }

  support::PlainLog(fmt::format("Exceeded maxretries : {} adding SA: {}.{} to rolebinding : {}.{}, giving up, err: {}",
                                MaxRetries, sa, saNamespace, roleBinding, roleBindingNs, last.text()));
  return Fail(std::move(last));
}

Expected<void> SetupRoleBinding(const std::shared_ptr<k8s::Clientset>& k8sClient, const std::string& roleBinding,
                                const std::string& roleBindingNs, const std::string& role,
                                const std::string& roleKind, const std::string& sa, const std::string& saNamespace) {
  auto rbObj = k8sClient->RbacV1beta1().RoleBindings(roleBindingNs).Get(roleBinding, k8s::GetOptions{});
  if (rbObj) {
    if (isSAInRoleBinding(*rbObj, sa, saNamespace)) {
      support::PlainLog(fmt::format("SA : {}.{} already present in rolebinding : {}.{}, so nothing to add", sa,
                                    saNamespace, roleBinding, roleBindingNs));
      return {};
    }
    return AddSaToRoleBindingWithRetries(k8sClient, roleBinding, roleBindingNs, sa, saNamespace, role, roleKind);
  }
  if (!k8s::IsNotFound(rbObj.error())) return Fail(std::move(rbObj.error()));

  support::PlainLog(fmt::format("Rolebinding {} does NOT exist in ns {}. Creating it", roleBinding, roleBindingNs));
  auto created = createRoleBinding(*k8sClient, roleBinding, roleBindingNs, role, roleKind, sa, saNamespace);
  if (created) return {};
  // Another writer made the binding since the get: add the account to theirs.
  if (k8s::IsAlreadyExists(created.error()))
    return AddSaToRoleBindingWithRetries(k8sClient, roleBinding, roleBindingNs, sa, saNamespace, role, roleKind);
  return Fail(std::move(created.error()));
}

}  // namespace vantrell::common
