// A decode that keeps only some members of a record: it reads the text with the full decoder's
// checks, in the full decoder's order (every member's JSON type, times, quantities, Base64,
// integer ranges, nesting, trailing data), but stores only the members that JsonKeep names and
// drops the rest once checked. A reader that needs a few members of large records (a name, a
// namespace, a few references) is spared building the rest, and a text is accepted or refused
// exactly as the full decoder accepts or refuses it.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <optional>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/json/decode.h"
#include "support/json/text_memo.h"

namespace vantrell::support {

namespace detail {

template <size_t N>
constexpr bool Names(const std::array<std::string_view, N>& keys, std::string_view key) {
  for (std::string_view k : keys)
    if (k == key) return true;
  return false;
}

template <class T>
bool CheckValue(simdjson::ondemand::value& v, JsonDecodeState& st);

// The member type behind leaf I of R.
template <class R, size_t I>
using LeafType = std::remove_cvref_t<decltype(std::get<I>(kJsonLeaves<R>).Get(std::declval<R&>()))>;

// DecodeRecord storing nothing.
template <class R>
bool CheckRecord(simdjson::ondemand::value& v, JsonDecodeState& st) {
  return WalkRecord<R>(
      v, st, [] {}, [&](auto i, simdjson::ondemand::value& fv) { return CheckValue<LeafType<R, decltype(i)::value>>(fv, st); });
}

// DecodeValue storing nothing: the same calls on the value, in the same order (through the same
// walks of objects and arrays), so that it fails exactly where DecodeValue fails (scratch
// values take what must be parsed to be checked).
template <class T>
bool CheckValue(simdjson::ondemand::value& v, JsonDecodeState& st) {
  using simdjson::ondemand::json_type;
  if constexpr (JsonCustom<T>) {
    T scratch{};
    JsonValue jv(v);
    return JsonCodec<T>::Decode(jv, scratch, st);
  } else if constexpr (std::is_same_v<T, RawJson>) {
    // ReadRaw's only checks are SkipValue's.
    return SkipValue(v, st);
  } else if constexpr (JsonRecord<T>) {
    return CheckRecord<T>(v, st);
  } else {
    json_type t{};
    if (!TypeOf(v, t, st)) return false;
    if (t == json_type::null) return ConsumeNull(v, st);
    if constexpr (std::is_same_v<T, std::string>) {
      if (t != json_type::string) return st.WrongType("string", t);
      std::string_view s;
      return ReadStringView(v, s, st);
    } else if constexpr (std::is_same_v<T, bool>) {
      if (t != json_type::boolean) return st.WrongType("boolean", t);
      bool b = false;
      if (auto e = v.get_bool().get(b)) return st.Fail(e);
      return true;
    } else if constexpr (std::is_integral_v<T>) {
      if (t != json_type::number) return st.WrongType("number", t);
      T x{};
      return DecodeInteger(v, x, st);
    } else if constexpr (IsOptional<T>::value) {
      return CheckValue<typename T::value_type>(v, st);
    } else if constexpr (kIsBytes<T>) {
      if (t != json_type::string) return st.WrongType("string", t);
      std::vector<uint8_t> scratch;
      return ReadBytes(v, scratch, st);
    } else if constexpr (IsVector<T>::value) {
      if (t != json_type::array) return st.WrongType("array", t);
      return WalkElements(
          v, st, [](size_t) {}, [&](simdjson::ondemand::value& ev) { return CheckValue<typename T::value_type>(ev, st); });
    } else if constexpr (IsMap<T>::value) {
      if (t != json_type::object) return st.WrongType("object", t);
      return WalkMembers(v, st, [&](std::string_view, simdjson::ondemand::value& fv) {
        return CheckValue<typename T::mapped_type>(fv, st);
      });
    } else {
      static_assert(JsonRecord<T>, "type has no JSON form: add a JsonFields() table or a JsonCodec");
      return false;
    }
  }
}

// DecodeRecord storing only the kept members.
template <class Root, class R>
bool KeepRecord(simdjson::ondemand::value& v, R& out, JsonDecodeState& st) {
  return WalkRecord<R>(v, st, [&] { out = R{}; }, [&](auto i, simdjson::ondemand::value& fv) {
    constexpr const auto& leaf = std::get<decltype(i)::value>(kJsonLeaves<R>);
    using Keep = JsonKeep<Root, R>;
    if constexpr (Names(Keep::kFull, leaf.key)) {
      return DecodeValue(fv, leaf.Get(out), st);
    } else if constexpr (Names(Keep::kPartial, leaf.key)) {
      using M = LeafType<R, decltype(i)::value>;
      static_assert(JsonRecord<M> && !JsonCustom<M>, "only records are kept in part");
      return KeepRecord<Root>(fv, leaf.Get(out), st);
    } else {
      return CheckValue<LeafType<R, decltype(i)::value>>(fv, st);
    }
  });
}

template <class M>
inline constexpr bool kIsOptionalList = false;
template <class V>
inline constexpr bool kIsOptionalList<std::optional<std::vector<V>>> = true;

// The storage of the last kept list of type V, emptied, for the next element's list of the
// same member type (a list of references per element would otherwise cost an allocation each).
template <class V>
V& SpareList() {
  thread_local V spare;
  return spare;
}

// Empties what KeepRecord may have stored in `rec`, keeping the storage of strings and lists.
template <class Root, class R>
void ClearKept(R& rec);

template <class Root, class R, size_t I>
void ClearKeptLeaf(R& rec) {
  constexpr const auto& leaf = std::get<I>(kJsonLeaves<R>);
  using M = LeafType<R, I>;
  if constexpr (Names(JsonKeep<Root, R>::kFull, leaf.key)) {
    M& m = leaf.Get(rec);
    if constexpr (std::is_same_v<M, std::string>) {
      m.clear();
    } else if constexpr (kIsOptionalList<M>) {
      if (m) {
        m->clear();
        SpareList<typename M::value_type>() = std::move(*m);
      }
      m.reset();
    } else {
      m = M{};
    }
  } else if constexpr (Names(JsonKeep<Root, R>::kPartial, leaf.key)) {
    ClearKept<Root>(leaf.Get(rec));
  }
}

template <class Root, class R, size_t... I>
void ClearKeptLeaves(R& rec, std::index_sequence<I...>) {
  (ClearKeptLeaf<Root, R, I>(rec), ...);
}

template <class Root, class R>
void ClearKept(R& rec) {
  ClearKeptLeaves<Root>(rec, std::make_index_sequence<std::tuple_size_v<std::decay_t<decltype(kJsonLeaves<R>)>>>{});
}

// ---- The quick form ----
//
// The element parsed whole by simdjson's DOM parser (the structural scan and the tape both run
// the CPU's best kernel, chosen at run time), then its tape walked against the tables. It says
// "accepted, and here is what is kept" only where the full decoder accepts for certain: the
// DOM parser has already refused what is no JSON (the same UTF-8 and escape checks, a stricter
// grammar), so what is left is the tables' own rules. Anything else (a value of a type the
// member does not take, a number that is no int64, a type whose codec has no quick check,
// nesting past kQuickDepth, an element over kQuickLargest, a text the DOM parser refuses) is
// "not sure", and the exact walk above decides.

inline constexpr size_t kQuickDepth = 64;
// Larger elements are left to the exact walk: the DOM parser's memory (some 13 bytes per byte
// of text, kept for the next element) stays bounded by this.
inline constexpr size_t kQuickLargest = 128 * 1024;

// The parsed element as simdjson lays out its tape (a documented format): one word per value
// (two for a number, the second its value), its type character in the top byte; an object's or
// an array's first word holds in its low 32 bits the index just past its closing word; a
// string's, the offset in the string buffer of its length (4 bytes, little-endian) and bytes
// (then a zero byte; the strings lie there in the order of the text, keys included).
static_assert(std::endian::native == std::endian::little, "the quick form reads the tape's and keys' words as little-endian");

struct QuickTape {
  const uint64_t* words;
  const uint8_t* strings;
  // The offsets in the string buffer of the strings written with a backslash, in ascending
  // order (none in most elements); every other string is the text between its quotes.
  const uint64_t* escaped = nullptr;
  size_t escaped_count = 0;

  // Whether the string at i is the text between its quotes as it stands.
  bool RawString(size_t i) const {
    return escaped_count == 0 || !std::binary_search(escaped, escaped + escaped_count, words[i] & 0x00FFFFFFFFFFFFFFULL);
  }

  char Type(size_t i) const { return static_cast<char>(words[i] >> 56); }
  size_t After(size_t i) const {
    switch (Type(i)) {
      case '{':
      case '[': return static_cast<uint32_t>(words[i]);
      case 'l':
      case 'u':
      case 'd': return i + 2;
      default: return i + 1;
    }
  }
  std::string_view String(size_t i) const {
    const uint8_t* p = strings + (words[i] & 0x00FFFFFFFFFFFFFFULL);
    uint32_t n;
    std::memcpy(&n, p, sizeof n);
    return {reinterpret_cast<const char*>(p + sizeof n), n};
  }
  int64_t Int(size_t i) const {
    int64_t x;
    std::memcpy(&x, &words[i + 1], sizeof x);
    return x;
  }
};

// The first eight bytes of each key of kJsonKeyIndex<R> (fewer for a shorter key, the rest
// zero), as a little-endian word.
template <class R>
inline constexpr auto kQuickKeyHeads = [] {
  const auto& ix = kJsonKeyIndex<R>;
  std::array<uint64_t, ix.keys.size()> heads{};
  for (size_t i = 0; i < ix.keys.size(); ++i)
    for (size_t j = 0; j < 8 && j < ix.keys[i].size(); ++j)
      heads[i] |= uint64_t{static_cast<unsigned char>(ix.keys[i][j])} << (8 * j);
  return heads;
}();

// kJsonKeyIndex<R>.Find with the comparison inline, the key's first word against each
// candidate's (keys of one length mostly differ there). `key` lies in the parser's string
// buffer, which has room after every string: its first eight bytes are read whatever its size.
template <class R>
[[gnu::always_inline]] inline int QuickFind(std::string_view key) {
  const auto& ix = kJsonKeyIndex<R>;
  const size_t n = key.size();
  if (n > ix.kMaxKey) return -1;
  uint64_t head;
  std::memcpy(&head, key.data(), sizeof head);
  if (n < 8) head &= (uint64_t{1} << (8 * n)) - 1;
  for (size_t i = ix.by_len[n], end = ix.by_len[n + 1]; i < end; ++i) {
    if (kQuickKeyHeads<R>[i] != head) continue;
    if (n <= 8 || SameBytes(ix.keys[i].data() + 8, key.data() + 8, n - 8)) return ix.leaf[i];
  }
  return -1;
}

// The last string values a codec's quick check said yes to, so that the texts a list repeats
// (quantities, times) are checked once: the check is a function of the value alone.
using QuickAccepted = TextMemo<bool, 8, 40>;

template <class T>
bool QuickCheck(const QuickTape& t, size_t i);

template <class R, size_t I>
bool QuickCheckLeaf(const QuickTape& t, size_t i) {
  return QuickCheck<LeafType<R, I>>(t, i);
}

// Calls `member(key, value index)` for each member of the object at i.
template <class F>
[[gnu::always_inline]] inline bool QuickMembers(const QuickTape& t, size_t i, F&& member) {
  for (size_t k = i + 1; t.Type(k) != '}'; k = t.After(k + 1))
    if (!member(t.String(k), k + 1)) return false;
  return true;
}

// WalkRecord on the tape: the record (or null, for which `reset()` runs) at i, each member a
// leaf takes handed to `leaf(leaf index constant, value index)`.
template <class R, class Reset, class OnLeaf>
[[gnu::always_inline]] inline bool QuickWalkRecord(const QuickTape& t, size_t i, Reset&& reset, OnLeaf&& leaf) {
  const char type = t.Type(i);
  if (type == 'n') {
    reset();
    return true;
  }
  if (type != '{') return false;
  return QuickMembers(t, i, [&](std::string_view key, size_t v) {
    const int idx = QuickFind<R>(key);
    // A member no leaf takes is any JSON, which the DOM parser has checked.
    return idx < 0 || AtLeaf<R>(idx, [&](auto l) { return leaf(l, v); });
  });
}

template <class R>
bool QuickCheckRecord(const QuickTape& t, size_t i) {
  return QuickWalkRecord<R>(t, i, [] {}, [&](auto l, size_t v) { return QuickCheckLeaf<R, decltype(l)::value>(t, v); });
}

template <class T>
bool QuickCheck(const QuickTape& t, size_t i) {
  const char type = t.Type(i);
  if constexpr (JsonCustom<T>) {
    if constexpr (requires(const JsonQuickValue& q) { JsonQuickCheck<T>::Sure(q); }) {
      JsonQuickValue q;
      switch (type) {
        case 'n': q.type = JsonQuickValue::kNull; break;
        case '"':
          q.type = JsonQuickValue::kString;
          q.text = t.String(i);
          q.raw_text = t.RawString(i);
          break;
        case 'l':
          q.type = JsonQuickValue::kInteger;
          q.integer = t.Int(i);
          break;
        default: return false;
      }
      // Only texts read as they stand are remembered: the answer then depends on the text alone.
      const bool remember = q.type == JsonQuickValue::kString && q.raw_text && q.text.size() <= QuickAccepted::kMaxText;
      static thread_local QuickAccepted accepted;
      if (remember && accepted.Find(q.text) != nullptr) return true;
      if (!JsonQuickCheck<T>::Sure(q)) return false;
      if (remember) accepted.Keep(q.text, true);
      return true;
    } else {
      return false;
    }
  } else if constexpr (std::is_same_v<T, RawJson>) {
    return true;
  } else if constexpr (JsonRecord<T>) {
    return QuickCheckRecord<T>(t, i);
  } else {
    if (type == 'n') return true;
    if constexpr (std::is_same_v<T, std::string>) {
      return type == '"';
    } else if constexpr (std::is_same_v<T, bool>) {
      return type == 't' || type == 'f';
    } else if constexpr (std::is_integral_v<T>) {
      if (type != 'l') return false;
      const int64_t x = t.Int(i);
      return x >= int64_t(std::numeric_limits<T>::min()) && x <= int64_t(std::numeric_limits<T>::max());
    } else if constexpr (IsOptional<T>::value) {
      return QuickCheck<typename T::value_type>(t, i);
    } else if constexpr (kIsBytes<T>) {
      if (type != '"') return false;
      std::vector<uint8_t> scratch;
      return Base64Decode(t.String(i), scratch);
    } else if constexpr (IsVector<T>::value) {
      if (type != '[') return false;
      for (size_t k = i + 1; t.Type(k) != ']'; k = t.After(k))
        if (!QuickCheck<typename T::value_type>(t, k)) return false;
      return true;
    } else if constexpr (IsMap<T>::value) {
      if (type != '{') return false;
      return QuickMembers(t, i, [&](std::string_view, size_t v) { return QuickCheck<typename T::mapped_type>(t, v); });
    } else {
      static_assert(JsonRecord<T>, "type has no JSON form: add a JsonFields() table or a JsonCodec");
      return false;
    }
  }
}

// DecodeValue's storing, on the tape, for the kinds of members a check keeps whole (strings,
// integers, booleans, and optionals, lists and records of them); others are "not sure".
template <class T>
bool QuickDecode(const QuickTape& t, size_t i, T& out);

template <class R, size_t I>
bool QuickDecodeLeaf(R& rec, const QuickTape& t, size_t i) {
  return QuickDecode(t, i, std::get<I>(kJsonLeaves<R>).Get(rec));
}

template <class T>
bool QuickDecode(const QuickTape& t, size_t i, T& out) {
  const char type = t.Type(i);
  if constexpr (JsonCustom<T> || std::is_same_v<T, RawJson> || kIsBytes<T> || IsMap<T>::value) {
    return false;
  } else if constexpr (JsonRecord<T>) {
    return QuickWalkRecord<T>(
        t, i, [&] { out = T{}; }, [&](auto l, size_t v) { return QuickDecodeLeaf<T, decltype(l)::value>(out, t, v); });
  } else {
    if (type == 'n') {
      out = T{};
      return true;
    }
    if constexpr (std::is_same_v<T, std::string>) {
      if (type != '"') return false;
      out.assign(t.String(i));
      return true;
    } else if constexpr (std::is_same_v<T, bool>) {
      if (type != 't' && type != 'f') return false;
      out = type == 't';
      return true;
    } else if constexpr (std::is_integral_v<T>) {
      if (type != 'l') return false;
      const int64_t x = t.Int(i);
      if (x < int64_t(std::numeric_limits<T>::min()) || x > int64_t(std::numeric_limits<T>::max())) return false;
      out = static_cast<T>(x);
      return true;
    } else if constexpr (IsOptional<T>::value) {
      if constexpr (IsVector<typename T::value_type>::value) {
        // A new list (as DecodeValue makes), in the storage of an earlier one.
        out.emplace(std::move(SpareList<typename T::value_type>()));
        out->clear();
      } else if constexpr (!JsonRecord<typename T::value_type>) {
        out.emplace();
      } else if (!out) {
        out.emplace();
      }
      return QuickDecode(t, i, *out);
    } else if constexpr (IsVector<T>::value) {
      if (type != '[') return false;
      out.clear();
      for (size_t k = i + 1; t.Type(k) != ']'; k = t.After(k)) {
        out.emplace_back();
        if (!QuickDecode(t, k, out.back())) return false;
      }
      return true;
    } else {
      return false;
    }
  }
}

template <class Root, class R>
bool QuickKeep(const QuickTape& t, size_t i, R& out);

template <class Root, class R, size_t I>
bool QuickKeepLeaf(R& rec, const QuickTape& t, size_t i) {
  constexpr const auto& leaf = std::get<I>(kJsonLeaves<R>);
  using Keep = JsonKeep<Root, R>;
  if constexpr (Names(Keep::kFull, leaf.key)) {
    return QuickDecode(t, i, leaf.Get(rec));
  } else if constexpr (Names(Keep::kPartial, leaf.key)) {
    return QuickKeep<Root>(t, i, leaf.Get(rec));
  } else {
    return QuickCheckLeaf<R, I>(t, i);
  }
}

template <class Root, class R>
bool QuickKeep(const QuickTape& t, size_t i, R& out) {
  return QuickWalkRecord<R>(
      t, i, [&] { out = R{}; }, [&](auto l, size_t v) { return QuickKeepLeaf<Root, R, decltype(l)::value>(out, t, v); });
}

// The string-buffer offsets (ascending) of the strings of `json` that hold a backslash, the
// first at `backslash`, after `parser` has parsed `json` whole: the last structural at or
// before a backslash is the opening quote of its string (the scan marks no byte inside a
// string), the n-th quote among the structurals opens the n-th string of the buffer, and the
// buffer's strings are walked by their lengths to the offsets. False where that does not hold
// (it always does for a text the parser took).
inline bool FindEscapedStrings(std::string_view json, const char* backslash, const simdjson::dom::parser& parser,
                               std::vector<uint64_t>& out) {
  out.clear();
  const uint32_t* at = parser.implementation->structural_indexes.get();
  const size_t count = parser.implementation->n_structural_indexes;
  const uint8_t* const strings = parser.doc.string_buf.get();
  size_t k = 0;       // the structural at or before the backslash
  size_t quotes = 0;  // the quotes among the structurals before k
  size_t ordinal = 0, offset = 0;  // a string of the buffer and its offset
  for (const char* p = backslash; p != nullptr;) {
    const size_t pos = static_cast<size_t>(p - json.data());
    if (count == 0 || at[0] > pos) return false;
    while (k + 1 < count && at[k + 1] <= pos) {
      if (json[at[k]] == '"') ++quotes;
      ++k;
    }
    if (json[at[k]] != '"') return false;
    for (; ordinal < quotes; ++ordinal) {
      uint32_t length;
      std::memcpy(&length, strings + offset, sizeof length);
      offset += sizeof length + length + 1;
    }
    out.push_back(offset);
    // The rest of this string is this string's: the next one starts at a later structural.
    const size_t next = k + 1 < count ? at[k + 1] : json.size();
    p = std::char_traits<char>::find(json.data() + next, json.size() - next, '\\');
  }
  return true;
}

// The quick form of a whole element: true when it is accepted for certain, with what is kept
// in `out` (emptied of an earlier element's first).
template <class T>
bool QuickKeepElement(std::string_view json, T& out, bool padded) {
  // One parser per thread, its depth capped: a deeper element is left to the exact walk.
  thread_local simdjson::dom::parser parser = [] {
    simdjson::dom::parser p;
    if (p.allocate(64 * 1024, kQuickDepth) != simdjson::SUCCESS) {
      // Unallocated (with the library's deeper default), the parser is not used below.
    }
    return p;
  }();
  if (parser.max_depth() != kQuickDepth || json.size() > kQuickLargest) return false;
  simdjson::dom::element root;
  if (parser.parse(json.data(), json.size(), !padded).get(root) != simdjson::SUCCESS) return false;
  const char* backslash = std::char_traits<char>::find(json.data(), json.size(), '\\');
  QuickTape tape{parser.doc.tape.get(), parser.doc.string_buf.get()};
  if (backslash != nullptr) {
    // An element with one escaped string (an annotation holding JSON, say) keeps the others
    // read as they stand.
    thread_local std::vector<uint64_t> escaped;
    if (!FindEscapedStrings(json, backslash, parser, escaped)) return false;
    tape.escaped = escaped.data();
    tape.escaped_count = escaped.size();
  }
  // The root word comes first; the element's own at 1. Null and the rest: the exact walk.
  if (tape.Type(1) != '{') return false;
  ClearKept<T>(out);
  return QuickKeep<T>(tape, 1, out);
}

}  // namespace detail

// Reads `json`, the element of a list at `place`, into `out` as DecodeJsonElementInto reads it,
// keeping only the members JsonKeep<T, ...> names (`out` holds at least those; the others stay
// as they were): the same acceptance and, on failure, the same error. `out` may hold the
// previous element: what is kept is emptied first. `padded`: the text is followed by
// kJsonPadding readable bytes (it is then read where it is). The quick form answers first;
// where it is not sure, the exact walk decides; a failure's text is the full decoder's own.
template <class T>
Expected<void> KeepJsonElementInto(std::string_view json, T& out, const JsonPlace& place, bool padded) {
  static_assert(JsonRecord<T>, "list elements are records");
  if (detail::QuickKeepElement(json, out, padded)) return {};
  detail::ClearKept<T>(out);
  auto kept = detail::ParseAndRun(
      json,
      [](JsonValue& v, JsonDecodeState& st, void* p) { return detail::KeepRecord<T>(v.get(), *static_cast<T*>(p), st); },
      &out, &place, padded);
  if (kept) return kept;
  // The walk fails where the full decoder fails; the full decoder words the error (and, should
  // the two ever differ, its record is the answer).
  T full{};
  auto decoded = DecodeJsonElementInto(json, full, place, padded);
  if (decoded) out = std::move(full);
  return decoded;
}

}  // namespace vantrell::support
