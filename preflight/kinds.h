// The checks of the nine kinds (private to the preflight library).
#pragma once

#include <span>
#include <string_view>

#include "preflight/check.h"

namespace vantrell::preflight {

struct KindContext {
  ObjectResult& result;  // its key's namespace filled in with the default when the object names none
  const CheckSettings& settings;
  bool collect;  // fill in result.note
};

using KindCheck = void (*)(std::string_view json, KindContext& ctx);

// One of the nine kinds of the resource group: its name, its resource (what a list asks
// for) and its check.
struct KindInfo {
  std::string_view kind;
  std::string_view resource;
  KindCheck check;
};

// The nine kinds, packages before functions (so that the live check knows the packages when it
// reads the functions that refer to them).
std::span<const KindInfo> Kinds();

// The check of `kind` (one of the nine kinds of the resource group), or null.
KindCheck FindKindCheck(std::string_view kind);

// Adds the decode error `error` as a finding of `result`, with the path of the member as its
// field when it names one.
void AddDecodeFinding(ObjectResult& result, const Error& error);

}  // namespace vantrell::preflight
