// The one read of simdjson's internals (members its header marks @private), fenced here: where
// a document the DOM parser has parsed lies (its tape and string buffer, in the format the
// library documents) and which of its strings were written with escapes. The public interface
// reaches the tape only through element views, whose steps GCC leaves out of line (a third more
// time for the kept read of a list), and gives no string as it was written.
// support/json/simdjson_internals.cpp is written for one version of the library (a compile-time
// check says which); tests/support/simdjson_internals_test.cpp fails when the layout changes.
#pragma once

#include <simdjson.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "support/json/decode.h"

namespace vantrell::support::detail {

// After `parser` has parsed `json` whole (successfully): its tape and string buffer into `out`,
// with the string-buffer offsets of the strings of `json` written with a backslash (keys
// included) kept in `escaped`, ascending. False where the parser's state does not fit (it always
// does for a text the parser took).
bool ReadParsedTape(const simdjson::dom::parser& parser, std::string_view json, ParsedTape& out,
                    std::vector<uint64_t>& escaped);

// The same without the escapes (none marked in `out`): for a document whose values' escapes are
// found one value at a time (FindEscapedStrings).
bool ReadTape(const simdjson::dom::parser& parser, ParsedTape& out);

// After `parser` has parsed `json` whole: the string-buffer offsets of the strings written with
// a backslash in json[begin, end), one value of the document (an element of an array, say)
// whose text starts at `begin` and whose first string lies at offset `first_string` of the
// buffer, appended to `escaped` in ascending order. Only that value's text is walked. False
// where the parser's state does not fit.
bool FindEscapedStrings(const simdjson::dom::parser& parser, std::string_view json, size_t begin, size_t end,
                        uint64_t first_string, std::vector<uint64_t>& escaped);

}  // namespace vantrell::support::detail
