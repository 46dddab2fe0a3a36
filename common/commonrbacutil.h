// Granting a service account a role inside a namespace through a role binding: the binding is
// created when it is missing, and otherwise the account is appended to its subjects with a
// JSON patch, retried on write conflicts and on the race with another writer creating it.
// Every message goes to the plain logger; errors are returned unchanged, never raised.
#pragma once

#include <memory>
#include <string>
#include <tuple>

#include "k8s/clientset.h"
#include "k8s/rbac.h"
#include "support/error.h"
#include "support/json/fields.h"

namespace vantrell::common {

// Patch attempts of AddSaToRoleBindingWithRetries, made one directly after the other.
inline constexpr int MaxRetries = 10;

// One operation of a JSON patch (RFC 6902). No key is left out when empty.
struct PatchSpec {
  std::string Op;
  std::string Path;
  k8s::Subject Value;

  static constexpr auto JsonFields() {
    using support::Field;
    return std::tuple{Field(&PatchSpec::Op, "op"), Field(&PatchSpec::Path, "path"), Field(&PatchSpec::Value, "value")};
  }
};

// Makes sure that the service account `sa` of `saNamespace` is a subject of the role binding
// `roleBinding` in `roleBindingNs`, which refers to the role `role` of kind `roleKind`
// ("ClusterRole" or "Role"). One get decides:
//   - the account is already a subject (same name and namespace, any kind): logs
//     "SA : <sa>.<saNamespace> already present in rolebinding : <rb>.<rbNs>, so nothing to add";
//   - the binding lacks it: AddSaToRoleBindingWithRetries, whose result is returned;
//   - the binding is not found: logs "Rolebinding <rb> does NOT exist in ns <rbNs>. Creating it"
//     and creates it with the account as its only subject; when another writer created it in
//     between (already exists), AddSaToRoleBindingWithRetries follows;
//   - any other failure of the get or the create is returned as it came, with no line.
// `k8sClient` must not be null.
Expected<void> SetupRoleBinding(const std::shared_ptr<k8s::Clientset>& k8sClient, const std::string& roleBinding,
                                const std::string& roleBindingNs, const std::string& role,
                                const std::string& roleKind, const std::string& sa, const std::string& saNamespace);

// Appends the service account to the binding's subjects with the JSON patch
// [{"op":"add","path":"/subjects/-","value":<subject>}] (content type
// application/json-patch+json), in at most MaxRetries attempts:
//   - success: logs "Patched rolebinding : <rb>.<rbNs>";
//   - not found: creates the binding (as SetupRoleBinding does) and logs "Created rolebinding :
//     <rb>.<rbNs>"; when that create finds the binding already there, logs "rolebinding object :
//     <rb>.<rbNs> already exists, retrying patch, err: <err>" and tries again; any other create
//     failure is logged as "Error returned by rolebinding create, <err>" and returned;
//   - conflict: logs "Conflict reported on patch of rolebinding : <rb>.<rbNs>. Retrying patch
//     operation, err : <err>" and tries again;
//   - any other failure: logs "Error returned by rolebinding patch : <err>" and returns it.
// After MaxRetries attempts logs "Exceeded maxretries : 10 adding SA: <sa>.<saNs> to
// rolebinding : <rb>.<rbNs>, giving up, err: <err>" and returns the last error. The patch does
// not look at the subjects already present. `k8sClient` must not be null.
Expected<void> AddSaToRoleBindingWithRetries(const std::shared_ptr<k8s::Clientset>& k8sClient,
                                             const std::string& roleBinding, const std::string& roleBindingNs,
                                             const std::string& sa, const std::string& saNamespace,
                                             const std::string& role, const std::string& roleKind);

// Internal to the package (declared here for its tests).

// Whether some subject of `rbObj` has the name `sa` and the namespace `ns` (exact texts; kind
// and API group are not compared). No subjects gives false.
bool isSAInRoleBinding(const k8s::RoleBinding& rbObj, const std::string& sa, const std::string& ns);

// The role binding this package creates: metadata name and namespace only, the service
// account as its one subject, and a role reference to `role` of kind `roleKind` whose API
// group is sent as the empty text.
k8s::RoleBinding makeRoleBindingObj(const std::string& roleBinding, const std::string& roleBindingNs,
                                    const std::string& role, const std::string& roleKind, const std::string& sa,
                                    const std::string& saNamespace);

// The patch document that appends the service account to a binding's subjects: a JSON array
// holding one PatchSpec, compact, with no trailing line feed. An empty `saNamespace` leaves
// the subject's "namespace" key out.
std::string makeAddSubjectPatch(const std::string& sa, const std::string& saNamespace);

}  // namespace vantrell::common
