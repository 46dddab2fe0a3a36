// The typed client of Environment objects ("environments" on the wire).
#pragma once

#include "crd/typed_client.h"
#include "pkg/apis/v1/types.h"

namespace vantrell::crd {

inline constexpr ResourceNames kEnvironmentNames{"Environment", "EnvironmentList", "environments"};

// Create, Delete, Get, List, Update and Watch of Environment objects in one namespace.
using EnvironmentInterface = ResourceInterface<v1::Environment, v1::EnvironmentList>;

// The implementation of EnvironmentInterface; KorvaneClient::Environments hands it out.
using environmentClient = ResourceClient<v1::Environment, v1::EnvironmentList, kEnvironmentNames>;
extern template class ResourceClient<v1::Environment, v1::EnvironmentList, kEnvironmentNames>;

}  // namespace vantrell::crd
