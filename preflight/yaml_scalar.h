// YAML scalars typed as Kubernetes' own YAML reader types them (YAML 1.1), for the JSON form
// of a manifest.
#pragma once

#include <string>
#include <string_view>

namespace vantrell::preflight {

// Whether a plain scalar's text stands for null ("", "~", "null", "Null", "NULL").
bool IsYamlNull(std::string_view s);

// Appends to `token` the JSON form of a scalar that is not a mapping key: `tag` is "?" for a
// plain scalar without a tag (its text types it: null, true/yes/on, false/no/off, integers in
// decimal, 0x, 0o/0 octal and 0b forms, floats), "!" for a quoted or block scalar without one
// (a string), else its tag. False when the value has no JSON form (.nan, .inf, a float out of
// range).
bool YamlScalarToJson(std::string_view tag, std::string_view value, std::string& token);

}  // namespace vantrell::preflight
