// What the task's reference check keeps of a function (name, namespace, secrets, config maps,
// package reference) as one JSON text, written out here on its own so that the kept read's tests
// compare it against the whole read without trusting the kept read's own list of members.
#pragma once

#include <string>

#include "pkg/apis/v1/types.h"
#include "support/json/encode.h"

namespace vantrell::testutil {

inline std::string KeptMembersOf(const v1::Function& fn) {
  v1::Function k;
  k.Metadata.Name = fn.Metadata.Name;
  k.Metadata.Namespace = fn.Metadata.Namespace;
  k.Spec.Secrets = fn.Spec.Secrets;
  k.Spec.ConfigMaps = fn.Spec.ConfigMaps;
  k.Spec.Package.PackageRef = fn.Spec.Package.PackageRef;
  return support::EncodeJson(k);
}

}  // namespace vantrell::testutil
