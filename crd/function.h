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

// What FunctionInterface::ListEachKept keeps of a function: what the reference check reads
// (common/references.h): its name and namespace, its secrets and config maps, its package
// reference.
namespace vantrell::support {

template <>
struct JsonKeep<v1::Function, v1::Function> {
  static constexpr std::array<std::string_view, 0> kFull{};
  static constexpr std::array<std::string_view, 2> kPartial{"metadata", "spec"};
};
template <>
struct JsonKeep<v1::Function, k8s::ObjectMeta> {
  static constexpr std::array<std::string_view, 2> kFull{"name", "namespace"};
  static constexpr std::array<std::string_view, 0> kPartial{};
};
template <>
struct JsonKeep<v1::Function, v1::FunctionSpec> {
  static constexpr std::array<std::string_view, 2> kFull{"secrets", "configmaps"};
  static constexpr std::array<std::string_view, 1> kPartial{"package"};
};
template <>
struct JsonKeep<v1::Function, v1::FunctionPackageRef> {
  static constexpr std::array<std::string_view, 1> kFull{"packageref"};
  static constexpr std::array<std::string_view, 0> kPartial{};
};

}  // namespace vantrell::support
