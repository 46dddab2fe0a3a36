#include "support/json/simdjson_internals.h"

#include <cstring>
#include <string>

namespace vantrell::support::detail {

// Written for this version's members and layout; another version needs this read checked again
// (and tests/support/simdjson_internals_test.cpp run) before the numbers below are changed.
static_assert(simdjson::SIMDJSON_VERSION_MAJOR == 3 && simdjson::SIMDJSON_VERSION_MINOR == 0 &&
                  simdjson::SIMDJSON_VERSION_REVISION == 1,
              "support::detail::ReadParsedTape reads simdjson 3.0.1's internals");

// The escaped strings: the last structural at or before a backslash is the opening quote of its
// string (the scan marks no byte inside a string); the n-th quote among the structurals opens
// the n-th string of the string buffer, whose strings are walked by their lengths to the offset.
bool ReadParsedTape(const simdjson::dom::parser& parser, std::string_view json, ParsedTape& out,
                    std::vector<uint64_t>& escaped) {
  escaped.clear();
  out = ParsedTape{parser.doc.tape.get(), parser.doc.string_buf.get()};
  if (out.words == nullptr || out.strings == nullptr) return false;
  const char* backslash = std::char_traits<char>::find(json.data(), json.size(), '\\');
  if (backslash == nullptr) return true;
  const uint32_t* at = parser.implementation->structural_indexes.get();
  const size_t count = parser.implementation->n_structural_indexes;
  if (at == nullptr) return false;
  size_t k = 0;                    // the structural at or before the backslash
  size_t quotes = 0;               // the quotes among the structurals before k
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
      std::memcpy(&length, out.strings + offset, sizeof length);
      offset += sizeof length + length + 1;
    }
    escaped.push_back(offset);
    // The rest of this string is this string's: the next one starts at a later structural.
    const size_t next = k + 1 < count ? at[k + 1] : json.size();
    p = std::char_traits<char>::find(json.data() + next, json.size() - next, '\\');
  }
  out.escaped = escaped.data();
  out.escaped_count = escaped.size();
  return true;
}

}  // namespace vantrell::support::detail
