// The one JSON decoder of the program's records, on simdjson's on-demand parser: walks a
// record's table (support/json/fields.h describes the reading rules). The only header that
// includes the parser: a record header declares its JsonCodec hooks with JsonValue, and only the
// source files that compile decoders include this one.
#pragma once

#include <simdjson.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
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
#include "support/json/fields.h"

namespace vantrell::support {

// One value of the document being read (a view; valid during the JsonCodec's Decode call).
class JsonValue {
 public:
  explicit JsonValue(simdjson::ondemand::value& v) : v_(&v) {}
  simdjson::ondemand::value& get() const { return *v_; }

 private:
  simdjson::ondemand::value* v_;
};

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
  void AddIndex(size_t i);
  bool Enter() {
    if (++depth_ > kJsonMaxDepth) return Fail("JSON nesting is deeper than " + std::to_string(kJsonMaxDepth) + " levels");
    return true;
  }
  void Leave() { --depth_; }
  void set_depth(int depth) { depth_ = depth; }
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

namespace detail {

// Checks (and consumes) a value that no member takes: it must be valid JSON within the depth cap.
// A number is checked as text, whatever its size, and left in place: the enclosing object or
// array steps over it.
bool SkipValue(simdjson::ondemand::value& v, JsonDecodeState& st);
// Reads a value as its exact text, after checking that it is valid JSON.
bool ReadRaw(simdjson::ondemand::value& v, std::string& out, JsonDecodeState& st);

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

// Whether the n bytes at a and b are equal, compared a word at a time (the last word
// overlapping the one before it), so that a key costs a few loads instead of a call.
[[gnu::always_inline]] inline bool SameBytes(const char* a, const char* b, size_t n) {
  const auto word = [](const char* p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
  };
  const auto half = [](const char* p) {
    uint32_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
  };
  if (n >= 8) {
    for (size_t i = 0; i + 8 < n; i += 8)
      if (word(a + i) != word(b + i)) return false;
    return word(a + n - 8) == word(b + n - 8);
  }
  if (n >= 4) return half(a) == half(b) && half(a + n - 4) == half(b + n - 4);
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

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
      if (SameBytes(keys[i].data(), key.data(), key.size())) return leaf[i];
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

template <class R>
inline constexpr size_t kJsonLeafCount = std::tuple_size_v<std::decay_t<decltype(kJsonLeaves<R>)>>;

// Calls `fn(std::integral_constant<size_t, idx>)` for the leaf `idx` of R (a switch over the
// leaves, which GCC makes a jump table) and returns what it returns.
template <class R, class Fn, size_t... I>
[[gnu::always_inline]] inline bool AtLeaf(int idx, Fn&& fn, std::index_sequence<I...>) {
  bool ok = true;
  (void)(((idx == static_cast<int>(I)) && ((ok = fn(std::integral_constant<size_t, I>{})), true)) || ...);
  return ok;
}

template <class R, class Fn>
[[gnu::always_inline]] inline bool AtLeaf(int idx, Fn&& fn) {
  return AtLeaf<R>(idx, std::forward<Fn>(fn), std::make_index_sequence<kJsonLeafCount<R>>{});
}

[[gnu::always_inline]] inline bool TypeOf(simdjson::ondemand::value& v, simdjson::ondemand::json_type& t,
                                          JsonDecodeState& st) {
  if (auto e = v.type().get(t)) return st.Fail(e);
  return true;
}

// Consumes a value whose type reads as null, checking that it is the literal itself.
inline bool ConsumeNull(simdjson::ondemand::value& v, JsonDecodeState& st) {
  bool is_null = false;
  if (auto e = v.is_null().get(is_null)) return st.Fail(e);
  if (!is_null) return st.Fail(simdjson::N_ATOM_ERROR);
  return true;
}

// The first '"' or '\\' at or after `p`, found eight bytes at a time. The closing quote of the
// string being read exists (the structural index of a document with an open string fails),
// and the words read past it stay within the parser's padding after the text.
[[gnu::always_inline]] inline const char* QuoteOrBackslash(const char* p) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
  for (;; p += 8) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    const uint64_t q = w ^ (kOnes * '"'), b = w ^ (kOnes * '\\');
    // The lowest byte flagged is the first zero byte of q or b (higher flags may be false).
    const uint64_t hit = (((q - kOnes) & ~q) | ((b - kOnes) & ~b)) & kHighs;
    if (hit != 0) return p + (__builtin_ctzll(hit) >> 3);
  }
}

// The key of an object member. A key without escapes is taken straight from the text
// (stage 1 has checked its UTF-8); one with escapes is unescaped (and so checked) by simdjson.
[[gnu::always_inline]] inline bool ReadKey(simdjson::ondemand::field& f, std::string_view& key, JsonDecodeState& st) {
  const char* raw = reinterpret_cast<const char*>(f.key().raw());
  const char* end = QuoteOrBackslash(raw);
  if (*end == '"') {
    key = std::string_view(raw, static_cast<size_t>(end - raw));
    return true;
  }
  if (auto e = f.unescaped_key().get(key)) return st.Fail(e);
  return true;
}

// Sets `text` to what a string value holds between its quotes and returns true when it holds
// no escape (else the caller lets simdjson unescape it). Does not consume the value.
[[gnu::always_inline]] inline bool PlainStringToken(simdjson::ondemand::value& v, std::string_view& text) {
  const char* start = v.raw_json_token().data();
  if (*start != '"') return false;
  const char* end = QuoteOrBackslash(start + 1);
  if (*end != '"') return false;
  text = std::string_view(start + 1, static_cast<size_t>(end - start - 1));
  return true;
}

// Reads a string value (already known to be a string) as a view: of the text itself when it
// holds no escape, else of the parser's unescaped copy (valid until the document is done).
[[gnu::always_inline]] inline bool ReadStringView(simdjson::ondemand::value& v, std::string_view& out,
                                                  JsonDecodeState& st) {
  if (PlainStringToken(v, out)) {
    simdjson::ondemand::raw_json_string consumed;
    if (auto e = v.get_raw_json_string().get(consumed)) return st.Fail(e);
    return true;
  }
  if (auto e = v.get_string().get(out)) return st.Fail(e);
  return true;
}

// Reads a string value (already known to be a string) into `out`, reusing its capacity.
inline bool ReadString(simdjson::ondemand::value& v, std::string& out, JsonDecodeState& st) {
  std::string_view s;
  if (!ReadStringView(v, s, st)) return false;
  out.assign(s);
  return true;
}

// ---- The walks of objects and arrays, shared by every reader of the tables ----
//
// Each checks the value's type, the nesting depth and the members' or elements' framing, hands
// each member or element to a callback, and names the member's key or the element's index in
// the path of a failure the callback reports.

// The members of an object value (already known to be an object): `member(key, value)`.
template <class OnMember>
[[gnu::always_inline]] inline bool WalkMembers(simdjson::ondemand::value& v, JsonDecodeState& st, OnMember&& member) {
  auto got_o = v.get_object();
  if (auto e = got_o.error()) return st.Fail(e);
  simdjson::ondemand::object&& o = std::move(got_o).value_unsafe();
  if (!st.Enter()) return false;
  for (auto fr : o) {
    if (auto e = fr.error()) return st.Fail(e);
    simdjson::ondemand::field&& f = std::move(fr).value_unsafe();
    std::string_view k;
    if (!ReadKey(f, k, st)) return false;
    if (!member(k, f.value())) {
      st.AddKey(k);
      return false;
    }
  }
  st.Leave();
  return true;
}

// The elements of an array value (already known to be an array): `sized(count)` first, then
// `element(value)` for each.
template <class OnCount, class OnElement>
[[gnu::always_inline]] inline bool WalkElements(simdjson::ondemand::value& v, JsonDecodeState& st, OnCount&& sized,
                                                OnElement&& element) {
  auto got_a = v.get_array();
  if (auto e = got_a.error()) return st.Fail(e);
  simdjson::ondemand::array&& a = std::move(got_a).value_unsafe();
  if (!st.Enter()) return false;
  // Counting first lets the decoder size a list exactly and spares moving large records while
  // it grows (cheaper than growing: measured on a list of 100,000 functions).
  size_t count = 0;
  if (auto e = a.count_elements().get(count)) return st.Fail(e);
  sized(count);
  size_t i = 0;
  for (auto el : a) {
    if (auto e = el.error()) return st.Fail(e);
    simdjson::ondemand::value&& ev = std::move(el).value_unsafe();
    if (!element(ev)) {
      st.AddIndex(i);
      return false;
    }
    ++i;
  }
  st.Leave();
  return true;
}

// A record's object: null calls `on_null()`; a key of R's table calls
// `leaf(std::integral_constant<size_t, leaf index>, value)`; any other key's value is checked as
// JSON and dropped.
template <class R, class OnNull, class OnLeaf>
[[gnu::always_inline]] inline bool WalkRecord(simdjson::ondemand::value& v, JsonDecodeState& st, OnNull&& on_null,
                                              OnLeaf&& leaf) {
  using simdjson::ondemand::json_type;
  static_assert(JsonRecord<R>, "type has no JSON form: add a JsonFields() table or a JsonCodec");
  json_type t{};
  if (!TypeOf(v, t, st)) return false;
  if (t == json_type::null) {
    // Consume the literal, then leave the record empty.
    if (!ConsumeNull(v, st)) return false;
    on_null();
    return true;
  }
  if (t != json_type::object) return st.WrongType("object", t);
  return WalkMembers(v, st, [&](std::string_view k, simdjson::ondemand::value& fv) {
    const int idx = kJsonKeyIndex<R>.Find(k);
    if (idx < 0) return SkipValue(fv, st);
    return AtLeaf<R>(idx, [&](auto i) { return leaf(i, fv); });
  });
}

// A byte string (a string value, already known to be one) decoded from its Base64 into `out`.
inline bool ReadBytes(simdjson::ondemand::value& v, std::vector<uint8_t>& out, JsonDecodeState& st) {
  std::string_view s;
  if (!PlainStringToken(v, s) || v.get_raw_json_string().error() != simdjson::SUCCESS) {
    if (auto e = v.get_string().get(s)) return st.Fail(e);
  }
  if (!Base64Decode(s, out)) return st.Fail("illegal base64 data");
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
    JsonValue jv(v);
    return JsonCodec<T>::Decode(jv, out, st);
  } else if constexpr (std::is_same_v<T, RawJson>) {
    return ReadRaw(v, out.Raw, st);
  } else if constexpr (JsonRecord<T>) {
    JsonValue jv(v);
    return DecodeRecord(jv, out, st);
  } else {
    json_type t{};
    if (!TypeOf(v, t, st)) return false;
    if (t == json_type::null) {
      // Consume the literal, then leave the member empty.
      if (!ConsumeNull(v, st)) return false;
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
      return ReadBytes(v, out, st);
    } else if constexpr (IsVector<T>::value) {
      if (t != json_type::array) return st.WrongType("array", t);
      out.clear();
      return WalkElements(
          v, st, [&](size_t count) { out.reserve(count); },
          [&](simdjson::ondemand::value& ev) {
            out.emplace_back();
            return DecodeValue(ev, out.back(), st);
          });
    } else if constexpr (IsMap<T>::value) {
      if (t != json_type::object) return st.WrongType("object", t);
      out.clear();
      return WalkMembers(v, st, [&](std::string_view k, simdjson::ondemand::value& fv) {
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
        return DecodeValue(fv, *slot, st);
      });
    } else {
      static_assert(JsonRecord<T>, "type has no JSON form: add a JsonFields() table or a JsonCodec");
      return false;
    }
  }
}

template <class R>
bool DecodeRecord(JsonValue& jv, R& out, JsonDecodeState& st) {
  return WalkRecord<R>(
      jv.get(), st, [&] { out = R{}; },
      [&](auto i, simdjson::ondemand::value& v) { return DecodeValue(v, std::get<decltype(i)::value>(kJsonLeaves<R>).Get(out), st); });
}

template <class T>
bool DecodeOther(JsonValue& v, T& out, JsonDecodeState& st) {
  return DecodeValue(v.get(), out, st);
}

}  // namespace detail
}  // namespace vantrell::support

