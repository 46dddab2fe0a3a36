/*
 * Converts between bytes and standard padded Base64 text. Encoding packs three bytes at a time
 * into four characters, without line breaks, and pads the last group. Decoding gathers four
 * sextets in one accumulator, skips CR and LF, and stops at the first fault, giving the caller its
 * offset instead of a partial result.
 */
#include "k8s/base64.h"

#include <cstdint>

namespace vantrell::k8s {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The 0 to 63 value of a character, or -1 outside the alphabet. That includes '=', which
// Base64Decode therefore handles before calling this.
int Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8) |
                       static_cast<uint8_t>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const size_t rest = bytes.size() - i;
  // One byte left over gives 8 bits, spread over two characters with four zero bits at the end:
  // 'M' (77) becomes TQ==.
  if (rest == 1) {
    const uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const uint32_t v = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::optional<std::string> Base64Decode(std::string_view text, size_t* bad_offset) {
  std::string out;
  uint32_t acc = 0;
  int have = 0;     // sextets in acc
  int padding = 0;  // '=' seen
  size_t quantum_start = 0;
  auto fail = [&](size_t at) -> std::optional<std::string> {
    if (bad_offset) *bad_offset = at;
    return std::nullopt;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') continue;
    if (have == 0 && padding == 0) quantum_start = i;
    if (c == '=') {
      // Padding may only complete a quantum of two or three sextets.
      if (have < 2) return fail(i);
      ++padding;
      if (have + padding > 4) return fail(i);
      if (have + padding == 4) {
        if (have == 2 && padding != 2) return fail(i);
        // After a complete padded quantum only line breaks may follow.
        for (size_t k = i + 1; k < text.size(); ++k) {
          if (text[k] != '\r' && text[k] != '\n') return fail(k);
        }
        // Drops the unused low bits: two sextets hold 12 bits, so 4 go; three hold 18, so 2 go.
        // TQ== gives 19 * 64 + 16 = 1232, and 1232 >> 4 is 77, 'M'.
        if (have == 2) {
          out += static_cast<char>((acc >> 4) & 0xFF);
        } else {
          out += static_cast<char>((acc >> 10) & 0xFF);
          out += static_cast<char>((acc >> 2) & 0xFF);
        }
        return out;
      }
      continue;
    }
    if (padding > 0) return fail(i);
    const int v = Value(c);
    if (v < 0) return fail(i);
    acc = (acc << 6) | static_cast<uint32_t>(v);
    if (++have == 4) {
      out += static_cast<char>((acc >> 16) & 0xFF);
      out += static_cast<char>((acc >> 8) & 0xFF);
      out += static_cast<char>(acc & 0xFF);
      acc = 0;
      have = 0;
    }
  }
  // The text ended inside a quantum. A lone sextet is reported at its own position, other cases at
  // the end: TWFuT fails at 4, TWFuTQ at 6.
  if (have != 0 || padding != 0) return fail(have == 1 ? quantum_start : text.size());
  return out;
}

std::string Base64ErrorText(size_t bad_offset) {
  return "illegal base64 data at input byte " + std::to_string(bad_offset);
}

}  // namespace vantrell::k8s
