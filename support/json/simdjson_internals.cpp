#include "support/json/simdjson_internals.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace vantrell::support::detail {

// Written for this version's members and layout; another version needs this read checked again
// (and tests/support/simdjson_internals_test.cpp run) before the numbers below are changed.
static_assert(simdjson::SIMDJSON_VERSION_MAJOR == 3 && simdjson::SIMDJSON_VERSION_MINOR == 0 &&
                  simdjson::SIMDJSON_VERSION_REVISION == 1,
              "support::detail::ReadParsedTape reads simdjson 3.0.1's internals");

namespace {

// What a parser holds of the document it parsed last, where the public interface does not
// reach.
struct Internals {
  const uint64_t* tape = nullptr;
  const uint8_t* strings = nullptr;   // the string buffer
  const uint32_t* structurals = nullptr;  // the structural index: offsets in the text, ascending
  size_t structural_count = 0;
};

// The one read of members simdjson marks @private.
Internals ReadInternals(const simdjson::dom::parser& parser) {
  Internals in{parser.doc.tape.get(), parser.doc.string_buf.get()};
  if (parser.implementation) {
    in.structurals = parser.implementation->structural_indexes.get();
    in.structural_count = parser.implementation->n_structural_indexes;
  }
  return in;
}

// The escaped strings of json[at[k], end), whose first string is at `offset` of the buffer: the
// last structural at or before a backslash is the opening quote of its string (the scan marks no
// byte inside a string); the n-th quote among the structurals from k opens the n-th string of
// the buffer from `offset`, the strings walked by their lengths to it.
bool WalkEscapes(const Internals& in, std::string_view json, const char* backslash, size_t k, size_t end,
                 uint64_t offset, std::vector<uint64_t>& escaped) {
  const uint32_t* at = in.structurals;
  const size_t count = in.structural_count;
  if (at == nullptr || in.strings == nullptr || k >= count) return false;
  size_t quotes = 0;  // the quotes among the structurals from the first to k
  size_t ordinal = 0;
  for (const char* p = backslash; p != nullptr;) {
    const size_t pos = static_cast<size_t>(p - json.data());
    if (at[k] > pos) return false;
    while (k + 1 < count && at[k + 1] <= pos) {
      if (json[at[k]] == '"') ++quotes;
      ++k;
    }
    if (json[at[k]] != '"') return false;
    for (; ordinal < quotes; ++ordinal) {
      uint32_t length;
      std::memcpy(&length, in.strings + offset, sizeof length);
      offset += sizeof length + length + 1;
    }
    escaped.push_back(offset);
    // The rest of this string is this string's: the next one starts at a later structural.
    const size_t next = k + 1 < count ? at[k + 1] : json.size();
    p = next < end ? std::char_traits<char>::find(json.data() + next, end - next, '\\') : nullptr;
  }
  return true;
}

bool TapeOf(const Internals& in, ParsedTape& out) {
  out = ParsedTape{in.tape, in.strings};
  return out.words != nullptr && out.strings != nullptr;
}

}  // namespace

bool ReadTape(const simdjson::dom::parser& parser, ParsedTape& out) { return TapeOf(ReadInternals(parser), out); }

bool ReadParsedTape(const simdjson::dom::parser& parser, std::string_view json, ParsedTape& out,
                    std::vector<uint64_t>& escaped) {
  escaped.clear();
  const Internals in = ReadInternals(parser);
  if (!TapeOf(in, out)) return false;
  const char* backslash = std::char_traits<char>::find(json.data(), json.size(), '\\');
  if (backslash == nullptr) return true;
  if (!WalkEscapes(in, json, backslash, 0, json.size(), 0, escaped)) return false;
  out.escaped = escaped.data();
  out.escaped_count = escaped.size();
  return true;
}

bool FindEscapedStrings(const simdjson::dom::parser& parser, std::string_view json, size_t begin, size_t end,
                        uint64_t first_string, std::vector<uint64_t>& escaped) {
  if (begin > end || end > json.size()) return false;
  const char* backslash = std::char_traits<char>::find(json.data() + begin, end - begin, '\\');
  if (backslash == nullptr) return true;
  const Internals in = ReadInternals(parser);
  if (in.structurals == nullptr) return false;
  // The value's opening bracket is a structural.
  const uint32_t* const at = in.structurals;
  const size_t k = static_cast<size_t>(std::lower_bound(at, at + in.structural_count, begin) - at);
  if (k == in.structural_count || at[k] != begin) return false;
  return WalkEscapes(in, json, backslash, k, end, first_string, escaped);
}

}  // namespace vantrell::support::detail
