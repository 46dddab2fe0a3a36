// What the validation tests share: Kubernetes' label message and the fields of a fault list.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vantrell::validationtest {

inline const std::string kLabelPattern =
    "a DNS-1123 label must consist of lower case alphanumeric characters or '-', and must start "
    "and end with an alphanumeric character (e.g. 'my-name',  or '123-abc', regex used for "
    "validation is '[a-z0-9]([-a-z0-9]*[a-z0-9])?')";

// The fields of the faults of an optional list (a ValidationErrorList), in order; empty for no
// error.
template <class ErrorList>
std::vector<std::string> Fields(const std::optional<ErrorList>& errs) {
  std::vector<std::string> out;
  if (!errs) return out;
  for (const auto& e : errs->Errors()) out.push_back(e.Field);
  return out;
}

}  // namespace vantrell::validationtest
