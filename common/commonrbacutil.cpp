#include "common/commonrbacutil.h"

#include <fmt/format.h>
#include <optional>
#include <vector>

#include "k8s/errors.h"
#include "support/json/encode.h"
#include "support/log.h"

namespace vantrell::common {

namespace {

k8s::Subject serviceAccountSubject(const std::string& sa, const std::string& saNamespace) {
  return k8s::Subject{.Kind = std::string(k8s::ServiceAccountKind),
                      .APIGroup = "",
                      .Name = sa,
                      .Namespace = saNamespace};
}

// The namespace is used twice, to choose the endpoint and in the object's metadata. The two must
// agree, as the API server rejects an object whose namespace differs from that of the request.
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
  // The list is optional, so it has to be tested before the loop dereferences it.
  if (!rbObj.Subjects) return false;
  for (const k8s::Subject& s : *rbObj.Subjects) {
    // Both parts must match: an account "a" in namespace "x" is not found by a search for "a" in
    // "y".
    if (s.Name == sa && s.Namespace == ns) return true;
  }
  return false;
}

// PlanRoleBindings builds its bindings with this function too, so a change here alters both what
// is sent and what a plan shows.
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

std::string makeAddSubjectPatch(const std::string& sa, const std::string& saNamespace, const k8s::RoleBinding& read) {
  const TestSpec test{.Op = "test", .Path = "/metadata/resourceVersion", .Value = read.Metadata.ResourceVersion};
  std::string add;
  if (read.Subjects) {
    add = support::EncodeJson(PatchSpec{.Op = "add",
                                        .Path = "/subjects/-",
                                        .Value = serviceAccountSubject(sa, saNamespace)});
  } else {
    // A binding without subjects has no member to append to: the list is added whole.
    add = support::EncodeJson(AddSubjectsSpec{
        .Op = "add", .Path = "/subjects", .Value = std::vector<k8s::Subject>{serviceAccountSubject(sa, saNamespace)}});
  }
  std::string doc = "[";
  doc += support::EncodeJson(test);
  doc += ',';
  doc += add;
  doc += ']';
  return doc;
}

Expected<void> AddSaToRoleBindingWithRetries(const std::shared_ptr<k8s::Clientset>& k8sClient,
                                             const std::string& roleBinding, const std::string& roleBindingNs,
                                             const std::string& sa, const std::string& saNamespace,
                                             const std::string& role, const std::string& roleKind,
                                             const k8s::RoleBinding* read) {
  // The binding as last read (empty: not found); `known` is false when it must be read again.
  std::optional<k8s::RoleBinding> current;
  if (read) current = *read;
  bool known = read != nullptr;
  auto reread = [&]() -> Expected<void> {
    auto got = k8sClient->RbacV1beta1().RoleBindings(roleBindingNs).Get(roleBinding, k8s::GetOptions{});
    if (!got && !k8s::IsNotFound(got.error())) {
      support::PlainLog(fmt::format("Error returned by rolebinding get : {}", got.error().text()));
      return Fail(std::move(got.error()));
    }
    current = got ? std::optional<k8s::RoleBinding>(std::move(*got)) : std::nullopt;
    known = true;
    return {};
  };

  Error last;
  for (int attempt = 0; attempt < MaxRetries; ++attempt) {
    if (!known) {
      if (auto ok = reread(); !ok) return ok;
    }
    if (current && isSAInRoleBinding(*current, sa, saNamespace)) {
      // Another writer added it since the caller looked (a run beside this one, say).
      support::PlainLog(fmt::format("SA : {}.{} already present in rolebinding : {}.{}, so nothing to add", sa,
                                    saNamespace, roleBinding, roleBindingNs));
      return {};
    }

    if (current) {
      // The patch holds a test of the resource version read: the server refuses it (422) when
      // the binding changed since, so the account is never appended twice.
      const std::string tested = current->Metadata.ResourceVersion;
      auto patched = k8sClient->RbacV1beta1()
                         .RoleBindings(roleBindingNs)
                         .Patch(roleBinding, k8s::JSONPatchType, makeAddSubjectPatch(sa, saNamespace, *current));
      if (patched) {
        support::PlainLog(fmt::format("Patched rolebinding : {}.{}", roleBinding, roleBindingNs));
        return {};
      }
      last = std::move(patched.error());
      if (k8s::IsConflict(last) || k8s::IsInvalid(last)) {
        if (auto ok = reread(); !ok) return ok;
        // A 422 on a binding still at the version tested was no failed test: the patch itself
        // cannot be applied, and sending it again would not change that.
        if (k8s::IsInvalid(last) && current && current->Metadata.ResourceVersion == tested) {
          support::PlainLog(fmt::format("Error returned by rolebinding patch : {}", last.text()));
          return Fail(std::move(last));
        }
        support::PlainLog(
            fmt::format("Conflict reported on patch of rolebinding : {}.{}. Retrying patch operation, err : {}",
                        roleBinding, roleBindingNs, last.text()));
        continue;
      }
      if (!k8s::IsNotFound(last)) {
        support::PlainLog(fmt::format("Error returned by rolebinding patch : {}", last.text()));
        return Fail(std::move(last));
      }
      // Deleted since it was read: made anew below, within this attempt.
    }

    auto created = createRoleBinding(*k8sClient, roleBinding, roleBindingNs, role, roleKind, sa, saNamespace);
    if (created) {
      support::PlainLog(fmt::format("Created rolebinding : {}.{}", roleBinding, roleBindingNs));
      return {};
    }
    last = std::move(created.error());
    if (k8s::IsAlreadyExists(last)) {
      support::PlainLog(fmt::format("rolebinding object : {}.{} already exists, retrying patch, err: {}", roleBinding,
                                    roleBindingNs, last.text()));
      known = false;
      continue;
    }
    support::PlainLog(fmt::format("Error returned by rolebinding create, {}", last.text()));
    return Fail(std::move(last));
  }

  support::PlainLog(fmt::format("Exceeded maxretries : {} adding SA: {}.{} to rolebinding : {}.{}, giving up, err: {}",
                                MaxRetries, sa, saNamespace, roleBinding, roleBindingNs, last.text()));
  return Fail(std::move(last));
}

Expected<void> SetupRoleBinding(const std::shared_ptr<k8s::Clientset>& k8sClient, const std::string& roleBinding,
                                const std::string& roleBindingNs, const std::string& role, const std::string& roleKind,
                                const std::string& sa, const std::string& saNamespace) {
  auto rbObj = k8sClient->RbacV1beta1().RoleBindings(roleBindingNs).Get(roleBinding, k8s::GetOptions{});
  if (rbObj) {
    // Logs "already present" when the account is a subject; otherwise patches what was read.
    return AddSaToRoleBindingWithRetries(k8sClient, roleBinding, roleBindingNs, sa, saNamespace, role, roleKind,
                                         &*rbObj);
  }
  if (!k8s::IsNotFound(rbObj.error())) return Fail(std::move(rbObj.error()));

  support::PlainLog(fmt::format("Rolebinding {} does NOT exist in ns {}. Creating it", roleBinding, roleBindingNs));
  auto created = createRoleBinding(*k8sClient, roleBinding, roleBindingNs, role, roleKind, sa, saNamespace);
  if (created) return {};
  // Another writer made the binding since the get: add the account to theirs, read anew.
  if (k8s::IsAlreadyExists(created.error()))
    return AddSaToRoleBindingWithRetries(k8sClient, roleBinding, roleBindingNs, sa, saNamespace, role, roleKind);
  return Fail(std::move(created.error()));
}

}  // namespace vantrell::common
