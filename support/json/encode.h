// The one JSON encoder of the program's records: walks a record's table (support/json/fields.h
// describes the written form).
#pragma once

#include <charconv>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "support/base64.h"
#include "support/json/fields.h"
#include "support/json/strings.h"

namespace vantrell::support {

namespace detail {

template <class T>
void EncodeValue(std::string& out, const T& v);

// Whether omitempty leaves the value out. Records and custom leaves are never left out.
template <class T>
bool OmitAsEmpty(const T& v) {
  if constexpr (std::is_same_v<T, std::string>) return v.empty();
  else if constexpr (std::is_same_v<T, bool>) return !v;
  else if constexpr (std::is_integral_v<T>) return v == 0;
  else if constexpr (IsOptional<T>::value) {
    using U = typename T::value_type;
    if constexpr (IsVector<U>::value || IsMap<U>::value) return !v || v->empty();
    else return !v;
  } else if constexpr (IsVector<T>::value || IsMap<T>::value) return v.empty();
  else return false;
}

template <class R>
void EncodeMembers(std::string& out, const R& rec, bool& first);

template <class R, class M>
void EncodeField(std::string& out, const R& rec, const JsonInlineField<R, M>& f, bool& first) {
  EncodeMembers(out, rec.*(f.member), first);
}

template <class R, class M>
void EncodeField(std::string& out, const R& rec, const JsonField<R, M>& f, bool& first) {
  const auto& v = rec.*(f.member);
  if ((f.flags & kOmitEmpty) && OmitAsEmpty(v)) return;
  if (!first) out.push_back(',');
  first = false;
  out.push_back('"');
  out.append(f.key);  // keys are plain ASCII names: nothing to escape
  out.append("\":");
  EncodeValue(out, v);
}

template <class R>
void EncodeMembers(std::string& out, const R& rec, bool& first) {
  std::apply([&](const auto&... f) { (EncodeField(out, rec, f, first), ...); }, R::JsonFields());
}

template <class R>
void EncodeRecord(std::string& out, const R& rec) {
  out.push_back('{');
  bool first = true;
  EncodeMembers(out, rec, first);
  out.push_back('}');
}

template <class T>
void EncodeValue(std::string& out, const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    AppendJsonString(out, v);
  } else if constexpr (std::is_same_v<T, bool>) {
    out.append(v ? "true" : "false");
  } else if constexpr (std::is_integral_v<T>) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
  } else if constexpr (IsOptional<T>::value) {
    if (!v) out.append("null");
    else EncodeValue(out, *v);
  } else if constexpr (kIsBytes<T>) {
    out.push_back('"');
    AppendBase64(out, std::string_view(reinterpret_cast<const char*>(v.data()), v.size()));
    out.push_back('"');
  } else if constexpr (IsVector<T>::value) {
    out.push_back('[');
    bool first = true;
    for (const auto& e : v) {
      if (!first) out.push_back(',');
      const size_t before = out.size();
      EncodeValue(out, e);
      if (first && v.size() >= 64) {
        // Long lists (a list answer's items) hold look-alike elements: room for all of them,
        // sized by the first plus an eighth, spares copying the text as it grows.
        const size_t each = out.size() - before + 1;
        const size_t want = out.size() + each * (v.size() - 1) + each * v.size() / 8;
        if (want > out.capacity()) out.reserve(want);
      }
      first = false;
    }
    out.push_back(']');
  } else if constexpr (IsMap<T>::value) {
    out.push_back('{');
    bool first = true;
    for (const auto& [k, e] : v) {  // std::map: ascending byte order, as Go writes maps
      if (!first) out.push_back(',');
      first = false;
      AppendJsonString(out, k);
      out.push_back(':');
      EncodeValue(out, e);
    }
    out.push_back('}');
  } else if constexpr (std::is_same_v<T, RawJson>) {
    // Compact and escaped like every other value, as Go's encoder writes a value's own JSON.
    if (v.Raw.empty()) out.append("null");
    else AppendCompactJson(out, v.Raw);
  } else if constexpr (JsonCustom<T>) {
    JsonCodec<T>::Encode(out, v);
  } else {
    static_assert(JsonRecord<T>, "type has no JSON form: add a JsonFields() table or a JsonCodec");
    EncodeRecord(out, v);
  }
}

}  // namespace detail

// The JSON form of `v`, compact, without a trailing line feed.
template <class T>
std::string EncodeJson(const T& v) {
  std::string out;
  detail::EncodeValue(out, v);
  return out;
}

}  // namespace vantrell::support
