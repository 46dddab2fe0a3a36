// The vocabulary of the program's JSON forms: what a record header needs to declare its form,
// and the entry points of the codec, without the parser. The encoder is support/json/encode.h,
// the decoder support/json/decode.h (the only header that includes the parser).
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
// Inline(&R::Member) writes (and reads) the members of an embedded record at the level of its
// container, like a Go embedded struct (TypeMeta, LocalObjectReference).
//
// Reading: keys are matched case-sensitively, unknown keys are ignored (but must still be valid
// JSON; their numbers are checked as text, never converted, so any size is fine), null or a
// missing key leaves the member empty, a repeated key overwrites the earlier value (nested
// records are merged into, as Go does). A value of the wrong JSON type, bad Base64, an integer
// with a fraction or an exponent or out of its member's range, invalid UTF-8 anywhere in the
// text, nesting deeper than kJsonMaxDepth or trailing data fail the whole read; the error names
// the member's path ("spec.secrets", "items[3].metadata.labels").
//
// Leaf types of their own (Quantity, Time) specialise JsonCodec<T> with
//   static void Encode(std::string& out, const T&);
//   static bool Decode(JsonValue& v, T& out, JsonDecodeState& st);
// declared in the record header and defined in a source file that includes the decoder. Decode
// reads `v` through JsonValue's calls alone (support/json/decode.h), so that its rule holds for
// every source the walk reads; what it makes of a string written without escapes depends on
// the text alone (a check of such a text is remembered per thread).
//
// The encoder and decoder of a record are templates compiled where they are instantiated. A
// record that many files read or write is declared with VANTRELL_JSON_EXTERN(T) after its
// header's namespace, and its library compiles it once (VANTRELL_JSON_INSTANTIATE, in a source
// file that includes both halves); other files then call the compiled one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/error.h"

namespace vantrell::support {

// Flags of a table entry.
inline constexpr unsigned kOmitEmpty = 1;  // Go's omitempty

// Bytes a text must have readable after its end for the parser to read it in place.
inline constexpr size_t kJsonPadding = 64;

// Deepest nesting of objects and arrays a document may have.
inline constexpr int kJsonMaxDepth = 512;

// One entry of a record's table.
template <class R, class M>
struct JsonField {
  M R::* member;
  std::string_view key;
  unsigned flags;
};

// A member written under `key`.
template <class R, class M>
constexpr JsonField<R, M> Field(M R::* member, std::string_view key, unsigned flags = 0) {
  return {member, key, flags};
}

// An embedded record, like a Go embedded struct: its members stand at the level of the
// enclosing record.
template <class R, class M>
struct JsonInlineField {
  M R::* member;
};

template <class R, class M>
constexpr JsonInlineField<R, M> Inline(M R::* member) {
  return {member};
}

// A JSON value kept as its text (any value: object, array, string, number, literal), read
// exactly as it stood. Written as Go writes a value that brings its own JSON: compact, with
// "<", ">", "&", U+2028 and U+2029 in strings escaped. Empty text means absent and is written
// as null.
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

// What a kept decode (support/json/keep.h) of root kind Root keeps of record R (Root itself,
// or a record it reaches through kPartial): kFull, the keys whose values are decoded as the
// full decoder decodes them; kPartial, the keys of records that are entered and kept in part
// (by their own JsonKeep). Every other member is checked and left empty. Keeps nothing unless
// specialised.
template <class Root, class R>
struct JsonKeep {
  static constexpr std::array<std::string_view, 0> kFull{};
  static constexpr std::array<std::string_view, 0> kPartial{};
};

template <class T>
inline constexpr bool kJsonKeepsSome = JsonKeep<T, T>::kFull.size() + JsonKeep<T, T>::kPartial.size() > 0;

// One value of the document being read, as the decoder hands it to a JsonCodec (defined in
// support/json/decode.h).
class JsonValue;
// What the decoder carries while it walks a document (defined in support/json/decode.h).
class JsonDecodeState;

namespace detail {

template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};
template <class T> struct IsVector : std::false_type {};
template <class T> struct IsVector<std::vector<T>> : std::true_type {};
template <class T> struct IsMap : std::false_type {};
template <class T> struct IsMap<std::map<std::string, T>> : std::true_type {};

template <class T>
constexpr bool kIsBytes = std::is_same_v<T, std::vector<uint8_t>>;

// Writes record `rec` as a JSON object (defined in support/json/encode.h).
template <class R>
void EncodeRecord(std::string& out, const R& rec);

// Reads a record (or null) into `out` (defined in support/json/decode.h).
template <class R>
bool DecodeRecord(JsonValue& v, R& out, JsonDecodeState& st);

// Reads a value of any other type with a JSON form (defined in support/json/decode.h).
template <class T>
bool DecodeOther(JsonValue& v, T& out, JsonDecodeState& st);

// Where a document being read stands in a larger one that is read piece by piece: the element
// `index` of the array under `key` of the top-level object, `depth` levels down.
struct JsonPlace {
  std::string_view key;
  size_t index = 0;
  int depth = 0;
};

// Runs `fn(root_value, state, ctx)` over a parsed copy of `json` and checks that the root (an
// object or an array) is followed by nothing but white space. With `place`, the document is
// that element of a larger one (a record, or null for an empty one): failures found past the
// text check name the place, and nesting counts from its depth.
// `padded`: the kJsonPadding bytes after the text are readable (the parse reads the text where
// it is instead of a copy).
Expected<void> ParseAndRun(std::string_view json, bool (*fn)(JsonValue&, JsonDecodeState&, void*), void* ctx,
                           const JsonPlace* place = nullptr, bool padded = false);

template <class T>
bool DecodeRoot(JsonValue& v, JsonDecodeState& st, void* p) {
  if constexpr (JsonRecord<T>) return DecodeRecord(v, *static_cast<T*>(p), st);
  else return DecodeOther(v, *static_cast<T*>(p), st);
}

// A list record whose items (an optional vector of records, the JSON key "items") a large text
// may have read on several threads. The list records of the k8s layer say so.
template <class T>
inline constexpr bool kJsonItemsList = false;

// What the threaded read of a list calls back, with `ctx`: `rest` reads the list's text less its
// items into the list (on the calling thread, before any item); `prepare` makes the places of
// `count` items; `item` reads the item at `index` into its place (on several threads at once,
// each index once).
struct ListReadOps {
  void* ctx;
  bool (*rest)(void* ctx, std::string_view text);
  void (*prepare)(void* ctx, size_t count);
  bool (*item)(void* ctx, size_t index, std::string_view text, bool padded);
};

// Reads a list's text with its items on several threads when it is large enough and the
// threads are allowed. True when that read succeeded. False when it was not tried, or when
// anything in the text failed: the caller then reads the text in one pass as always, which
// alone words the error (the first fault in the text's order), on a list started afresh.
bool ReadListOnThreads(std::string_view json, bool padded, const ListReadOps& ops);

template <class L>
bool ReadItemsListOnThreads(std::string_view json, L& out, bool padded) {
  using Item = typename std::remove_reference_t<decltype(*out.Items)>::value_type;
  static_assert(JsonRecord<Item>, "list items are records");
  struct Ctx {
    L* list;
    std::vector<Item> items;
  } ctx{&out, {}};
  const ListReadOps ops{&ctx,
                        [](void* c, std::string_view text) {
                          return static_cast<bool>(ParseAndRun(text, &DecodeRoot<L>, static_cast<Ctx*>(c)->list));
                        },
                        [](void* c, size_t count) { static_cast<Ctx*>(c)->items.resize(count); },
                        [](void* c, size_t index, std::string_view text, bool padded) {
                          const JsonPlace place{"items", index, 2};
                          return static_cast<bool>(ParseAndRun(
                              text,
                              [](JsonValue& v, JsonDecodeState& st, void* p) {
                                return DecodeRecord(v, *static_cast<Item*>(p), st);
                              },
                              &static_cast<Ctx*>(c)->items[index], &place, padded));
                        }};
  if (!ReadListOnThreads(json, padded, ops)) {
    out = L{};
    return false;
  }
  out.Items = std::move(ctx.items);
  return true;
}

}  // namespace detail

// How many threads DecodeJson and its kin may use to read the items of one large list
// (`threads`: 0 for the CPUs this process may run on, at most 8; 1 for the calling thread
// alone), each given at least `min_bytes_per_thread` of the text. The result is the one a
// single pass gives, error texts included. Process-wide; the default is {0, 4 MiB}. A streamed
// list follows `threads` too (support/json/ordered_items.h).
struct ListReadThreads {
  unsigned threads = 0;
  size_t min_bytes_per_thread = size_t{4} << 20;
};
void SetListReadThreads(ListReadThreads setting);
ListReadThreads GetListReadThreads();

// Reads `json` (one JSON document: an object for a record or a map, an array for a list) into
// `out`, which should be empty; on failure `out` is left partly filled and must not be used.
// A record declared with VANTRELL_JSON_EXTERN needs nothing more; any other type needs
// support/json/decode.h where it is read.
template <class T>
Expected<void> DecodeJsonInto(std::string_view json, T& out) {
  if constexpr (detail::kJsonItemsList<T>) {
    if (detail::ReadItemsListOnThreads(json, out, false)) return {};
  }
  return detail::ParseAndRun(json, &detail::DecodeRoot<T>, &out);
}

// DecodeJsonInto reading `text` where it is rather than a copy of it: the text is given
// kJsonPadding zero bytes at its end for the parse and has them taken off again afterwards
// (`text` compares equal before and after). Without reallocation when its capacity has the
// room (as bodies received from the transport have); otherwise it is read from a copy.
template <class T>
Expected<void> DecodeJsonInPlace(std::string& text, T& out) {
  const size_t n = text.size();
  if (text.capacity() < n + kJsonPadding) return DecodeJsonInto(std::string_view(text), out);
  text.resize(n + kJsonPadding);
  const std::string_view json(text.data(), n);
  Expected<void> result;
  bool threaded = false;
  if constexpr (detail::kJsonItemsList<T>) threaded = detail::ReadItemsListOnThreads(json, out, true);
  if (!threaded) result = detail::ParseAndRun(json, &detail::DecodeRoot<T>, &out, nullptr, true);
  text.resize(n);
  return result;
}

using detail::JsonPlace;

// Reads `json`, the element of a list at `place` (a record, or null for an empty one), into
// `out` as DecodeJsonInto reads it there: a failure's path starts with "<key>[<index>]" and
// nesting counts from the element's depth. `out` should be empty. `padded`: kJsonPadding
// bytes after the text are readable (it is read where it is).
template <class T>
Expected<void> DecodeJsonElementInto(std::string_view json, T& out, const JsonPlace& place, bool padded = false) {
  static_assert(JsonRecord<T>, "list elements are records");
  return detail::ParseAndRun(
      json, [](JsonValue& v, JsonDecodeState& st, void* p) { return detail::DecodeRecord(v, *static_cast<T*>(p), st); },
      &out, &place, padded);
}

// DecodeJsonElementInto keeping only the members JsonKeep<T, ...> names (defined in
// support/json/keep.h, which the source file that instantiates it includes).
template <class T>
Expected<void> KeepJsonElementInto(std::string_view json, T& out, const JsonPlace& place, bool padded);
// The same for a group of elements, as far as the quick reading is sure of them (keep.h).
template <class T>
size_t KeepJsonElementsInto(std::string_view group, const std::pair<size_t, size_t>* spans, size_t count, T* out);

// Reads `json` into a new T.
template <class T>
Expected<T> DecodeJson(std::string_view json) {
  T out{};
  if (auto r = DecodeJsonInto(json, out); !r) return Fail(std::move(r.error()));
  return out;
}

// RawJson is itself a JSON document: a raw value can be decoded as a typed one later.
template <class T>
Expected<T> DecodeJson(const RawJson& raw) {
  return DecodeJson<T>(std::string_view(raw.Raw));
}

}  // namespace vantrell::support

// Declares (at global scope) that record T's encoder and decoder are compiled in its library.
#define VANTRELL_JSON_EXTERN(T)                                                                          \
  extern template void ::vantrell::support::detail::EncodeRecord<T>(std::string&, const T&);             \
  extern template bool ::vantrell::support::detail::DecodeRecord<T>(::vantrell::support::JsonValue&, T&, \
                                                                    ::vantrell::support::JsonDecodeState&)

// Compiles record T's encoder and decoder (at global scope, in one source file of its library
// that includes support/json/encode.h and support/json/decode.h).
#define VANTRELL_JSON_INSTANTIATE(T)                                                              \
  template void ::vantrell::support::detail::EncodeRecord<T>(std::string&, const T&);             \
  template bool ::vantrell::support::detail::DecodeRecord<T>(::vantrell::support::JsonValue&, T&, \
                                                             ::vantrell::support::JsonDecodeState&)
