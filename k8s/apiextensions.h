// The envelope of apiextensions custom resource definitions: metadata in full, spec and status
// carried as their exact JSON text (the program only asks whether a definition exists).
#pragma once

#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "k8s/meta.h"
#include "k8s/object.h"

namespace vantrell::k8s {

inline constexpr std::string_view ApiextensionsGroupName = "apiextensions.k8s.io";

struct CustomResourceDefinition : ApiObject<CustomResourceDefinition> {
  k8s::TypeMeta TypeMeta;
  ObjectMeta Metadata;
  support::RawJson Spec;    // empty text is written as null
  support::RawJson Status;  // empty text is written as null

  static constexpr auto JsonFields() {
    using C = CustomResourceDefinition;
    return std::tuple{Inline(&C::TypeMeta), Field(&C::Metadata, "metadata", kOmitEmpty), Field(&C::Spec, "spec"),
                      Field(&C::Status, "status", kOmitEmpty)};
  }
};

using CustomResourceDefinitionList = ObjectList<CustomResourceDefinition>;

}  // namespace vantrell::k8s

// The JSON encoders and decoders of these records are compiled once, in k8s/rbac_json.cpp.
VANTRELL_JSON_EXTERN(vantrell::k8s::CustomResourceDefinition);
VANTRELL_JSON_EXTERN(vantrell::k8s::CustomResourceDefinitionList);
