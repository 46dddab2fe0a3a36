// Generates FunctionLists like those a cluster returns: every function with server metadata
// (uid, resource version, labels, annotations, managed fields), references to secrets and
// config maps, resources and an invocation strategy; about 1 KB of JSON per function.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "pkg/apis/v1/types.h"
#include "support/json/encode.h"

namespace vantrell::bench {

// The i-th function of namespace `ns`; deterministic.
inline v1::Function MakeFunction(size_t i, const std::string& ns = "fn-ns") {
  const std::string n = std::to_string(i);
  v1::Function fn;
  fn.TypeMeta = {.Kind = "Function", .APIVersion = std::string(v1::SchemeGroupVersion)};
  fn.Metadata.Name = "function-" + n;
  fn.Metadata.Namespace = ns;
  fn.Metadata.UID = "4f1c2b8e-0d3a-4e5f-9a7b-" + std::string(12 - std::min<size_t>(12, n.size()), '0') + n;
  fn.Metadata.ResourceVersion = std::to_string(1000000 + i);
  fn.Metadata.Generation = 1;
  fn.Metadata.CreationTimestamp = k8s::Time::MustParse("2021-06-01T10:00:00Z");
  fn.Metadata.Labels = std::map<std::string, std::string>{{"app", "shop"}, {"tier", "backend"}, {"owner", "team-" + n}};
  fn.Metadata.Annotations = std::map<std::string, std::string>{{"korvane.io/revision", n},
                                                               {"description", "generated function number " + n}};
  fn.Metadata.ManagedFields = std::vector<k8s::ManagedFieldsEntry>{{
      .Manager = "korvane-cli",
      .Operation = "Update",
      .APIVersion = std::string(v1::SchemeGroupVersion),
      .Time = k8s::Time::MustParse("2021-06-01T10:00:00Z"),
      .FieldsType = "FieldsV1",
      .FieldsV1 =
          support::RawJson{
              R"({"f:spec":{".":{},"f:InvokeStrategy":{".":{}},"f:configmaps":{},"f:environment":{},"f:package":{},"f:resources":{},"f:secrets":{}}})"},
  }};
  fn.Spec.Environment = {ns, "nodejs-" + std::to_string(i % 7)};
  fn.Spec.Package = {.PackageRef = {ns, "pkg-" + n, std::to_string(2000000 + i)}, .FunctionName = "handler.main"};
  fn.Spec.Secrets = std::vector<v1::SecretReference>{{ns, "db-credentials"}, {ns, "api-key-" + n}};
  fn.Spec.ConfigMaps = std::vector<v1::ConfigMapReference>{{ns, "settings"}};
  fn.Spec.Resources.Limits = k8s::ResourceList{{"cpu", k8s::Quantity::MustParse("500m")},
                                               {"memory", k8s::Quantity::MustParse("256Mi")}};
  fn.Spec.Resources.Requests = k8s::ResourceList{{"cpu", k8s::Quantity::MustParse("100m")},
                                                 {"memory", k8s::Quantity::MustParse("128Mi")}};
  // Member by member: a braced temporary here trips GCC 12's -Wmaybe-uninitialized.
  fn.Spec.InvokeStrategy.ExecutionStrategy.ExecutorType = std::string(v1::ExecutorTypePoolmgr);
  fn.Spec.InvokeStrategy.ExecutionStrategy.MinScale = 1;
  fn.Spec.InvokeStrategy.ExecutionStrategy.MaxScale = 10;
  fn.Spec.InvokeStrategy.ExecutionStrategy.TargetCPUPercent = 80;
  fn.Spec.InvokeStrategy.StrategyType = std::string(v1::StrategyTypeExecution);
  return fn;
}

// A list of `count` functions.
inline v1::FunctionList MakeFunctionList(size_t count, const std::string& ns = "fn-ns") {
  v1::FunctionList list;
  list.TypeMeta = {.Kind = "FunctionList", .APIVersion = std::string(v1::SchemeGroupVersion)};
  list.Metadata.ResourceVersion = "9999999";
  list.Items.emplace();
  list.Items->reserve(count);
  for (size_t i = 0; i < count; ++i) list.Items->push_back(MakeFunction(i, ns));
  return list;
}

// The JSON text of such a list, as the API server would send it (with its final line feed).
inline std::string MakeFunctionListJson(size_t count, const std::string& ns = "fn-ns") {
  std::string text = support::EncodeJson(MakeFunctionList(count, ns));
  text.push_back('\n');
  return text;
}

}  // namespace vantrell::bench
