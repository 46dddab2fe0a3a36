// The typed client of Function objects ("functions" on the wire).
#pragma once

#include "crd/typed_client.h"
#include "pkg/apis/v1/types.h"

namespace vantrell::crd {

inline constexpr ResourceNames kFunctionNames{"Function", "FunctionList", "functions"};

// Create, Delete, Get, List, Update and Watch of Function objects in one namespace.
using FunctionInterface = ResourceInterface<v1::Function, v1::FunctionList>;

// The implementation of FunctionInterface; KorvaneClient::Functions hands it out.
using functionClient = ResourceClient<v1::Function, v1::FunctionList, kFunctionNames>;
extern template class ResourceClient<v1::Function, v1::FunctionList, kFunctionNames>;

}  // namespace vantrell::crd
