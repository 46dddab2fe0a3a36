// The wire codec of the resource group: the direct JSON codec, which converts nothing between
// versions and applies no defaults. Bodies name their registered kind and group version;
// decoded objects carry neither (the items of a decoded list keep what the answer gave them).
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "k8s/meta.h"
#include "support/error.h"
#include "support/json/encode.h"
#include "support/json/fields.h"

namespace vantrell::crd {

// The request body of `object`: its compact JSON (strings escaped as everywhere, "<" as
// \u003c...) followed by one line feed, with `kind` and `apiVersion` written as given in
// place of the object's own. The object itself is only read, so the caller's copy keeps
// whatever kind and apiVersion it held, whether or not the request then succeeds.
template <class T>
std::string EncodeWire(const T& object, std::string_view kind, std::string_view api_version) {
  // A copy carries the wire's type, so that the kind's one compiled encoder writes the body.
  T wire = object;
  wire.TypeMeta = k8s::TypeMeta{std::string(kind), std::string(api_version)};
  std::string out = support::EncodeJson(wire);
  out += "\n";
  return out;
}

// Decodes an answer body into a new T whose own kind and apiVersion are then set empty. Keys
// match member names exactly; unknown keys are ignored; absent members stay empty. A body that
// is not a T is an error.
template <class T>
Expected<T> DecodeWire(std::string_view body) {
  auto decoded = support::DecodeJson<T>(body);
  if (!decoded) return decoded;
  decoded->TypeMeta = k8s::TypeMeta{};
  return decoded;
}

// DecodeWire reading `body` in place (see support::DecodeJsonInPlace); `body` is unchanged.
template <class T>
Expected<T> DecodeWireInPlace(std::string& body) {
  T out{};
  if (auto r = support::DecodeJsonInPlace(body, out); !r) return Fail(std::move(r.error()));
  out.TypeMeta = k8s::TypeMeta{};
  return out;
}

}  // namespace vantrell::crd
