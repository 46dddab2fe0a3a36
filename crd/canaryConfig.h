// The typed client of CanaryConfig objects ("canaryconfigs" on the wire).
#pragma once

#include "crd/typed_client.h"
#include "pkg/apis/v1/types.h"

namespace vantrell::crd {

inline constexpr ResourceNames kCanaryConfigNames{"CanaryConfig", "CanaryConfigList", "canaryconfigs"};

// Create, Delete, Get, List, Update and Watch of CanaryConfig objects in one namespace.
using CanaryConfigInterface = ResourceInterface<v1::CanaryConfig, v1::CanaryConfigList>;

// The implementation of CanaryConfigInterface; KorvaneClient::CanaryConfigs hands it out.
using canaryConfigClient = ResourceClient<v1::CanaryConfig, v1::CanaryConfigList, kCanaryConfigNames>;
extern template class ResourceClient<v1::CanaryConfig, v1::CanaryConfigList, kCanaryConfigNames>;

}  // namespace vantrell::crd
