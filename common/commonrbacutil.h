// Granting a service account a role inside a namespace through a role binding: the binding is
// created when it is missing, and otherwise the account is appended to its subjects with a
// JSON patch that holds only while the binding is as it was read; on a conflict the binding is
// read again and the decision made anew, as on the race with another writer creating it.
// Every message goes to the plain logger; errors are returned unchanged, never raised.
#pragma once

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "k8s/clientset.h"
#include "k8s/rbac.h"
#include "support/error.h"
#include "support/json/fields.h"

namespace vantrell::common {

// Patch attempts of AddSaToRoleBindingWithRetries, made one directly after the other.
inline constexpr int MaxRetries = 10;

// One operation of a JSON patch (RFC 6902) that adds a subject. No key is left out when empty.
struct PatchSpec {
  std::string Op;
  std::string Path;
  k8s::Subject Value;

  static constexpr auto JsonFields() {
    using support::Field;
    return std::tuple{Field(&PatchSpec::Op, "op"), Field(&PatchSpec::Path, "path"), Field(&PatchSpec::Value, "value")};
  }
};

// The operation that tests a text member, e.g. the resource version read.
struct TestSpec {
  std::string Op;
  std::string Path;
  std::string Value;

  static constexpr auto JsonFields() {
    using support::Field;
    return std::tuple{Field(&TestSpec::Op, "op"), Field(&TestSpec::Path, "path"), Field(&TestSpec::Value, "value")};
  }
};

// The operation that adds a whole list of subjects (to a binding that has none).
struct AddSubjectsSpec {
  std::string Op;
  std::string Path;
  std::vector<k8s::Subject> Value;

  static constexpr auto JsonFields() {
    using support::Field;
    return std::tuple{Field(&AddSubjectsSpec::Op, "op"), Field(&AddSubjectsSpec::Path, "path"),
                      Field(&AddSubjectsSpec::Value, "value")};
  }
};

// Makes sure that the service account `sa` of `saNamespace` is a subject of the role binding
// `roleBinding` in `roleBindingNs`, which refers to the role `role` of kind `roleKind`
// ("ClusterRole" or "Role"). One get decides:
//   - the binding exists: AddSaToRoleBindingWithRetries with what was read, whose result is
//     returned (it logs "SA : <sa>.<saNamespace> already present in rolebinding : <rb>.<rbNs>,
//     so nothing to add" when the account is a subject, same name and namespace, any kind);
//   - the binding is not found: logs "Rolebinding <rb> does NOT exist in ns <rbNs>. Creating it"
//     and creates it with the account as its only subject; when another writer created it in
//     between (already exists), AddSaToRoleBindingWithRetries follows, reading it first;
//   - any other failure of the get or the create is returned as it came, with no line.
// `k8sClient` must not be null.
Expected<void> SetupRoleBinding(const std::shared_ptr<k8s::Clientset>& k8sClient, const std::string& roleBinding,
                                const std::string& roleBindingNs, const std::string& role, const std::string& roleKind,
                                const std::string& sa, const std::string& saNamespace);

// Adds the service account to the binding's subjects, deciding on what it read: `read` is the
// binding as the caller got it (null: it is read first). In at most MaxRetries attempts, each
// one write:
//   - the account is a subject already: logs "SA : <sa>.<saNs> already present in rolebinding
//     : <rb>.<rbNs>, so nothing to add" (another writer added it);
//   - the binding lacks it: the JSON patch of makeAddSubjectPatch (content type
//     application/json-patch+json), which the server refuses when the binding changed since it
//     was read. Success logs "Patched rolebinding : <rb>.<rbNs>". A conflict, or a 422 after
//     which the binding proves changed (a failed test), logs "Conflict reported on patch of
//     rolebinding : <rb>.<rbNs>. Retrying patch operation, err : <err>"; the binding is read
//     again and the next attempt decides anew. Any other failure (a 422 on an unchanged
//     binding included) logs "Error returned by rolebinding patch : <err>" and is returned;
//   - the binding is not found (at the read, or at the patch): creates it (as SetupRoleBinding
//     does) and logs "Created rolebinding : <rb>.<rbNs>"; when that create finds the binding
//     already there, logs "rolebinding object : <rb>.<rbNs> already exists, retrying patch,
//     err: <err>" and tries again; any other create failure is logged as "Error returned by
//     rolebinding create, <err>" and returned.
// A read that fails otherwise logs "Error returned by rolebinding get : <err>" and is returned.
// After MaxRetries attempts logs "Exceeded maxretries : 10 adding SA: <sa>.<saNs> to
// rolebinding : <rb>.<rbNs>, giving up, err: <err>" and returns the last error. `k8sClient`
// must not be null.
Expected<void> AddSaToRoleBindingWithRetries(const std::shared_ptr<k8s::Clientset>& k8sClient,
                                             const std::string& roleBinding, const std::string& roleBindingNs,
                                             const std::string& sa, const std::string& saNamespace,
                                             const std::string& role, const std::string& roleKind,
                                             const k8s::RoleBinding* read = nullptr);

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

// The patch document that adds the service account to `read`, the binding as it was read: a
// JSON array, compact, with no trailing line feed, of a test that the resource version is
// still the one read and then the add: of one subject at "/subjects/-" (a PatchSpec), or of
// the list holding it at "/subjects" when `read` has no subjects member. An empty
// `saNamespace` leaves the subject's "namespace" key out.
std::string makeAddSubjectPatch(const std::string& sa, const std::string& saNamespace, const k8s::RoleBinding& read);

}  // namespace vantrell::common
