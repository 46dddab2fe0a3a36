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

#include <array>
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

#include "support/base64.h"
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

// ---- The decoding view of a record's table ----
//
// A record's table is flattened once, at compile time, into its leaves: one per key, the
// members of Inline records standing beside the record's own. A per-record key index (keys
// bucketed by length) maps a key to its leaf, so that a key costs one short bucket scan
// instead of a comparison with every entry of the table.

// A member of R itself.
template <class R, class M>
struct JsonLeaf {
  M R::*member;
  std::string_view key;
  constexpr M& Get(R& r) const { return r.*member; }
};

// A member of the Inline record `member` of R (which may itself be an Inline leaf).
template <class R, class M, class Inner>
struct JsonNestedLeaf {
  M R::*member;
  Inner inner;
  std::string_view key;
  constexpr auto& Get(R& r) const { return inner.Get(r.*member); }
};

template <class R>
constexpr auto FlatLeaves();

template <class R, class M>
constexpr auto LeavesOf(const JsonField<R, M>& f) {
  return std::tuple{JsonLeaf<R, M>{f.member, f.key}};
}

template <class R, class M>
constexpr auto LeavesOf(const JsonInlineField<R, M>& f) {
  return std::apply(
      [&](const auto&... l) { return std::tuple{JsonNestedLeaf<R, M, std::decay_t<decltype(l)>>{f.member, l, l.key}...}; },
      FlatLeaves<M>());
}

template <class R>
constexpr auto FlatLeaves() {
  return std::apply([](const auto&... f) { return std::tuple_cat(LeavesOf(f)...); }, R::JsonFields());
}

template <class R>
inline constexpr auto kJsonLeaves = FlatLeaves<R>();

template <size_t N>
struct JsonKeyIndex {
  static constexpr size_t kMaxKey = 64;
  // Keys sorted by length; of keys given twice only the first in table order is kept (it is
  // the one that takes the key).
  std::array<std::string_view, N> keys{};
  std::array<uint16_t, N> leaf{};
  // The keys of length L are keys[by_len[L] .. by_len[L + 1]).
  std::array<uint16_t, kMaxKey + 2> by_len{};

  // The leaf that takes `key`, or -1.
  int Find(std::string_view key) const {
    if (key.size() > kMaxKey) return -1;
    const size_t end = by_len[key.size() + 1];
    for (size_t i = by_len[key.size()]; i < end; ++i)
      if (std::char_traits<char>::compare(keys[i].data(), key.data(), key.size()) == 0) return leaf[i];
    return -1;
  }
};

template <class Leaves>
constexpr auto BuildKeyIndex(const Leaves& leaves) {
  constexpr size_t N = std::tuple_size_v<Leaves>;
  std::array<std::string_view, N> all{};
  std::apply(
      [&](const auto&... l) {
        size_t i = 0;
        ((all[i++] = l.key), ...);
      },
      leaves);
  JsonKeyIndex<N> ix;
  size_t n = 0;
  for (size_t len = 0; len <= ix.kMaxKey; ++len) {
    ix.by_len[len] = static_cast<uint16_t>(n);
    for (size_t i = 0; i < N; ++i) {
      if (all[i].size() != len) continue;
      bool earlier = false;
      for (size_t j = 0; j < i; ++j) earlier = earlier || all[j] == all[i];
      if (earlier) continue;
      ix.keys[n] = all[i];
      ix.leaf[n] = static_cast<uint16_t>(i);
      ++n;
    }
  }
  ix.by_len[ix.kMaxKey + 1] = static_cast<uint16_t>(n);
  for (size_t i = 0; i < N; ++i)
    if (all[i].size() > ix.kMaxKey) throw "a JSON key is longer than JsonKeyIndex::kMaxKey";  // fails constant evaluation
  return ix;
}

template <class R>
inline constexpr auto kJsonKeyIndex = BuildKeyIndex(kJsonLeaves<R>);

template <class R, size_t I>
bool DecodeLeaf(R& rec, simdjson::ondemand::value& v, JsonDecodeState& st) {
  constexpr const auto& leaf = std::get<I>(kJsonLeaves<R>);
  if (!DecodeValue(v, leaf.Get(rec), st)) {
    st.AddKey(leaf.key);
    return false;
  }
  return true;
}

// Decodes `v` into the leaf `idx` of R (a switch over the leaves).
template <class R, size_t... I>
bool DecodeLeafAt(int idx, R& rec, simdjson::ondemand::value& v, JsonDecodeState& st, std::index_sequence<I...>) {
  bool ok = true;
  (void)(((idx == static_cast<int>(I)) && ((ok = DecodeLeaf<R, I>(rec, v, st)), true)) || ...);
  return ok;
}

[[gnu::always_inline]] inline bool TypeOf(simdjson::ondemand::value& v, simdjson::ondemand::json_type& t,
                                          JsonDecodeState& st) {
  if (auto e = v.type().get(t)) return st.Fail(e);
  return true;
}

// The key of an object member. A key without escapes is taken straight from the text
// (stage 1 has checked its UTF-8); one with escapes is unescaped (and so checked) by simdjson.
[[gnu::always_inline]] inline bool ReadKey(simdjson::ondemand::field& f, std::string_view& key, JsonDecodeState& st) {
  const char* raw = reinterpret_cast<const char*>(f.key().raw());
  size_t n = 0;
  // The closing quote exists: the structural index of a document with an open string fails.
  while (raw[n] != '"' && raw[n] != '\\') ++n;
  if (raw[n] == '"') {
    key = std::string_view(raw, n);
    return true;
  }
  if (auto e = f.unescaped_key().get(key)) return st.Fail(e);
  return true;
}

// Sets `text` to what a string value holds between its quotes and returns true when it holds
// no escape (else the caller lets simdjson unescape it). Does not consume the value.
[[gnu::always_inline]] inline bool PlainStringToken(simdjson::ondemand::value& v, std::string_view& text) {
  const std::string_view tok = v.raw_json_token();  // the string and the white space after it
  if (tok.size() < 2 || tok.front() != '"') return false;
  if (std::char_traits<char>::find(tok.data() + 1, tok.size() - 1, '\\') != nullptr) return false;
  size_t end = tok.size();
  while (end > 1 && tok[end - 1] != '"') --end;
  if (end < 2) return false;
  text = tok.substr(1, end - 2);
  return true;
}

// Reads a string value (already known to be a string) into `out`, reusing its capacity.
inline bool ReadString(simdjson::ondemand::value& v, std::string& out, JsonDecodeState& st) {
  std::string_view s;
  if (PlainStringToken(v, s)) {
    simdjson::ondemand::raw_json_string consumed;
    if (auto e = v.get_raw_json_string().get(consumed)) return st.Fail(e);
    out.assign(s);
    return true;
  }
  if (auto e = v.get_string().get(s)) return st.Fail(e);
  out.assign(s);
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
      return ReadString(v, out, st);
    } else if constexpr (std::is_same_v<T, bool>) {
      if (t != json_type::boolean) return st.WrongType("boolean", t);
      if (auto e = v.get_bool().get(out)) return st.Fail(e);
      return true;
    } else if constexpr (std::is_integral_v<T>) {
      if (t != json_type::number) return st.WrongType("number", t);
      return DecodeInteger(v, out, st);
    } else if constexpr (IsOptional<T>::value) {
      if constexpr (IsVector<typename T::value_type>::value || IsMap<typename T::value_type>::value ||
                    !JsonRecord<typename T::value_type>) {
        // Lists, maps and leaves are replaced by the later value; records are merged into.
        out.emplace();
      } else if (!out) {
        out.emplace();
      }
      return DecodeValue(v, *out, st);
    } else if constexpr (kIsBytes<T>) {
      if (t != json_type::string) return st.WrongType("string", t);
      std::string_view s;
      if (!PlainStringToken(v, s) || v.get_raw_json_string().error() != simdjson::SUCCESS) {
        if (auto e = v.get_string().get(s)) return st.Fail(e);
      }
      if (!Base64Decode(s, out)) return st.Fail("illegal base64 data");
      return true;
    } else if constexpr (IsVector<T>::value) {
      if (t != json_type::array) return st.WrongType("array", t);
      simdjson::ondemand::array a;
      if (auto e = v.get_array().get(a)) return st.Fail(e);
      if (!st.Enter()) return false;
      out.clear();
      // Counting first sizes the list exactly and spares moving large records while it grows
      // (cheaper than growing: measured on a list of 100,000 functions).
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
        if (!ReadKey(f, k, st)) return false;
        // Servers write maps sorted: a key after the last one is appended without a search.
        // The value is read in place; a repeated key starts from an empty value (last wins).
        typename T::mapped_type* slot;
        if (out.empty() || std::string_view(out.rbegin()->first) < k) {
          slot = &out.emplace_hint(out.end(), std::piecewise_construct, std::forward_as_tuple(k), std::forward_as_tuple())
                      ->second;
        } else {
          auto [it, inserted] = out.try_emplace(std::string(k));
          if (!inserted) it->second = typename T::mapped_type{};
          slot = &it->second;
        }
        if (!DecodeValue(f.value(), *slot, st)) {
          st.AddKey(k);
          return false;
        }
      }
      st.Leave();
      return true;
    } else {
      static_assert(JsonRecord<T>, "type has no JSON form: add a JsonFields() table or a JsonCodec");
      if (t != json_type::object) return st.WrongType("object", t);
      simdjson::ondemand::object o;
      if (auto e = v.get_object().get(o)) return st.Fail(e);
      if (!st.Enter()) return false;
      constexpr auto kLeafCount = std::tuple_size_v<std::decay_t<decltype(kJsonLeaves<T>)>>;
      for (auto fr : o) {
        simdjson::ondemand::field f;
        if (auto e = std::move(fr).get(f)) return st.Fail(e);
        std::string_view k;
        if (!ReadKey(f, k, st)) return false;
        const int idx = kJsonKeyIndex<T>.Find(k);
        if (idx >= 0) {
          if (!DecodeLeafAt(idx, out, f.value(), st, std::make_index_sequence<kLeafCount>{})) return false;
        } else if (!SkipValue(f.value(), st)) {
          st.AddKey(k);
          return false;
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
