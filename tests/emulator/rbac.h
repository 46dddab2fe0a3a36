// Kubernetes' RBAC authorization, for callers that authenticate as service accounts: the
// request's attributes as the API server reads them from method, path and query; the
// decision from ClusterRoles, Roles and their bindings; the check that keeps a caller from
// writing a role binding that grants more than it holds or may bind; and the 403 answers.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tests/emulator/emulator.h"
#include "tests/emulator/wire.h"

namespace vantrell::emulator {

// The caller of a request.
struct UserInfo {
  std::string name;
  std::vector<std::string> groups;
};

// A service-account user ("system:serviceaccount:<ns>:<name>") with the groups Kubernetes
// gives it; nullopt for any other user name.
std::optional<UserInfo> ServiceAccountUser(const std::string& user);

// What the authorizer decides on.
struct RequestAttributes {
  UserInfo user;
  bool resource_request = false;
  std::string verb;  // get, list, watch, create, update, patch, delete, deletecollection, ...
  std::string group, version, resource, subresource, ns, name;
  std::string path;  // non-resource requests
};

// The attributes of a request: `query` is the raw query string (watch=, fieldSelector=).
RequestAttributes ReadAttributes(const UserInfo& user, const std::string& method, const std::string& path,
                                 const std::string& query);

struct PolicyRule {
  std::vector<std::string> verbs, api_groups, resources, resource_names, non_resource_urls;
};

class RbacPolicy {
 public:
  // Adds a ClusterRole, Role, ClusterRoleBinding or RoleBinding (rbac.authorization.k8s.io v1
  // or v1beta1; a later object of the same kind and name replaces the earlier). Returns an
  // error text, or "" when the object was taken.
  std::string Add(const Json& object);

  // Whether the rules bound to `a.user` allow the request. `reason` gets the authorizer's
  // reason on refusal (bindings whose role is missing), "" when there is none.
  bool Authorize(const RequestAttributes& a, std::string* reason) const;

  // The rules `user` holds in namespace `ns` (cluster-wide ones only when `ns` is empty), and
  // in `errors` the roles that bindings refer to but that do not exist.
  std::vector<PolicyRule> RulesFor(const UserInfo& user, const std::string& ns, std::vector<std::string>* errors) const;

  // The rules of the role a binding refers to: kind "ClusterRole" or "Role" (in `ns`).
  std::optional<std::vector<PolicyRule>> RoleRules(const std::string& kind, const std::string& name,
                                                   const std::string& ns) const;

 private:
  struct Role {
    std::string ns, name;  // ns empty for a ClusterRole
    std::vector<PolicyRule> rules;
  };
  struct Binding {
    std::string ns, name;  // ns empty for a ClusterRoleBinding
    std::string role_kind, role_name;
    std::vector<Json> subjects;
  };
  std::vector<Role> cluster_roles_, roles_;
  std::vector<Binding> cluster_bindings_, bindings_;
};

// The 403 the API server answers for a refused request.
ApiError Forbidden(const RequestAttributes& a, const std::string& reason);

// Kubernetes' rule for writing a role binding or cluster role binding (`binding`, the object
// to be stored, in namespace `ns`; empty for a cluster role binding) as `caller`: allowed
// when the caller may `bind` the role it refers to, or already holds every right of that
// role. Returns the error answer, or nullopt when the write may go on.
std::optional<ApiError> CheckBindingWrite(const RbacPolicy& policy, const UserInfo& caller, const Json& binding,
                                          const std::string& ns);

}  // namespace vantrell::emulator
