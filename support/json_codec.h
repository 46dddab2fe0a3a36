// The one JSON encoder and the one JSON decoder of the program's records.
//
// A record declares its JSON form once, beside its members, as a table that both walk:
//
//   struct Subject {
//     std::string Kind, APIGroup, Name, Namespace;
//     static constexpr auto JsonFields() {
//       using support::Field;
//       return std::tuple{Field(&Subject::Kind, "kind"),
//                         Field(&Subject::APIGroup, "apiGroup", support::kOmitEmpty), ...};
//     }
//   };
//
// Writing follows Go's encoding/json: compact, members in table order, kOmitEmpty leaves out
// "", 0, false, an absent or empty list, map or byte string and an absent optional, but never a
// record; an absent list, map or optional written without kOmitEmpty is null; maps in ascending
// byte order; byte strings as standard Base64 with padding; strings with Go's escaping.
// Inline(&R::Member) writes (and reads) the members of an embedded record at the level of its container,
// like a Go embedded struct (TypeMeta, LocalObjectReference).
//
// Reading uses simdjson's on-demand parser: keys are matched case-sensitively, unknown keys
// are ignored (but must still be valid JSON), null or a missing key leaves the member empty,
// a repeated key overwrites the earlier value (nested records are merged into, as Go does).
// A value of the wrong JSON type, bad Base64, an integer with a fraction or an exponent or out
// of its member's range, invalid UTF-8 anywhere in the text, nesting deeper than
// kJsonMaxDepth or trailing data fail the whole read; the error names the member's path
// ("spec.secrets", "items[3].metadata.labels").
//
// Leaf types of their own (Quantity, Time, raw JSON) specialise JsonCodec<T> with
//   static void Encode(std::string& out, const T&);
//   static bool Decode(simdjson::ondemand::value& v, T& out, JsonDecodeState& st);
#pragma once

#include <simdjson.h>

#include <charconv>
#include <limits>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/error.h"
#include "support/json_string.h"

namespace vantrell::support {

// Flags of a table entry.
inline constexpr unsigned kOmitEmpty = 1;  // Go's omitempty

// Deepest nesting of objects and arrays a document may have.
inline constexpr int kJsonMaxDepth = 512;

// One entry of a record's table.
template <class R, class M>
struct JsonField {
  M R::*member;
  std::string_view key;
  unsigned flags;
};

// A member written under `key`.
template <class R, class M>
constexpr JsonField<R, M> Field(M R::*member, std::string_view key, unsigned flags = 0) {
  return {member, key, flags};
}

// An embedded record, like a Go embedded struct: its members stand at the level of the
// enclosing record.
template <class R, class M>
struct JsonInlineField {
  M R::*member;
};

template <class R, class M>
constexpr JsonInlineField<R, M> Inline(M R::*member) {
  return {member};
}

// A JSON value kept as its exact text (any value: object, array, string, number, literal).
// Empty text means absent and is written as null.
struct RawJson {
  std::string Raw;
};

// Customisation point for leaf types with a JSON form of their own.
template <class T>
struct JsonCodec;

template <class T>
concept JsonRecord = requires { T::JsonFields(); };

template <class T>
concept JsonCustom = requires(std::string& out, const T& v) { JsonCodec<T>::Encode(out, v); };

// What the decoder carries while it walks a document: the nesting depth and, after a
// failure, the reason and the path to the member (innermost first).
class JsonDecodeState {
 public:
  // Records a failure; returns false so that callers can `return st.Fail(...)`.
  bool Fail(std::string what) {
    what_ = std::move(what);
    return false;
  }
  bool Fail(simdjson::error_code e);
  bool WrongType(std::string_view expected, simdjson::ondemand::json_type got);
  // Adds a key or an index to the failure's path while unwinding.
  void AddKey(std::string_view key) { path_.emplace_back(key); }
  void AddIndex(size_t i) { path_.push_back("[" + std::to_string(i) + "]"); }
  bool Enter() {
    if (++depth_ > kJsonMaxDepth) return Fail("JSON nesting is deeper than " + std::to_string(kJsonMaxDepth) + " levels");
    return true;
  }
  void Leave() { --depth_; }
  int depth() const { return depth_; }
  // End of the text being read, for values that run to it.
  const char* document_end() const { return end_; }
  void set_document_end(const char* end) { end_ = end; }
  // The error text: "decoding JSON: <path>: <what>" (no path at the top level).
  Error ToError() const;

 private:
  std::string what_;
  std::vector<std::string> path_;
  int depth_ = 0;
  const char* end_ = nullptr;
};

namespace json_detail {

template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};
template <class T> struct IsVector : std::false_type {};
template <class T> struct IsVector<std::vector<T>> : std::true_type {};
template <class T> struct IsMap : std::false_type {};
template <class T> struct IsMap<std::map<std::string, T>> : std::true_type {};

template <class T>
constexpr bool kIsBytes = std::is_same_v<T, std::vector<uint8_t>>;

void AppendBase64(std::string& out, const std::vector<uint8_t>& bytes);
bool DecodeBase64(std::string_view text, std::vector<uint8_t>& out);

// Checks (and consumes) a value that no member takes: it must be valid JSON within the depth cap.
bool SkipValue(simdjson::ondemand::value& v, JsonDecodeState& st);
// Reads a value as its exact text, after checking that it is valid JSON.
bool ReadRaw(simdjson::ondemand::value& v, std::string& out, JsonDecodeState& st);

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
    AppendBase64(out, v);
  } else if constexpr (IsVector<T>::value) {
    out.push_back('[');
    bool first = true;
    for (const auto& e : v) {
      if (!first) out.push_back(',');
      first = false;
      EncodeValue(out, e);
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
    out.append(v.Raw.empty() ? std::string_view("null") : std::string_view(v.Raw));
  } else if constexpr (JsonCustom<T>) {
    JsonCodec<T>::Encode(out, v);
  } else {
    static_assert(JsonRecord<T>, "type has no JSON form: add a JsonFields() table or a JsonCodec");
    out.push_back('{');
    bool first = true;
    EncodeMembers(out, v, first);
    out.push_back('}');
  }
}

template <class T>
bool DecodeValue(simdjson::ondemand::value& v, T& out, JsonDecodeState& st);

enum class Match { kNone, kOk, kFailed };

template <class R>
Match DecodeMember(R& rec, std::string_view key, simdjson::ondemand::value& v, JsonDecodeState& st);

template <class R, class M>
Match DecodeField(R& rec, const JsonInlineField<R, M>& f, std::string_view key, simdjson::ondemand::value& v,
                  JsonDecodeState& st) {
  return DecodeMember(rec.*(f.member), key, v, st);
}

template <class R, class M>
Match DecodeField(R& rec, const JsonField<R, M>& f, std::string_view key, simdjson::ondemand::value& v,
                  JsonDecodeState& st) {
  if (key != f.key) return Match::kNone;
  if (!DecodeValue(v, rec.*(f.member), st)) {
    st.AddKey(key);
    return Match::kFailed;
  }
  return Match::kOk;
}

template <class R>
Match DecodeMember(R& rec, std::string_view key, simdjson::ondemand::value& v, JsonDecodeState& st) {
  Match m = Match::kNone;
  // Stops at the first entry that takes the key (an inline record may take it too).
  std::apply([&](const auto&... f) { (void)(((m = DecodeField(rec, f, key, v, st)) != Match::kNone) || ...); },
             R::JsonFields());
  return m;
}

inline bool TypeOf(simdjson::ondemand::value& v, simdjson::ondemand::json_type& t, JsonDecodeState& st) {
  if (auto e = v.type().get(t)) return st.Fail(e);
  return true;
}

template <class T>
bool DecodeInteger(simdjson::ondemand::value& v, T& out, JsonDecodeState& st) {
  int64_t x;
  if (auto e = v.get_int64().get(x)) {
    if (e == simdjson::INCORRECT_TYPE) return st.Fail("number is not an integer");
    if (e == simdjson::NUMBER_OUT_OF_RANGE) return st.Fail("integer out of range");
    return st.Fail(e);
  }
  if constexpr (!std::is_same_v<T, int64_t>) {
    if (x < int64_t(std::numeric_limits<T>::min()) || x > int64_t(std::numeric_limits<T>::max()))
      return st.Fail("integer out of range");
  }
  out = static_cast<T>(x);
  return true;
}

template <class T>
bool DecodeValue(simdjson::ondemand::value& v, T& out, JsonDecodeState& st) {
  using simdjson::ondemand::json_type;
  if constexpr (JsonCustom<T>) {
    return JsonCodec<T>::Decode(v, out, st);
  } else if constexpr (std::is_same_v<T, RawJson>) {
    return ReadRaw(v, out.Raw, st);
  } else {
    json_type t{};
    if (!TypeOf(v, t, st)) return false;
    if (t == json_type::null) {
      // Consume the literal (and check that it is one), then leave the member empty.
      bool is_null = false;
      if (auto e = v.is_null().get(is_null)) return st.Fail(e);
      if (!is_null) return st.Fail(simdjson::N_ATOM_ERROR);
      out = T{};
      return true;
    }
    if constexpr (std::is_same_v<T, std::string>) {
      if (t != json_type::string) return st.WrongType("string", t);
      std::string_view s;
      if (auto e = v.get_string().get(s)) return st.Fail(e);
      out.assign(s);
      return true;
    } else if constexpr (std::is_same_v<T, bool>) {
      if (t != json_type::boolean) return st.WrongType("boolean", t);
      if (auto e = v.get_bool().get(out)) return st.Fail(e);
      return true;
    } else if constexpr (std::is_integral_v<T>) {
      if (t != json_type::number) return st.WrongType("number", t);
      return DecodeInteger(v, out, st);
    } else if constexpr (IsOptional<T>::value) {
      if (!out) out.emplace();
      if constexpr (IsVector<typename T::value_type>::value || IsMap<typename T::value_type>::value ||
                    !JsonRecord<typename T::value_type>) {
        // Lists, maps and leaves are replaced by the later value; records are merged into.
        *out = typename T::value_type{};
      }
      return DecodeValue(v, *out, st);
    } else if constexpr (kIsBytes<T>) {
      if (t != json_type::string) return st.WrongType("string", t);
      std::string_view s;
      if (auto e = v.get_string().get(s)) return st.Fail(e);
      if (!DecodeBase64(s, out)) return st.Fail("illegal base64 data");
      return true;
    } else if constexpr (IsVector<T>::value) {
      if (t != json_type::array) return st.WrongType("array", t);
      simdjson::ondemand::array a;
      if (auto e = v.get_array().get(a)) return st.Fail(e);
      if (!st.Enter()) return false;
      out.clear();
      // Counting first sizes the list exactly and spares moving large records while it grows.
      size_t count = 0;
      if (auto e = a.count_elements().get(count)) return st.Fail(e);
      out.reserve(count);
      size_t i = 0;
      for (auto el : a) {
        simdjson::ondemand::value ev;
        if (auto e = el.get(ev)) return st.Fail(e);
        out.emplace_back();
        if (!DecodeValue(ev, out.back(), st)) {
          st.AddIndex(i);
          return false;
        }
        ++i;
      }
      st.Leave();
      return true;
    } else if constexpr (IsMap<T>::value) {
      if (t != json_type::object) return st.WrongType("object", t);
      simdjson::ondemand::object o;
      if (auto e = v.get_object().get(o)) return st.Fail(e);
      if (!st.Enter()) return false;
      out.clear();
      for (auto fr : o) {
        simdjson::ondemand::field f;
        if (auto e = std::move(fr).get(f)) return st.Fail(e);
        std::string_view k;
        if (auto e = f.unescaped_key().get(k)) return st.Fail(e);
        std::string key(k);
        typename T::mapped_type item{};
        if (!DecodeValue(f.value(), item, st)) {
          st.AddKey(key);
          return false;
        }
        out.insert_or_assign(std::move(key), std::move(item));
      }
      st.Leave();
      return true;
    } else {
      static_assert(JsonRecord<T>, "type has no JSON form: add a JsonFields() table or a JsonCodec");
      if (t != json_type::object) return st.WrongType("object", t);
      simdjson::ondemand::object o;
      if (auto e = v.get_object().get(o)) return st.Fail(e);
      if (!st.Enter()) return false;
      for (auto fr : o) {
        simdjson::ondemand::field f;
        if (auto e = std::move(fr).get(f)) return st.Fail(e);
        std::string_view k;
        if (auto e = f.unescaped_key().get(k)) return st.Fail(e);
        Match m = DecodeMember(out, k, f.value(), st);
        if (m == Match::kFailed) return false;
        if (m == Match::kNone) {
          if (!SkipValue(f.value(), st)) {
            st.AddKey(k);
            return false;
          }
        }
      }
      st.Leave();
      return true;
    }
  }
}

// Runs `fn(root_value, state)` over a parsed copy of `json` (padded for simdjson) and checks
// that the root is followed by nothing but white space.
Expected<void> ParseAndRun(std::string_view json, bool (*fn)(simdjson::ondemand::value&, JsonDecodeState&, void*),
                           void* ctx);

}  // namespace json_detail

// Appends the JSON form of `v` to `out`.
template <class T>
void AppendJson(std::string& out, const T& v) {
  json_detail::EncodeValue(out, v);
}

// The JSON form of `v`, compact, without a trailing line feed.
template <class T>
std::string EncodeJson(const T& v) {
  std::string out;
  json_detail::EncodeValue(out, v);
  return out;
}

// Reads `json` (one JSON document: an object for a record or a map, an array for a list) into
// `out`, which should be empty; on failure `out` is left partly filled and must not be used.
template <class T>
Expected<void> DecodeJsonInto(std::string_view json, T& out) {
  return json_detail::ParseAndRun(
      json,
      [](simdjson::ondemand::value& v, JsonDecodeState& st, void* p) {
        return json_detail::DecodeValue(v, *static_cast<T*>(p), st);
      },
      &out);
}

// Reads `json` into a new T.
template <class T>
Expected<T> DecodeJson(std::string_view json) {
  T out{};
  if (auto r = DecodeJsonInto(json, out); !r) return std::unexpected(std::move(r.error()));
  return out;
}

// RawJson is itself a JSON document: a raw value can be decoded as a typed one later.
template <class T>
Expected<T> DecodeJson(const RawJson& raw) {
  return DecodeJson<T>(std::string_view(raw.Raw));
}

}  // namespace vantrell::support
