// The checks of the nine kinds (private to the preflight library).
#pragma once

#include <string_view>

#include "preflight/check.h"

namespace vantrell::preflight {

struct KindContext {
  ObjectKey& key;  // namespace filled in with the default when the object names none
  const CheckSettings& settings;
  Report& report;
  ReferenceIndex& index;
};

using KindCheck = void (*)(std::string_view json, KindContext& ctx);

// The check of `kind` (one of the nine kinds of the resource group), or null.
KindCheck FindKindCheck(std::string_view kind);

// Books the decode error `text` ("decoding JSON: <path>: <what>") as a finding of `key`,
// with the path as its field when the text names one.
void AddDecodeFinding(Report& report, const ObjectKey& key, const std::string& text);

}  // namespace vantrell::preflight
