// A decode that keeps only some members of a record: the ladder of support/json/decode.h with
// the policy KeepSome (the members JsonKeep names are stored, every other one is read with the
// same calls and dropped), so that a text is accepted or refused exactly as the full decoder
// accepts or refuses it, with the same error. A reader that needs a few members of large records
// (a name, a namespace, a few references) is spared building the rest.
//
// The same ladder also reads from a quicker source first: the element parsed whole by
// simdjson's DOM parser (its structural scan and tape both run the CPU's best kernel, chosen at
// run time), its parsed values walked through the parser's public interface. The DOM parser
// refuses what is no JSON (the same UTF-8 and escape checks, a stricter grammar); where the
// parsed document cannot tell what a rule asks (a number's text, a string as written with
// escapes, a value as its text), the source fails, and so does a text the DOM parser refuses, a
// root that is not an object, nesting past kQuickDepth or an element over kQuickLargest. Any
// failure of the quick reading is "not sure": the exact reading decides and words the error.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/json/decode.h"
#include "support/json/simdjson_internals.h"

namespace vantrell::support {

namespace detail {

template <class M>
inline constexpr bool kIsOptionalList = false;
template <class V>
inline constexpr bool kIsOptionalList<std::optional<std::vector<V>>> = true;

// Empties what a kept read may have stored in `rec`, keeping the storage of strings and lists.
template <class Root, class R>
void ClearKept(R& rec);

template <class Root, class R, size_t I>
void ClearKeptLeaf(R& rec) {
  using LP = typename LeafPolicyOf<KeepSome<Root>, R, I>::type;
  using M = LeafType<R, I>;
  M& m = std::get<I>(kJsonLeaves<R>).Get(rec);
  if constexpr (std::is_same_v<LP, StoreKept>) {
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
  } else if constexpr (kIsKeepSome<LP>) {
    ClearKept<Root>(m);
  }
}

template <class Root, class R, size_t... I>
void ClearKeptLeaves(R& rec, std::index_sequence<I...>) {
  (ClearKeptLeaf<Root, R, I>(rec), ...);
}

template <class Root, class R>
void ClearKept(R& rec) {
  ClearKeptLeaves<Root>(rec, std::make_index_sequence<kJsonLeafCount<R>>{});
}

// ---- The quick source: a document parsed whole by the DOM parser ----

inline constexpr size_t kQuickDepth = 64;
static_assert(kQuickDepth + 2 <= kJsonMaxDepth, "the quick source counts no depth");
// Larger elements are left to the exact reading: the DOM parser's memory (some 13 bytes per
// byte of text, kept for the next element) stays bounded by this.
inline constexpr size_t kQuickLargest = 128 * 1024;

struct QuickSource {
  struct Value {
    const ParsedTape* t;
    size_t i;
  };
  using Ref = Value;  // two words, passed in registers
  static constexpr bool kExact = false;

  static bool NotSure(JsonDecodeState& st) { return st.Fail("the quick reading cannot tell"); }

  [[gnu::always_inline]] static bool Type(Value v, simdjson::ondemand::json_type& t, JsonDecodeState&) {
    t = v.t->JsonType(v.i);
    return true;
  }
  static bool Null(Value, JsonDecodeState&) { return true; }  // the parser has read the literal
  [[gnu::always_inline]] static bool String(Value v, std::string_view& s, JsonDecodeState&) {
    s = v.t->String(v.i);  // the type is known to be a string
    return true;
  }
  static bool CheckString(Value, JsonDecodeState&) { return true; }  // the parser has checked it
  // A string written without escapes, as its text.
  [[gnu::always_inline]] static bool PlainString(Value v, std::string_view& s) {
    if (v.t->Type(v.i) != '"' || !v.t->AsWritten(v.i)) return false;
    s = v.t->String(v.i);
    return true;
  }
  static bool Bool(Value v, bool& b, JsonDecodeState&) {
    b = v.t->Type(v.i) == 't';
    return true;
  }
  // A number the parser did not take as an int64 (a fraction, an exponent, beyond int64) is the
  // exact reading's to judge.
  [[gnu::always_inline]] static bool Int64(Value v, int64_t& x, JsonDecodeState& st) {
    if (v.t->Type(v.i) != 'l') return NotSure(st);
    x = v.t->Int(v.i);
    return true;
  }
  static bool Skip(Value, JsonDecodeState&) { return true; }  // any JSON, which the parser has checked
  static bool Raw(Value, std::string&, JsonDecodeState& st) { return NotSure(st); }  // no text is kept
  template <class OnMember>
  [[gnu::always_inline]] static bool Members(Value v, JsonDecodeState& st, OnMember&& member) {
    // No depth is counted: the parser has refused nesting past kQuickDepth, well within the cap.
    for (size_t k = v.i + 1; v.t->Type(k) != '}'; k = v.t->After(k + 1)) {
      const std::string_view key = v.t->String(k);
      Value fv{v.t, k + 1};
      if (!member(key, fv)) {
        st.AddKey(key);
        return false;
      }
    }
    return true;
  }
  template <class OnCount, class OnElement>
  [[gnu::always_inline]] static bool Elements(Value v, JsonDecodeState& st, OnCount&& sized, OnElement&& element) {
    if (const size_t n = v.t->Count(v.i); n != SIZE_MAX) sized(n);
    size_t index = 0;
    for (size_t k = v.i + 1; v.t->Type(k) != ']'; k = v.t->After(k), ++index) {
      Value ev{v.t, k};
      if (!element(ev)) {
        st.AddIndex(index);
        return false;
      }
    }
    return true;
  }
  static JsonValue Leaf(Value v) { return JsonValue(*v.t, v.i); }
};

// One DOM parser per thread, its depth capped (a deeper element is left to the exact reading),
// or null where it could not be allocated.
inline simdjson::dom::parser* QuickParser() {
  thread_local simdjson::dom::parser parser = [] {
    simdjson::dom::parser p;
    if (p.allocate(64 * 1024, kQuickDepth) != simdjson::SUCCESS) {
      // Unallocated (with the library's deeper default), the parser is not used.
    }
    return p;
  }();
  return parser.max_depth() == kQuickDepth ? &parser : nullptr;
}

// The quick reading of a whole element under policy P into `out` (emptied of an earlier
// element's kept members first): true when it is accepted for certain.
template <class P, class T>
bool QuickReadElement(std::string_view json, T& out, bool padded) {
  simdjson::dom::parser* const quick = QuickParser();
  if (quick == nullptr || json.size() > kQuickLargest) return false;
  simdjson::dom::parser& parser = *quick;
  simdjson::dom::element root;
  if (parser.parse(json.data(), json.size(), !padded).get(root) != simdjson::SUCCESS) return false;
  // An element with one escaped string (an annotation holding JSON, say) keeps the others read
  // as they stand.
  thread_local std::vector<uint64_t> escaped;
  ParsedTape tape;
  if (!ReadParsedTape(parser, json, tape, escaped)) return false;
  // The root word comes first; the element's own at 1. Null and the rest: the exact reading.
  if (tape.Type(1) != '{') return false;
  if constexpr (kIsKeepSome<P>) ClearKept<T>(out);
  JsonDecodeState st;
  return ReadRecord<P, T, QuickSource>(QuickSource::Value{&tape, 1}, &out, st);
}

// The quick kept reading of the elements of `group`, an array of `count` elements followed by
// kJsonPadding readable bytes, element j's text at spans[j] (its offset and size in `group`),
// into out[0..count), each emptied of an earlier element's kept members first: how many from
// the first are accepted for certain. The elements are read with the same ladder as
// QuickReadElement reads each alone (one level deeper: an element nested to the depth cap is
// left to the reading of one element), and which of an element's strings were written with
// escapes is found in its own text.
template <class T>
size_t QuickKeepElements(std::string_view group, const std::pair<size_t, size_t>* spans, size_t count, T* out) {
  simdjson::dom::parser* const quick = QuickParser();
  if (quick == nullptr || group.size() > kQuickLargest) return 0;
  simdjson::dom::element root;
  if (quick->parse(group.data(), group.size(), false).get(root) != simdjson::SUCCESS) return 0;
  thread_local std::vector<uint64_t> escaped;
  ParsedTape tape;
  if (!ReadTape(*quick, tape)) return 0;  // the escapes: element by element
  // The array's elements must be the `count` texts (the splitter's), or none is taken.
  if (tape.Type(1) != '[' || tape.Count(1) != count) return 0;
  size_t i = 0;
  for (size_t k = 2; i < count && tape.Type(k) == '{'; k = tape.After(k), ++i) {
    escaped.clear();
    // An element's strings lie together in the buffer, its first key first.
    if (tape.Type(k + 1) == '"' && !FindEscapedStrings(*quick, group, spans[i].first, spans[i].first + spans[i].second,
                                                       tape.words[k + 1] & ParsedTape::kOffsetMask, escaped))
      break;
    tape.escaped = escaped.data();
    tape.escaped_count = escaped.size();
    ClearKept<T>(out[i]);
    JsonDecodeState st;
    if (!ReadRecord<KeepSome<T>, T, QuickSource>(QuickSource::Value{&tape, k}, &out[i], st)) break;
  }
  return i;
}

// The exact reading of a whole element under policy P into `out` (null for CheckOnly): the
// element read of DecodeJsonElementInto, storing what P stores.
template <class P, class T>
Expected<void> ExactReadElement(std::string_view json, T* out, const JsonPlace& place, bool padded) {
  return ParseAndRun(
      json,
      [](JsonValue& v, JsonDecodeState& st, void* p) {
        return ReadRecord<P, T, ExactSource>(v.get(), static_cast<T*>(p), st);
      },
      out, &place, padded);
}

// The quick form of a kept read: true when the element is accepted for certain, with what is
// kept in `out`.
template <class T>
bool QuickKeepElement(std::string_view json, T& out, bool padded) {
  return QuickReadElement<KeepSome<T>, T>(json, out, padded);
}

}  // namespace detail

// Reads `json`, the element of a list at `place`, into `out` as DecodeJsonElementInto reads it,
// keeping only the members JsonKeep<T, ...> names (`out` holds at least those; the others stay
// as they were): the same acceptance and, on failure, the same error. `out` may hold the
// previous element: what is kept is emptied first. `padded`: the text is followed by
// kJsonPadding readable bytes (it is then read where it is). The quick source answers first;
// where it is not sure, the exact reading decides.
template <class T>
Expected<void> KeepJsonElementInto(std::string_view json, T& out, const JsonPlace& place, bool padded) {
  static_assert(JsonRecord<T>, "list elements are records");
  if (detail::QuickKeepElement(json, out, padded)) return {};
  detail::ClearKept<T>(out);
  return detail::ExactReadElement<detail::KeepSome<T>>(json, &out, place, padded);
}

// The elements of `group` ("[", `count` elements with "," between them, "]", then kJsonPadding
// readable bytes; element j's text at spans[j], its offset and size in `group`) into
// out[0..count), each as KeepJsonElementInto reads it, as far as the quick reading is certain
// of them: how many from the first are read. Each of the rest is for KeepJsonElementInto, which
// decides and words its error.
template <class T>
size_t KeepJsonElementsInto(std::string_view group, const std::pair<size_t, size_t>* spans, size_t count, T* out) {
  static_assert(JsonRecord<T>, "list elements are records");
  return detail::QuickKeepElements(group, spans, count, out);
}

}  // namespace vantrell::support
