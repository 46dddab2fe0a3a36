// RBAC role bindings and cluster role bindings (rbac.authorization.k8s.io v1beta1, whose JSON
// form v1 shares), with their JSON forms.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "k8s/meta.h"
#include "k8s/object.h"

namespace vantrell::k8s {

inline constexpr std::string_view RbacGroupName = "rbac.authorization.k8s.io";

// Values of Subject.Kind.
inline constexpr std::string_view ServiceAccountKind = "ServiceAccount";
inline constexpr std::string_view UserKind = "User";
inline constexpr std::string_view GroupKind = "Group";

// Who a binding grants its role to.
struct Subject {
  std::string Kind;
  std::string APIGroup;
  std::string Name;
  std::string Namespace;

  static constexpr auto JsonFields() {
    return std::tuple{Field(&Subject::Kind, "kind"), Field(&Subject::APIGroup, "apiGroup", kOmitEmpty),
                      Field(&Subject::Name, "name"), Field(&Subject::Namespace, "namespace", kOmitEmpty)};
  }
};

// The role a binding refers to.
struct RoleRef {
  std::string APIGroup;
  std::string Kind;
  std::string Name;

  static constexpr auto JsonFields() {
    return std::tuple{Field(&RoleRef::APIGroup, "apiGroup"), Field(&RoleRef::Kind, "kind"),
                      Field(&RoleRef::Name, "name")};
  }
};

struct RoleBinding : ApiObject<RoleBinding> {
  k8s::TypeMeta TypeMeta;
  ObjectMeta Metadata;
  std::optional<std::vector<Subject>> Subjects;
  k8s::RoleRef RoleRef;

  static constexpr auto JsonFields() {
    return std::tuple{Inline(&RoleBinding::TypeMeta), Field(&RoleBinding::Metadata, "metadata", kOmitEmpty),
                      Field(&RoleBinding::Subjects, "subjects", kOmitEmpty), Field(&RoleBinding::RoleRef, "roleRef")};
  }
};

using RoleBindingList = ObjectList<RoleBinding>;

struct ClusterRoleBinding : ApiObject<ClusterRoleBinding> {
  k8s::TypeMeta TypeMeta;
  ObjectMeta Metadata;
  std::optional<std::vector<Subject>> Subjects;
  k8s::RoleRef RoleRef;

  static constexpr auto JsonFields() {
    using B = ClusterRoleBinding;
    return std::tuple{Inline(&B::TypeMeta), Field(&B::Metadata, "metadata", kOmitEmpty),
                      Field(&B::Subjects, "subjects", kOmitEmpty), Field(&B::RoleRef, "roleRef")};
  }
};

using ClusterRoleBindingList = ObjectList<ClusterRoleBinding>;

}  // namespace vantrell::k8s

// The JSON encoders and decoders of these records are compiled once, in k8s/rbac_json.cpp.
VANTRELL_JSON_EXTERN(vantrell::k8s::RoleBinding);
VANTRELL_JSON_EXTERN(vantrell::k8s::RoleBindingList);
VANTRELL_JSON_EXTERN(vantrell::k8s::ClusterRoleBinding);
VANTRELL_JSON_EXTERN(vantrell::k8s::ClusterRoleBindingList);
