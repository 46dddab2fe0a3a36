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
#include "support/json_codec.h"

namespace vantrell::crd {

namespace codec_detail {

template <class T>
struct IsTypeMetaInline : std::false_type {};
template <class R>
struct IsTypeMetaInline<support::JsonInlineField<R, k8s::TypeMeta>> : std::true_type {};

}  // namespace codec_detail

// The request body of `object`: its compact JSON (strings escaped as everywhere, "<" as
// \u003c...) followed by one line feed, with `kind` and `apiVersion` written as given in
// place of the object's own. The object itself is only read, so the caller's copy keeps
// whatever kind and apiVersion it held, whether or not the request then succeeds.
template <class T>
std::string EncodeWire(const T& object, std::string_view kind, std::string_view api_version) {
  const k8s::TypeMeta wire_type{std::string(kind), std::string(api_version)};
  std::string out = "{";
  bool first = true;
  std::apply(
      [&](const auto&... field) {
        (
            [&] {
              if constexpr (codec_detail::IsTypeMetaInline<std::decay_t<decltype(field)>>::value) {
                support::json_detail::EncodeMembers(out, wire_type, first);
              } else {
                support::json_detail::EncodeField(out, object, field, first);
              }
            }(),
            ...);
      },
      T::JsonFields());
  out += "}\n";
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

}  // namespace vantrell::crd
