// A decode that keeps only some members of a record: it reads the text with the full decoder's
// checks, in the full decoder's order (every member's JSON type, times, quantities, Base64,
// integer ranges, nesting, trailing data), but stores only the members that JsonKeep names and
// drops the rest once checked. A reader that needs a few members of large records (a name, a
// namespace, a few references) is spared building the rest, and a text is accepted or refused
// exactly as the full decoder accepts or refuses it.
#pragma once

#include <array>
#include <limits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/json_decode.h"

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

template <class R, size_t I>
bool CheckLeaf(simdjson::ondemand::value& v, JsonDecodeState& st) {
  if (!CheckValue<LeafType<R, I>>(v, st)) {
    st.AddKey(std::get<I>(kJsonLeaves<R>).key);
    return false;
  }
  return true;
}

template <class R, size_t... I>
bool CheckLeafAt(int idx, simdjson::ondemand::value& v, JsonDecodeState& st, std::index_sequence<I...>) {
  bool ok = true;
  (void)(((idx == static_cast<int>(I)) && ((ok = CheckLeaf<R, I>(v, st)), true)) || ...);
  return ok;
}

// DecodeRecord storing nothing.
template <class R>
bool CheckRecord(simdjson::ondemand::value& v, JsonDecodeState& st) {
  using simdjson::ondemand::json_type;
  json_type t{};
  if (!TypeOf(v, t, st)) return false;
  if (t == json_type::null) return ConsumeNull(v, st);
  if (t != json_type::object) return st.WrongType("object", t);
  simdjson::ondemand::object o;
  if (auto e = v.get_object().get(o)) return st.Fail(e);
  if (!st.Enter()) return false;
  constexpr auto kLeafCount = std::tuple_size_v<std::decay_t<decltype(kJsonLeaves<R>)>>;
  for (auto fr : o) {
    simdjson::ondemand::field f;
    if (auto e = std::move(fr).get(f)) return st.Fail(e);
    std::string_view k;
    if (!ReadKey(f, k, st)) return false;
    const int idx = kJsonKeyIndex<R>.Find(k);
    if (idx >= 0) {
      if (!CheckLeafAt<R>(idx, f.value(), st, std::make_index_sequence<kLeafCount>{})) return false;
    } else if (!SkipValue(f.value(), st)) {
      st.AddKey(k);
      return false;
    }
  }
  st.Leave();
  return true;
}

// DecodeValue storing nothing: the same calls on the value, in the same order, so that it
// fails exactly where DecodeValue fails (scratch values take what must be parsed to be checked).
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
      if (PlainStringToken(v, s)) {
        simdjson::ondemand::raw_json_string consumed;
        if (auto e = v.get_raw_json_string().get(consumed)) return st.Fail(e);
        return true;
      }
      if (auto e = v.get_string().get(s)) return st.Fail(e);
      return true;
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
      std::string_view s;
      if (!PlainStringToken(v, s) || v.get_raw_json_string().error() != simdjson::SUCCESS) {
        if (auto e = v.get_string().get(s)) return st.Fail(e);
      }
      std::vector<uint8_t> scratch;
      if (!Base64Decode(s, scratch)) return st.Fail("illegal base64 data");
      return true;
    } else if constexpr (IsVector<T>::value) {
      if (t != json_type::array) return st.WrongType("array", t);
      simdjson::ondemand::array a;
      if (auto e = v.get_array().get(a)) return st.Fail(e);
      if (!st.Enter()) return false;
      size_t count = 0;
      if (auto e = a.count_elements().get(count)) return st.Fail(e);
      size_t i = 0;
      for (auto el : a) {
        simdjson::ondemand::value ev;
        if (auto e = el.get(ev)) return st.Fail(e);
        if (!CheckValue<typename T::value_type>(ev, st)) {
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
      for (auto fr : o) {
        simdjson::ondemand::field f;
        if (auto e = std::move(fr).get(f)) return st.Fail(e);
        std::string_view k;
        if (!ReadKey(f, k, st)) return false;
        if (!CheckValue<typename T::mapped_type>(f.value(), st)) {
          st.AddKey(k);
          return false;
        }
      }
      st.Leave();
      return true;
    } else {
      static_assert(JsonRecord<T>, "type has no JSON form: add a JsonFields() table or a JsonCodec");
      return false;
    }
  }
}

template <class Root, class R>
bool KeepRecord(simdjson::ondemand::value& v, R& out, JsonDecodeState& st);

template <class Root, class R, size_t I>
bool KeepLeaf(R& rec, simdjson::ondemand::value& v, JsonDecodeState& st) {
  constexpr const auto& leaf = std::get<I>(kJsonLeaves<R>);
  using Keep = JsonKeep<Root, R>;
  bool ok;
  if constexpr (Names(Keep::kFull, leaf.key)) {
    ok = DecodeValue(v, leaf.Get(rec), st);
  } else if constexpr (Names(Keep::kPartial, leaf.key)) {
    using M = LeafType<R, I>;
    static_assert(JsonRecord<M> && !JsonCustom<M>, "only records are kept in part");
    ok = KeepRecord<Root>(v, leaf.Get(rec), st);
  } else {
    return CheckLeaf<R, I>(v, st);
  }
  if (!ok) st.AddKey(leaf.key);
  return ok;
}

template <class Root, class R, size_t... I>
bool KeepLeafAt(int idx, R& rec, simdjson::ondemand::value& v, JsonDecodeState& st, std::index_sequence<I...>) {
  bool ok = true;
  (void)(((idx == static_cast<int>(I)) && ((ok = KeepLeaf<Root, R, I>(rec, v, st)), true)) || ...);
  return ok;
}

// DecodeRecord storing only the kept members.
template <class Root, class R>
bool KeepRecord(simdjson::ondemand::value& v, R& out, JsonDecodeState& st) {
  using simdjson::ondemand::json_type;
  json_type t{};
  if (!TypeOf(v, t, st)) return false;
  if (t == json_type::null) {
    if (!ConsumeNull(v, st)) return false;
    out = R{};
    return true;
  }
  if (t != json_type::object) return st.WrongType("object", t);
  simdjson::ondemand::object o;
  if (auto e = v.get_object().get(o)) return st.Fail(e);
  if (!st.Enter()) return false;
  constexpr auto kLeafCount = std::tuple_size_v<std::decay_t<decltype(kJsonLeaves<R>)>>;
  for (auto fr : o) {
    simdjson::ondemand::field f;
    if (auto e = std::move(fr).get(f)) return st.Fail(e);
    std::string_view k;
    if (!ReadKey(f, k, st)) return false;
    const int idx = kJsonKeyIndex<R>.Find(k);
    if (idx >= 0) {
      if (!KeepLeafAt<Root>(idx, out, f.value(), st, std::make_index_sequence<kLeafCount>{})) return false;
    } else if (!SkipValue(f.value(), st)) {
      st.AddKey(k);
      return false;
    }
  }
  st.Leave();
  return true;
}

// Empties what KeepRecord may have stored in `rec`, keeping the storage of strings.
template <class Root, class R>
void ClearKept(R& rec);

template <class Root, class R, size_t I>
void ClearKeptLeaf(R& rec) {
  constexpr const auto& leaf = std::get<I>(kJsonLeaves<R>);
  using M = LeafType<R, I>;
  if constexpr (Names(JsonKeep<Root, R>::kFull, leaf.key)) {
    if constexpr (std::is_same_v<M, std::string>) leaf.Get(rec).clear();
    else leaf.Get(rec) = M{};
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
// nesting past kQuickDepth, a text the DOM parser refuses) is "not sure", and the exact walk
// above decides.

inline constexpr size_t kQuickDepth = 64;

// What the quick form knows of the element as a whole.
struct QuickItem {
  bool raw_strings;  // no backslash anywhere: each string is the text between its quotes
};

template <class T>
bool QuickCheck(simdjson::dom::element e, const QuickItem& item);

// kJsonKeyIndex<R>.Find with the comparison inline (keys are short: a call per key costs more).
template <class R>
int QuickFind(std::string_view key) {
  const auto& ix = kJsonKeyIndex<R>;
  if (key.size() > ix.kMaxKey) return -1;
  for (size_t i = ix.by_len[key.size()], end = ix.by_len[key.size() + 1]; i < end; ++i) {
    const char* k = ix.keys[i].data();
    size_t j = 0;
    while (j < key.size() && k[j] == key[j]) ++j;
    if (j == key.size()) return ix.leaf[i];
  }
  return -1;
}

// The last string values a codec's quick check said yes to, so that the texts a list repeats
// (quantities, times) are parsed once: the check is a function of the value alone.
template <class T>
struct QuickAccepted {
  static constexpr size_t kSize = 8;
  std::array<std::string, kSize> texts;
  size_t next = 0;
  bool Has(std::string_view text) const {
    for (const std::string& t : texts)
      if (t.size() == text.size() && t == text) return true;
    return false;
  }
  void Add(std::string_view text) {
    texts[next].assign(text);
    next = (next + 1) % kSize;
  }
};

template <class R, size_t I>
bool QuickCheckLeaf(simdjson::dom::element e, const QuickItem& item) {
  return QuickCheck<LeafType<R, I>>(e, item);
}

template <class R, size_t... I>
bool QuickCheckLeafAt(int idx, simdjson::dom::element e, const QuickItem& item, std::index_sequence<I...>) {
  bool ok = true;
  (void)(((idx == static_cast<int>(I)) && ((ok = QuickCheckLeaf<R, I>(e, item)), true)) || ...);
  return ok;
}

template <class R>
bool QuickCheckRecord(simdjson::dom::element e, const QuickItem& item) {
  if (e.is_null()) return true;
  simdjson::dom::object o;
  if (e.get_object().get(o) != simdjson::SUCCESS) return false;
  constexpr auto kLeafCount = std::tuple_size_v<std::decay_t<decltype(kJsonLeaves<R>)>>;
  for (simdjson::dom::key_value_pair kv : o) {
    const int idx = QuickFind<R>(kv.key);
    // A member no leaf takes is any JSON, which the DOM parser has checked.
    if (idx >= 0 && !QuickCheckLeafAt<R>(idx, kv.value, item, std::make_index_sequence<kLeafCount>{})) return false;
  }
  return true;
}

template <class T>
bool QuickCheck(simdjson::dom::element e, const QuickItem& item) {
  using simdjson::dom::element_type;
  if constexpr (JsonCustom<T>) {
    if constexpr (requires(const JsonQuickValue& q) { JsonQuickCheck<T>::Sure(q); }) {
      JsonQuickValue q;
      switch (e.type()) {
        case element_type::NULL_VALUE: q.type = JsonQuickValue::kNull; break;
        case element_type::STRING:
          q.type = JsonQuickValue::kString;
          q.text = std::string_view(e.get_string().value_unsafe());
          q.raw_text = item.raw_strings;
          break;
        case element_type::INT64:
          q.type = JsonQuickValue::kInteger;
          q.integer = e.get_int64().value_unsafe();
          break;
        default: return false;
      }
      // Only texts read as they stand are remembered: the answer then depends on the text alone.
      const bool remember = q.type == JsonQuickValue::kString && q.raw_text && q.text.size() <= 64;
      thread_local QuickAccepted<T> accepted;
      if (remember && accepted.Has(q.text)) return true;
      if (!JsonQuickCheck<T>::Sure(q)) return false;
      if (remember) accepted.Add(q.text);
      return true;
    } else {
      return false;
    }
  } else if constexpr (std::is_same_v<T, RawJson>) {
    return true;
  } else if constexpr (JsonRecord<T>) {
    return QuickCheckRecord<T>(e, item);
  } else {
    const element_type t = e.type();
    if (t == element_type::NULL_VALUE) return true;
    if constexpr (std::is_same_v<T, std::string>) {
      return t == element_type::STRING;
    } else if constexpr (std::is_same_v<T, bool>) {
      return t == element_type::BOOL;
    } else if constexpr (std::is_integral_v<T>) {
      if (t != element_type::INT64) return false;
      const int64_t x = e.get_int64().value_unsafe();
      return x >= int64_t(std::numeric_limits<T>::min()) && x <= int64_t(std::numeric_limits<T>::max());
    } else if constexpr (IsOptional<T>::value) {
      return QuickCheck<typename T::value_type>(e, item);
    } else if constexpr (kIsBytes<T>) {
      if (t != element_type::STRING) return false;
      std::vector<uint8_t> scratch;
      return Base64Decode(std::string_view(e.get_string().value_unsafe()), scratch);
    } else if constexpr (IsVector<T>::value) {
      simdjson::dom::array a;
      if (e.get_array().get(a) != simdjson::SUCCESS) return false;
      for (simdjson::dom::element el : a)
        if (!QuickCheck<typename T::value_type>(el, item)) return false;
      return true;
    } else if constexpr (IsMap<T>::value) {
      simdjson::dom::object o;
      if (e.get_object().get(o) != simdjson::SUCCESS) return false;
      for (simdjson::dom::key_value_pair kv : o)
        if (!QuickCheck<typename T::mapped_type>(kv.value, item)) return false;
      return true;
    } else {
      static_assert(JsonRecord<T>, "type has no JSON form: add a JsonFields() table or a JsonCodec");
      return false;
    }
  }
}

// DecodeValue's storing, on the tape, for the kinds of members a check keeps whole (strings,
// integers, booleans, and optionals, lists and records of them); others are "not sure".
template <class T>
bool QuickDecode(simdjson::dom::element e, T& out, const QuickItem& item);

template <class R, size_t I>
bool QuickDecodeLeaf(R& rec, simdjson::dom::element e, const QuickItem& item) {
  return QuickDecode(e, std::get<I>(kJsonLeaves<R>).Get(rec), item);
}

template <class R, size_t... I>
bool QuickDecodeLeafAt(int idx, R& rec, simdjson::dom::element e, const QuickItem& item, std::index_sequence<I...>) {
  bool ok = true;
  (void)(((idx == static_cast<int>(I)) && ((ok = QuickDecodeLeaf<R, I>(rec, e, item)), true)) || ...);
  return ok;
}

template <class T>
bool QuickDecode(simdjson::dom::element e, T& out, const QuickItem& item) {
  using simdjson::dom::element_type;
  if constexpr (JsonCustom<T> || std::is_same_v<T, RawJson> || kIsBytes<T> || IsMap<T>::value) {
    return false;
  } else if constexpr (JsonRecord<T>) {
    if (e.is_null()) {
      out = T{};
      return true;
    }
    simdjson::dom::object o;
    if (e.get_object().get(o) != simdjson::SUCCESS) return false;
    constexpr auto kLeafCount = std::tuple_size_v<std::decay_t<decltype(kJsonLeaves<T>)>>;
    for (simdjson::dom::key_value_pair kv : o) {
      const int idx = QuickFind<T>(kv.key);
      if (idx >= 0 && !QuickDecodeLeafAt<T>(idx, out, kv.value, item, std::make_index_sequence<kLeafCount>{})) return false;
    }
    return true;
  } else {
    const element_type t = e.type();
    if (t == element_type::NULL_VALUE) {
      out = T{};
      return true;
    }
    if constexpr (std::is_same_v<T, std::string>) {
      if (t != element_type::STRING) return false;
      out.assign(std::string_view(e.get_string().value_unsafe()));
      return true;
    } else if constexpr (std::is_same_v<T, bool>) {
      if (t != element_type::BOOL) return false;
      out = e.get_bool().value_unsafe();
      return true;
    } else if constexpr (std::is_integral_v<T>) {
      if (t != element_type::INT64) return false;
      const int64_t x = e.get_int64().value_unsafe();
      if (x < int64_t(std::numeric_limits<T>::min()) || x > int64_t(std::numeric_limits<T>::max())) return false;
      out = static_cast<T>(x);
      return true;
    } else if constexpr (IsOptional<T>::value) {
      if constexpr (IsVector<typename T::value_type>::value || !JsonRecord<typename T::value_type>) {
        out.emplace();
      } else if (!out) {
        out.emplace();
      }
      return QuickDecode(e, *out, item);
    } else if constexpr (IsVector<T>::value) {
      simdjson::dom::array a;
      if (e.get_array().get(a) != simdjson::SUCCESS) return false;
      out.clear();
      for (simdjson::dom::element el : a) {
        out.emplace_back();
        if (!QuickDecode(el, out.back(), item)) return false;
      }
      return true;
    } else {
      return false;
    }
  }
}

template <class Root, class R>
bool QuickKeep(simdjson::dom::element e, R& out, const QuickItem& item);

template <class Root, class R, size_t I>
bool QuickKeepLeaf(R& rec, simdjson::dom::element e, const QuickItem& item) {
  constexpr const auto& leaf = std::get<I>(kJsonLeaves<R>);
  using Keep = JsonKeep<Root, R>;
  if constexpr (Names(Keep::kFull, leaf.key)) {
    return QuickDecode(e, leaf.Get(rec), item);
  } else if constexpr (Names(Keep::kPartial, leaf.key)) {
    return QuickKeep<Root>(e, leaf.Get(rec), item);
  } else {
    return QuickCheckLeaf<R, I>(e, item);
  }
}

template <class Root, class R, size_t... I>
bool QuickKeepLeafAt(int idx, R& rec, simdjson::dom::element e, const QuickItem& item, std::index_sequence<I...>) {
  bool ok = true;
  (void)(((idx == static_cast<int>(I)) && ((ok = QuickKeepLeaf<Root, R, I>(rec, e, item)), true)) || ...);
  return ok;
}

template <class Root, class R>
bool QuickKeep(simdjson::dom::element e, R& out, const QuickItem& item) {
  if (e.is_null()) {
    out = R{};
    return true;
  }
  simdjson::dom::object o;
  if (e.get_object().get(o) != simdjson::SUCCESS) return false;
  constexpr auto kLeafCount = std::tuple_size_v<std::decay_t<decltype(kJsonLeaves<R>)>>;
  for (simdjson::dom::key_value_pair kv : o) {
    const int idx = QuickFind<R>(kv.key);
    if (idx >= 0 && !QuickKeepLeafAt<Root>(idx, out, kv.value, item, std::make_index_sequence<kLeafCount>{})) return false;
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
  if (parser.max_depth() != kQuickDepth) return false;
  simdjson::dom::element root;
  if (parser.parse(json.data(), json.size(), !padded).get(root) != simdjson::SUCCESS) return false;
  if (root.type() != simdjson::dom::element_type::OBJECT) return false;  // null and the rest: the exact walk
  const QuickItem item{std::char_traits<char>::find(json.data(), json.size(), '\\') == nullptr};
  ClearKept<T>(out);
  return QuickKeep<T>(root, out, item);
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
