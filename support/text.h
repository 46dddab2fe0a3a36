// General text helpers: ASCII case, trimming, and the forms of Go's formatting that error
// messages reproduce (quoting as %q does, a list of strings as %v does).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantrell::support {

// `s` with ASCII letters in lower case; other bytes unchanged.
std::string AsciiLower(std::string_view s);

// `s` with its first byte an ASCII capital and the other ASCII letters in lower case ("Get").
std::string AsciiCapitalized(std::string_view s);

// Whether `a` and `b` are the same text when ASCII letters are compared without case.
bool EqualFoldAscii(std::string_view a, std::string_view b);

// Whether `s` starts with `prefix`, ASCII letters compared without case.
bool HasPrefixFoldAscii(std::string_view s, std::string_view prefix);

// `s` without leading and trailing white space (blank, tab, CR, LF, VT, FF).
std::string TrimSpace(std::string_view s);

// `s` between double quotes, with `"` and `\` escaped, control bytes and bytes that are not
// valid UTF-8 as escapes (\n, \t, \x01 ...), runes that are not printable as \u00ad or
// \U000e0001, printable text unchanged.
std::string GoQuote(std::string_view s);

// "[a b c]": the items separated by single blanks, between brackets.
std::string GoList(const std::vector<std::string>& items);

}  // namespace vantrell::support
