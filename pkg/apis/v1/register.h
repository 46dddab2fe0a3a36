// The API group and version under which the platform's custom resources are served.
#pragma once

#include <string_view>

namespace vantrell::v1 {

// The API group of every custom resource of the platform.
inline constexpr std::string_view resourceGroup = "korvane.io";

// The version of the resource model.
inline constexpr std::string_view SchemeGroupVersionVersion = "v1";

// resourceGroup, "/", the version: the apiVersion of every kind and list.
inline constexpr std::string_view SchemeGroupVersion = "korvane.io/v1";

}  // namespace vantrell::v1
