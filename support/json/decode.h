// The one JSON decoder of the program's records: one walk of a record's table (the ladder of
// reading rules of support/json/fields.h, written once below) with a compile-time policy of what
// is stored (everything, nothing, or the members JsonKeep names) over a value source (simdjson's
// on-demand parser, the exact reading; support/json/keep.h adds a quicker one). The only header
// that includes the parser: a record header declares its JsonCodec hooks with JsonValue, and
// only the source files that compile decoders include this one. support/json/DESIGN.md tells
// the whole of it.
#pragma once

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <bit>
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
#include "support/json/text_memo.h"

namespace vantrell::support {

// What the decoder carries while it walks a document: the nesting depth and, after a
// failure, the reason and the path to the member (innermost first).
class JsonDecodeState {
 public:
  // Records a failure; returns false so that callers can `return st.Fail(...)`. Out of line:
  // the readers' own code stays small.
  bool Fail(std::string what);
  bool Fail(const char* what);
  bool Fail(simdjson::error_code e);
  bool WrongType(std::string_view expected, simdjson::ondemand::json_type got);
  // Adds a key or an index to the failure's path while unwinding.
  void AddKey(std::string_view key);
  void AddIndex(size_t i);
  bool Enter() {
    if (++depth_ > kJsonMaxDepth)
      return Fail("JSON nesting is deeper than " + std::to_string(kJsonMaxDepth) + " levels");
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

// A document parsed whole by simdjson's DOM parser, as its tape lays it out (a documented
// format; support/json/simdjson_internals.h reads where it lies): one word per value (two for a
// number, the second its value), its type character in the top byte; an object's or an array's
// first word holds in its low 32 bits the index just past its closing word (and the count of
// its members or elements in the next 24 bits, saturated); a string's, the offset in the string
// buffer of its length (4 bytes, little-endian) and bytes (then a zero byte; the strings lie
// there in the order of the text, keys included).
struct ParsedTape {
  static constexpr uint64_t kOffsetMask = 0x00FFFFFFFFFFFFFFULL;
  const uint64_t* words = nullptr;
  const uint8_t* strings = nullptr;
  // The offsets of the strings written with a backslash, ascending (none in most documents):
  // every other string is the text between its quotes as it stands.
  const uint64_t* escaped = nullptr;
  size_t escaped_count = 0;

  [[gnu::always_inline]] char Type(size_t i) const { return static_cast<char>(words[i] >> 56); }
  [[gnu::always_inline]] size_t After(size_t i) const {
    switch (Type(i)) {
      case '{':
      case '[': return static_cast<uint32_t>(words[i]);
      case 'l':
      case 'u':
      case 'd': return i + 2;
      default: return i + 1;
    }
  }
  // The members or elements of the container at i, or SIZE_MAX past what the tape counts.
  size_t Count(size_t i) const {
    const size_t n = (words[i] >> 32) & 0xFFFFFF;
    return n == 0xFFFFFF ? SIZE_MAX : n;
  }
  [[gnu::always_inline]] std::string_view String(size_t i) const {
    const uint8_t* p = strings + (words[i] & kOffsetMask);
    uint32_t n;
    std::memcpy(&n, p, sizeof n);
    return {reinterpret_cast<const char*>(p + sizeof n), n};
  }
  int64_t Int(size_t i) const {
    int64_t x;
    std::memcpy(&x, &words[i + 1], sizeof x);
    return x;
  }
  // Whether the string at i is the text between its quotes as it stands.
  bool AsWritten(size_t i) const {
    return escaped_count == 0 || !std::binary_search(escaped, escaped + escaped_count, words[i] & kOffsetMask);
  }
  // The on-demand parser's type of the value at i. A switch: inlined, the ladder's tests of the
  // type become tests of the character.
  [[gnu::always_inline]] simdjson::ondemand::json_type JsonType(size_t i) const {
    using simdjson::ondemand::json_type;
    switch (Type(i)) {
      case '{': return json_type::object;
      case '[': return json_type::array;
      case '"': return json_type::string;
      case 't':
      case 'f': return json_type::boolean;
      case 'n': return json_type::null;
      default: return json_type::number;
    }
  }
};

static_assert(std::endian::native == std::endian::little, "the tape's words and strings' lengths are little-endian");

}  // namespace detail

// One value of the document being read, as a JsonCodec reads it (a view; valid during the
// codec's Decode call), from whichever source the walk reads. A codec reads it through the
// calls below alone, so that its rule is written once for every source; a source that cannot
// tell what a call asks (the quick one: a number's text, a string as written with escapes)
// fails it, and the exact reading decides.
class JsonValue {
 public:
  explicit JsonValue(simdjson::ondemand::value& v) : exact_(&v) {}
  JsonValue(const detail::ParsedTape& tape, size_t index) : tape_(&tape), index_(index) {}
  // The on-demand value (of the exact reading only).
  simdjson::ondemand::value& get() const { return *exact_; }

  bool Type(simdjson::ondemand::json_type& t, JsonDecodeState& st);
  // Consumes a value whose type is null, checking that it is the literal.
  bool Null(JsonDecodeState& st);
  // A string (its type known), unescaped.
  bool String(std::string_view& s, JsonDecodeState& st);
  // A string (its type known) as it stands between its quotes; its escapes are checked.
  bool StringAsWritten(std::string_view& s, JsonDecodeState& st);
  // A number (its type known) as its text, checked as JSON whatever its size.
  bool NumberText(std::string_view& s, JsonDecodeState& st);
  // A number (its type known) as an integer of T's range.
  template <class T>
  bool Integer(T& out, JsonDecodeState& st);

 private:
  bool Int64(int64_t& x, JsonDecodeState& st);

  simdjson::ondemand::value* exact_ = nullptr;
  const detail::ParsedTape* tape_ = nullptr;
  size_t index_ = 0;
};

namespace detail {

// Checks (and consumes) a value that no member takes: it must be valid JSON within the depth cap.
// A number is checked as text, whatever its size, and left in place: the enclosing object or
// array steps over it.
bool SkipValue(simdjson::ondemand::value& v, JsonDecodeState& st);
// Reads a value as its exact text, after checking that it is valid JSON.
bool ReadRaw(simdjson::ondemand::value& v, std::string& out, JsonDecodeState& st);

// ---- The decoding view of a record's table ----
//
// A record's table is flattened once, at compile time, into its leaves: one per key, the
// members of Inline records standing beside the record's own. A per-record key index (keys
// bucketed by length) maps a key to its leaf, so that a key costs one short bucket scan
// instead of a comparison with every entry of the table.

// A member of R itself.
template <class R, class M>
struct JsonLeaf {
  M R::* member;
  std::string_view key;
  constexpr M& Get(R& r) const { return r.*member; }
};

// A member of the Inline record `member` of R (which may itself be an Inline leaf).
template <class R, class M, class Inner>
struct JsonNestedLeaf {
  M R::* member;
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
      [&](const auto&... l) {
        return std::tuple{JsonNestedLeaf<R, M, std::decay_t<decltype(l)>>{f.member, l, l.key}...};
      },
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
  // The first eight bytes of each key (fewer for a shorter key, the rest zero) as a
  // little-endian word: keys of one length mostly differ there.
  std::array<uint64_t, N> heads{};
  // The keys of length L are keys[by_len[L] .. by_len[L + 1]).
  std::array<uint16_t, kMaxKey + 2> by_len{};

  // The leaf that takes `key`, or -1.
  [[gnu::always_inline]] int Find(std::string_view key) const {
    const size_t n = key.size();
    if (n > kMaxKey) return -1;
    const uint64_t head = HeadWord(key.data(), n);
    // A bucket holds a key or two: GCC would otherwise copy this loop four times over in every
    // record's reader, most of its code.
#pragma GCC unroll 1
    for (size_t i = by_len[n], end = by_len[n + 1]; i < end; ++i) {
      if (heads[i] != head) continue;
      if (n <= 8 || SameBytes(keys[i].data() + 8, key.data() + 8, n - 8)) return leaf[i];
    }
    return -1;
  }

  // The first min(n, 8) bytes at p as a little-endian word. Eight bytes are read whatever n:
  // a key lies in a text with the parser's room after it, or in a parser's string buffer
  // (unescaped, or parsed whole), which has the same room.
  [[gnu::always_inline]] static uint64_t HeadWord(const char* p, size_t n) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return n >= 8 ? w : w & ((uint64_t{1} << (8 * n)) - 1);
  }
};

static_assert(std::endian::native == std::endian::little, "JsonKeyIndex reads keys' words as little-endian");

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
      for (size_t j = 0; j < 8 && j < len; ++j)
        ix.heads[n] |= uint64_t{static_cast<unsigned char>(all[i][j])} << (8 * j);
      ++n;
    }
  }
  ix.by_len[ix.kMaxKey + 1] = static_cast<uint16_t>(n);
  for (size_t i = 0; i < N; ++i)
    if (all[i].size() > ix.kMaxKey)
      throw "a JSON key is longer than JsonKeyIndex::kMaxKey";  // fails constant evaluation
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

// `s` (which does not lie in `out`) into `out`, in its storage where it fits: the kept
// strings of a list's items are copied into those of the item before. string::assign's general
// path, which allows for overlap, costs a call and more.
[[gnu::noinline]] inline void AssignLongerText(std::string& out, std::string_view s) { out.assign(s); }

[[gnu::always_inline]] inline void AssignText(std::string& out, std::string_view s) {
  if (s.size() > out.capacity()) return AssignLongerText(out, s);
  // The size the operation is handed is not used: GCC 12's library hands it the new storage's
  // capacity, not the size asked for, where the string grows.
  out.resize_and_overwrite(s.size(), [&](char* p, size_t) {
    std::memcpy(p, s.data(), s.size());
    return s.size();
  });
}

// Reads a string value (already known to be a string) into `out`, reusing its capacity.
inline bool ReadString(simdjson::ondemand::value& v, std::string& out, JsonDecodeState& st) {
  std::string_view s;
  if (!ReadStringView(v, s, st)) return false;
  AssignText(out, s);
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

// ---- The exact source: simdjson's on-demand parser over the text ----
//
// Every value source gives the ladder below the same calls: the value's type, null consumed, a
// string unescaped (or checked and dropped), a boolean, a number as an int64, a value checked
// and dropped, a value as its exact text, an object's members, an array's elements, and the
// view a codec reads. The exact source fails each with the error the text deserves; a quicker
// source may fail where it cannot tell (the exact one then decides) but never succeeds where
// the exact one fails.

// A number (its type known) as an int64, failing as Go's decoder words it.
inline bool ReadInt64(simdjson::ondemand::value& v, int64_t& x, JsonDecodeState& st) {
  if (auto e = v.get_int64().get(x)) {
    if (e == simdjson::INCORRECT_TYPE) return st.Fail("number is not an integer");
    if (e == simdjson::NUMBER_OUT_OF_RANGE) return st.Fail("integer out of range");
    return st.Fail(e);
  }
  return true;
}

struct ExactSource {
  using Value = simdjson::ondemand::value;
  using Ref = Value&;  // how the ladder passes a value
  static constexpr bool kExact = true;

  [[gnu::always_inline]] static bool Type(Value& v, simdjson::ondemand::json_type& t, JsonDecodeState& st) {
    return TypeOf(v, t, st);
  }
  static bool Null(Value& v, JsonDecodeState& st) { return ConsumeNull(v, st); }
  [[gnu::always_inline]] static bool String(Value& v, std::string_view& s, JsonDecodeState& st) {
    return ReadStringView(v, s, st);
  }
  // A string (its type known) checked and dropped.
  [[gnu::always_inline]] static bool CheckString(Value& v, JsonDecodeState& st) {
    std::string_view s;
    return ReadStringView(v, s, st);
  }
  static bool Bool(Value& v, bool& b, JsonDecodeState& st) {
    if (auto e = v.get_bool().get(b)) return st.Fail(e);
    return true;
  }
  static bool Int64(Value& v, int64_t& x, JsonDecodeState& st) { return ReadInt64(v, x, st); }
  static bool Skip(Value& v, JsonDecodeState& st) { return SkipValue(v, st); }
  static bool Raw(Value& v, std::string& out, JsonDecodeState& st) { return ReadRaw(v, out, st); }
  template <class OnMember>
  [[gnu::always_inline]] static bool Members(Value& v, JsonDecodeState& st, OnMember&& member) {
    return WalkMembers(v, st, member);
  }
  template <class OnCount, class OnElement>
  [[gnu::always_inline]] static bool Elements(Value& v, JsonDecodeState& st, OnCount&& sized, OnElement&& element) {
    return WalkElements(v, st, sized, element);
  }
  static JsonValue Leaf(Value& v) { return JsonValue(v); }
};

// ---- The ladder: every reading rule, once ----
//
// ReadValue<Policy, T, Source> reads one value of type T from a source; the policy says what
// is stored: StoreAll (DecodeJson's records), StoreKept (the same, for a member a kept read
// keeps: a list takes the storage of the last one kept), CheckOnly (nothing: `out` is null; the
// value is read with the same calls in the same order, so it fails exactly where a stored read
// fails) and KeepSome<Root> (records only: the members JsonKeep<Root, R> names are stored or
// entered, the others checked).

struct StoreAll {};
struct StoreKept {};
struct CheckOnly {};
template <class Root>
struct KeepSome {};

template <class P>
inline constexpr bool kStores = std::is_same_v<P, StoreAll> || std::is_same_v<P, StoreKept>;

template <class P>
inline constexpr bool kIsKeepSome = false;
template <class Root>
inline constexpr bool kIsKeepSome<KeepSome<Root>> = true;

template <size_t N>
constexpr bool Names(const std::array<std::string_view, N>& keys, std::string_view key) {
  for (std::string_view k : keys)
    if (k == key) return true;
  return false;
}

// The member type behind leaf I of R.
template <class R, size_t I>
using LeafType = std::remove_cvref_t<decltype(std::get<I>(kJsonLeaves<R>).Get(std::declval<R&>()))>;

// The policy of leaf I of R under the record's policy P.
template <class P, class R, size_t I>
struct LeafPolicyOf {
  using type = P;
};
template <class Root, class R, size_t I>
struct LeafPolicyOf<KeepSome<Root>, R, I> {
  static constexpr std::string_view kKey = std::get<I>(kJsonLeaves<R>).key;
  using type =
      std::conditional_t<Names(JsonKeep<Root, R>::kFull, kKey), StoreKept,
                         std::conditional_t<Names(JsonKeep<Root, R>::kPartial, kKey), KeepSome<Root>, CheckOnly>>;
};

// The storage of the last kept list of type V, emptied, for the next element's list of the
// same member type (a list of references per element would otherwise cost an allocation each).
template <class V>
V& SpareList() {
  thread_local V spare;
  return spare;
}

// The last texts a quick check of a codec's type accepted (support/json/text_memo.h).
using CheckedTexts = TextMemo<bool, 8, 40>;

// An integer read as int64 into T: within T's range or "integer out of range".
template <class T>
[[gnu::always_inline]] inline bool IntegerInRange(int64_t x, T& out, JsonDecodeState& st) {
  if constexpr (!std::is_same_v<T, int64_t>) {
    if (x < int64_t(std::numeric_limits<T>::min()) || x > int64_t(std::numeric_limits<T>::max()))
      return st.Fail("integer out of range");
  }
  out = static_cast<T>(x);
  return true;
}

template <class P, class T, class S>
bool ReadValue(typename S::Ref v, T* out, JsonDecodeState& st);
template <class P, class T, class S>
[[gnu::always_inline]] inline bool ReadValueInline(typename S::Ref v, T* out, JsonDecodeState& st);

// A string, number or boolean (or an optional one).
template <class T>
inline constexpr bool kScalarLeaf = std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_integral_v<T>;
template <class T>
inline constexpr bool kScalarLeaf<std::optional<T>> = kScalarLeaf<T>;

// A member, element or entry of a value being read. A scalar from the quick source is a few
// instructions, so it is read inline, in the reader of its record (a call per value was some 5%
// of a kept read's instructions). Lists, maps and codec values keep a function each: inlined,
// each copy cost more in the instruction cache than the call. The exact source's steps are
// calls into the parser: there a function per type keeps the code small (inlined, a list's
// decode ran slower).

template <class P, class T, class S>
[[gnu::always_inline]] inline bool ReadPart(typename S::Ref v, T* out, JsonDecodeState& st) {
  if constexpr (!S::kExact && kScalarLeaf<T>) return ReadValueInline<P, T, S>(v, out, st);
  else return ReadValue<P, T, S>(v, out, st);
}

// A record's object (or null, which leaves it empty); a key of R's table goes to its leaf, any
// other key's value is checked as JSON and dropped.
template <class P, class R, class S>
bool ReadRecord(typename S::Ref v, R* out, JsonDecodeState& st) {
  using simdjson::ondemand::json_type;
  static_assert(JsonRecord<R>, "type has no JSON form: add a JsonFields() table or a JsonCodec");
  json_type t{};
  if (!S::Type(v, t, st)) return false;
  if (t == json_type::null) {
    // Consume the literal, then leave the record empty.
    if (!S::Null(v, st)) return false;
    if constexpr (!std::is_same_v<P, CheckOnly>) *out = R{};
    return true;
  }
  if (t != json_type::object) return st.WrongType("object", t);
  return S::Members(v, st, [&](std::string_view k, typename S::Ref fv) __attribute__((always_inline)) {
    const int idx = kJsonKeyIndex<R>.Find(k);
    if (idx < 0) return S::Skip(fv, st);
    return AtLeaf<R>(idx, [&](auto i) __attribute__((always_inline)) {
      constexpr size_t I = decltype(i)::value;
      using M = LeafType<R, I>;
      using LP = typename LeafPolicyOf<P, R, I>::type;
      static_assert(!kIsKeepSome<LP> || (JsonRecord<M> && !JsonCustom<M>), "only records are kept in part");
      M* m = nullptr;
      if constexpr (!std::is_same_v<LP, CheckOnly>) m = &std::get<I>(kJsonLeaves<R>).Get(*out);
      return ReadPart<LP, M, S>(fv, m, st);
    });
  });
}

template <class P, class T, class S>
bool ReadValue(typename S::Ref v, T* out, JsonDecodeState& st) {
  return ReadValueInline<P, T, S>(v, out, st);
}

template <class P, class T, class S>
[[gnu::always_inline]] inline bool ReadValueInline(typename S::Ref v, T* out, JsonDecodeState& st) {
  using simdjson::ondemand::json_type;
  constexpr bool kStore = kStores<P>;
  if constexpr (JsonCustom<T>) {
    JsonValue jv = S::Leaf(v);
    if constexpr (kStore) {
      return JsonCodec<T>::Decode(jv, *out, st);
    } else if constexpr (!S::kExact) {
      // A check of a string as written is a function of its text alone (as a codec's reading
      // is): a list repeats the same few ("100m", a time), each checked once per thread.
      std::string_view text;
      const bool remember = S::PlainString(v, text) && text.size() <= CheckedTexts::kMaxText;
      thread_local CheckedTexts checked;
      if (remember && checked.Find(text) != nullptr) return true;
      T scratch{};
      if (!JsonCodec<T>::Decode(jv, scratch, st)) return false;
      if (remember) checked.Keep(text, true);
      return true;
    } else {
      T scratch{};
      return JsonCodec<T>::Decode(jv, scratch, st);
    }
  } else if constexpr (std::is_same_v<T, RawJson>) {
    if constexpr (kStore) return S::Raw(v, out->Raw, st);
    else return S::Skip(v, st);  // the raw read's only checks are the skip's
  } else if constexpr (JsonRecord<T>) {
    if constexpr (std::is_same_v<P, StoreAll> && S::kExact) {
      // The record's own decoder, compiled once in its library (VANTRELL_JSON_EXTERN).
      JsonValue jv(v);
      return DecodeRecord(jv, *out, st);
    } else {
      return ReadRecord<P, T, S>(v, out, st);
    }
  } else {
    static_assert(!kIsKeepSome<P>, "only records are kept in part");
    json_type t{};
    if (!S::Type(v, t, st)) return false;
    if (t == json_type::null) {
      // Consume the literal, then leave the member empty.
      if (!S::Null(v, st)) return false;
      if constexpr (kStore) *out = T{};
      return true;
    }
    if constexpr (std::is_same_v<T, std::string>) {
      if (t != json_type::string) return st.WrongType("string", t);
      if constexpr (kStore) {
        std::string_view s;
        if (!S::String(v, s, st)) return false;
        AssignText(*out, s);
        return true;
      } else {
        return S::CheckString(v, st);
      }
    } else if constexpr (std::is_same_v<T, bool>) {
      if (t != json_type::boolean) return st.WrongType("boolean", t);
      bool b = false;
      if (!S::Bool(v, b, st)) return false;
      if constexpr (kStore) *out = b;
      return true;
    } else if constexpr (std::is_integral_v<T>) {
      if (t != json_type::number) return st.WrongType("number", t);
      int64_t x = 0;
      T n{};
      if (!S::Int64(v, x, st) || !IntegerInRange(x, n, st)) return false;
      if constexpr (kStore) *out = n;
      return true;
    } else if constexpr (IsOptional<T>::value) {
      using U = typename T::value_type;
      if constexpr (kStore) {
        if constexpr (IsVector<U>::value && std::is_same_v<P, StoreKept>) {
          // A new list, in the storage of an earlier one.
          out->emplace(std::move(SpareList<U>()));
          (*out)->clear();
        } else if constexpr (IsVector<U>::value || IsMap<U>::value || !JsonRecord<U>) {
          // Lists, maps and leaves are replaced by the later value; records are merged into.
          out->emplace();
        } else if (!*out) {
          out->emplace();
        }
        return ReadPart<P, U, S>(v, &**out, st);
      } else {
        return ReadPart<P, U, S>(v, nullptr, st);
      }
    } else if constexpr (kIsBytes<T>) {
      if (t != json_type::string) return st.WrongType("string", t);
      std::string_view s;
      if (!S::String(v, s, st)) return false;
      if constexpr (kStore) {
        if (!Base64Decode(s, *out)) return st.Fail("illegal base64 data");
      } else {
        std::vector<uint8_t> scratch;
        if (!Base64Decode(s, scratch)) return st.Fail("illegal base64 data");
      }
      return true;
    } else if constexpr (IsVector<T>::value) {
      using E = typename T::value_type;
      if (t != json_type::array) return st.WrongType("array", t);
      if constexpr (kStore) out->clear();
      return S::Elements(
          v, st,
          [&](size_t count) __attribute__((always_inline)) {
            if constexpr (kStore) out->reserve(count);
          },
          [&](typename S::Ref ev) __attribute__((always_inline)) {
            if constexpr (kStore) {
              out->emplace_back();
              return ReadPart<P, E, S>(ev, &out->back(), st);
            } else {
              return ReadPart<P, E, S>(ev, nullptr, st);
            }
          });
    } else if constexpr (IsMap<T>::value) {
      using E = typename T::mapped_type;
      if (t != json_type::object) return st.WrongType("object", t);
      if constexpr (kStore) out->clear();
      return S::Members(v, st, [&](std::string_view k, typename S::Ref fv) __attribute__((always_inline)) {
        if constexpr (kStore) {
          // Servers write maps sorted: a key after the last one is appended without a search.
          // The value is read in place; a repeated key starts from an empty value (last wins).
          E* slot;
          if (out->empty() || std::string_view(out->rbegin()->first) < k) {
            slot = &out->emplace_hint(out->end(), std::piecewise_construct, std::forward_as_tuple(k),
                                      std::forward_as_tuple())
                        ->second;
          } else {
            auto [it, inserted] = out->try_emplace(std::string(k));
            if (!inserted) it->second = E{};
            slot = &it->second;
          }
          return ReadPart<P, E, S>(fv, slot, st);
        } else {
          return ReadPart<P, E, S>(fv, nullptr, st);
        }
      });
    } else {
      static_assert(JsonRecord<T>, "type has no JSON form: add a JsonFields() table or a JsonCodec");
      return false;
    }
  }
}

template <class R>
bool DecodeRecord(JsonValue& jv, R& out, JsonDecodeState& st) {
  return ReadRecord<StoreAll, R, ExactSource>(jv.get(), &out, st);
}

template <class T>
bool DecodeOther(JsonValue& v, T& out, JsonDecodeState& st) {
  return ReadValue<StoreAll, T, ExactSource>(v.get(), &out, st);
}

}  // namespace detail

template <class T>
bool JsonValue::Integer(T& out, JsonDecodeState& st) {
  int64_t x = 0;
  return Int64(x, st) && detail::IntegerInRange(x, out, st);
}

}  // namespace vantrell::support
