/*
 * Folds ASCII case, trims white space and renders text in the forms that error messages need,
 * without keeping any state. The case conversions and comparisons go through one folding helper,
 * and equality is the prefix test applied to texts of equal length. Quoting is the one routine
 * that decodes UTF-8: it walks the text sequence by sequence and lets the printable test decide
 * between copying and escaping.
 */
#include "support/text.h"

#include <cstdio>

#include "support/json/strings.h"
#include "support/unicode_printable.h"

namespace vantrell::support {

namespace {

// ASCII only, whatever the locale (std::tolower follows it).
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerAscii(c);
  return out;
}

std::string AsciiCapitalized(std::string_view s) {
  std::string out = AsciiLower(s);
  // Shifts the first byte only if it is a letter: "gET" becomes "Get", while "1ABC" becomes
  // "1abc".
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

bool EqualFoldAscii(std::string_view a, std::string_view b) { return a.size() == b.size() && HasPrefixFoldAscii(a, b); }

bool HasPrefixFoldAscii(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (LowerAscii(s[i]) != LowerAscii(prefix[i])) return false;
  }
  return true;
}

std::string TrimSpace(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  const size_t b = s.find_first_not_of(ws);
  // Empty or wholly blank text ends here, so the search from the back is sure to find a byte. For
  // " ab " the positions are 1 and 2, giving a length of 2.
  if (b == std::string_view::npos) return {};
  const size_t e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

std::string GoQuote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    const size_t n = Utf8SequenceLength(s, i);
    // Length 0 means no valid sequence starts here. One byte is escaped and decoding resumes at
    // the next, so valid text after a stray byte survives.
    if (n == 0) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
      ++i;
      continue;
    }
    // The mask strips the length bits from the lead byte. For C2 AD, n is 2 and the mask 0x1F,
    // leaving 0x02; shifting by 6 and adding 0x2D gives U+00AD.
    char32_t r = c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) r = (r << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    if (IsPrintableRune(r)) {
      out.append(s.substr(i, n));
    } else {
      // Invisible or control runes (a soft hyphen, a zero-width space) are spelled out, so
      // the quoted text shows what is really there.
      char buf[16];
      if (r < 0x10000) {
        std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(r));
      } else {
        std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(r));
      }
      out += buf;
    }
    i += n;
  }
  out += '"';
  return out;
}

std::string GoList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ' ';
    out += items[i];
  }
  out += ']';
  return out;
}

}  // namespace vantrell::support
