// The one compilation of these records' JSON encoders and decoders.
#include "k8s/apiextensions.h"
#include "k8s/rbac.h"

#include "support/json/decode.h"
#include "support/json/encode.h"

// Pairs with the VANTRELL_JSON_EXTERN lines that close k8s/rbac.h: each type declared there needs
// its line here, the list types as well as their elements.
VANTRELL_JSON_INSTANTIATE(vantrell::k8s::RoleBinding);
VANTRELL_JSON_INSTANTIATE(vantrell::k8s::RoleBindingList);
VANTRELL_JSON_INSTANTIATE(vantrell::k8s::ClusterRoleBinding);
VANTRELL_JSON_INSTANTIATE(vantrell::k8s::ClusterRoleBindingList);
VANTRELL_JSON_INSTANTIATE(vantrell::k8s::CustomResourceDefinition);
VANTRELL_JSON_INSTANTIATE(vantrell::k8s::CustomResourceDefinitionList);
