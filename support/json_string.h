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

// Length of the valid UTF-8 sequence starting at s[i] (1 for an ASCII byte), or 0 when the
// bytes there are not one (overlong forms, surrogates and code points past U+10FFFF included).
size_t Utf8SequenceLength(std::string_view s, size_t i);

}  // namespace vantrell::support
