// The JSON string encoder used everywhere the program writes JSON: build information, the
// resource records, request bodies and patch documents.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantrell::support {

// Appends `s` to `out` as a JSON string literal, quotes included, with the escaping of Go's
// encoding/json: `"` and `\` escaped, \n \r \t, other control characters as \u00XX, "<", ">"
// and "&" as \u003c, \u003e, \u0026, U+2028 and U+2029 as \u2028 and \u2029, and every byte
// that is not part of valid UTF-8 replaced by \ufffd.
void AppendJsonString(std::string& out, std::string_view s);

// The same, returned as a new string.
std::string JsonString(std::string_view s);

// Appends the valid JSON text `json` to `out` as Go's encoder writes a value that brings its
// own JSON text: white space between tokens removed, and inside strings "<", ">", "&", U+2028
// and U+2029 escaped as by AppendJsonString; everything else, escapes included, is kept.
void AppendCompactJson(std::string& out, std::string_view json);

// Whether `s` is exactly one JSON number (RFC 8259: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?),
// whatever its magnitude.
bool IsJsonNumber(std::string_view s);

// Length of the valid UTF-8 sequence starting at s[i] (1 for an ASCII byte), or 0 when the
// bytes there are not one (overlong forms, surrogates and code points past U+10FFFF included).
size_t Utf8SequenceLength(std::string_view s, size_t i);

}  // namespace vantrell::support
