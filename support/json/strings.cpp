/*
 * Turns text into JSON string literals, tightens JSON that is already written, and checks number
 * syntax. Both writers append to the caller's string and copy unchanged stretches in one go,
 * breaking off only where a byte must be dropped or replaced. Both also escape <, >, &, U+2028 and
 * U+2029, so a value comes out alike in these by either route. Malformed UTF-8 is replaced only
 * when raw text is quoted; the compacting pass takes its input's validity as given.
 */
#include "support/json/strings.h"

#include <array>
#include <cstdint>

namespace vantrell::support {
namespace {

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

// Gives the length of the well-formed sequence at i, or 0 if it is malformed or cut off by the
// end; i must be below s.size(). E2 82 AC builds cp as 0x2, 0x82, 0x20AC and gives 3.
size_t Utf8SequenceLength(std::string_view s, size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  size_t n;
  uint32_t cp;
  if (b0 < 0x80) return 1;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    cp = b0 & 0x07;
  } else return 0;
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Rejects overlong forms: E0 80 80 decodes to 0, which needs no three bytes. Two-byte ones are
  // already out, as C0 and C1 are not accepted as lead bytes.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
  if (cp >= 0xD800 && cp <= 0xDFFF) return 0;  // surrogates are not valid UTF-8
  return n;
}

void AppendJsonString(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out.push_back('"');
  size_t start = 0;  // first byte not yet copied
  size_t i = 0;
  auto flush = [&](size_t upto) {
    if (upto > start) out.append(s.data() + start, upto - start);
  };
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x20 && b < 0x80 && b != '"' && b != '\\' && b != '<' && b != '>' && b != '&') {
      ++i;
      continue;
    }
    if (b < 0x80) {
      flush(i);
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          out += "\\u00";
          out.push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 0xF]);
      }
      start = ++i;
      continue;
    }
    const size_t n = Utf8SequenceLength(s, i);
    if (n == 0) {
      flush(i);
      out += "\\ufffd";
      start = ++i;
      continue;
    }
    // U+2028 and U+2029 are E2 80 A8 / E2 80 A9.
    if (n == 3 && b == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      flush(i);
      out += (static_cast<unsigned char>(s[i + 2]) == 0xA8) ? "\\u2028" : "\\u2029";
      i += 3;
      start = i;
      continue;
    }
    i += n;
  }
  flush(i);
  out.push_back('"');
}

std::string JsonString(std::string_view s) {
  std::string out;
  AppendJsonString(out, s);
  return out;
}

void AppendCompactJson(std::string& out, std::string_view json) {
  // Servers send these values compact and escaped already: one look at every byte settles that.
  static constexpr auto kSpecial = [] {
    std::array<bool, 256> t{};
    for (unsigned char c : std::string_view(" \t\n\r<>&\xE2")) t[c] = true;
    return t;
  }();
  // E2 also leads many harmless characters, and spaces may lie inside strings; such text takes the
  // slow path yet is copied unchanged.
  bool plain = true;
  for (char c : json) plain &= !kSpecial[static_cast<unsigned char>(c)];
  if (plain) {
    out.append(json);
    return;
  }
  out.reserve(out.size() + json.size());
  bool in_string = false;
  size_t run = 0;  // first byte not yet copied
  auto flush = [&](size_t upto) {
    if (upto > run) out.append(json.data() + run, upto - run);
  };
  for (size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (!in_string) {
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        flush(i);
        run = i + 1;
      } else if (c == '"') {
        in_string = true;
      }
      continue;
    }
    const char* escaped = nullptr;
    size_t width = 1;
    switch (c) {
      case '"': in_string = false; continue;
      // Stepping over the escaped character keeps \" from ending the string, which would strip
      // spaces from the rest of it.
      case '\\': ++i; continue;  // an escape is kept with the character it escapes
      case '<': escaped = "\\u003c"; break;
      case '>': escaped = "\\u003e"; break;
      case '&': escaped = "\\u0026"; break;
      case '\xE2':
        if (i + 2 < json.size() && json[i + 1] == '\x80' && (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
          escaped = json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
          width = 3;
        }
        break;
      default: break;
    }
    if (escaped != nullptr) {
      flush(i);
      out.append(escaped);
      // The loop's own ++i adds the last step: for E2 at 5 with width 3, i becomes 7 and run 8.
      i += width - 1;
      run = i + 1;
    }
  }
  flush(json.size());
}

bool IsJsonNumber(std::string_view s) {
  size_t i = 0;
  const auto digit = [&](size_t k) { return k < s.size() && s[k] >= '0' && s[k] <= '9'; };
  if (i < s.size() && s[i] == '-') ++i;
  if (!digit(i)) return false;
  // A leading zero stands alone, so "01" stops at index 1 and fails the final length check.
  if (s[i] == '0') ++i;
  else
    while (digit(i)) ++i;
  if (i < s.size() && s[i] == '.') {
    if (!digit(++i)) return false;
    while (digit(i)) ++i;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  return i == s.size();
}

}  // namespace vantrell::support
