/*
 * Turns bytes into padded Base64 text and back. Encoding appends four symbols for each three bytes
 * to a caller's string. Both public decoders run one template, which gathers six-bit values in an
 * accumulator and empties it after four symbols; they differ in output type and in how they report
 * failure. The alphabet string drives both directions, since the reverse table is built from it at
 * compile time.
 */
#include "support/base64.h"

namespace vantrell::support {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps a byte to its six-bit value, or to -1 outside the alphabet. '=' and line breaks are -1 too,
// so Decode handles them before its lookup.
struct ValueTable {
  int8_t v[256];
  constexpr ValueTable() : v{} {
    for (int i = 0; i < 256; ++i) v[i] = -1;
    for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  }
};
constexpr ValueTable kValues;

// One decoder for both output types (std::string, std::vector<uint8_t>).
template <class Out>
bool Decode(std::string_view text, Out& out, size_t* bad_offset) {
  using Byte = typename Out::value_type;
  // A later failure leaves the bytes decoded so far in `out`, so callers must go by the result.
  out.clear();
  out.reserve(text.size() / 4 * 3);
  uint32_t acc = 0;
  int have = 0;     // sextets in acc
  int padding = 0;  // '=' seen
  size_t quantum_start = 0;
  auto fail = [&](size_t at) {
    if (bad_offset) *bad_offset = at;
    return false;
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
        // The leftover bits are dropped: "QQ==" gives 16 and 16, so acc is 16 * 64 + 16 = 1040,
        // and 1040 >> 4 is 65, 'A'.
        if (have == 2) {
          out.push_back(static_cast<Byte>((acc >> 4) & 0xFF));
        } else {
          out.push_back(static_cast<Byte>((acc >> 10) & 0xFF));
          out.push_back(static_cast<Byte>((acc >> 2) & 0xFF));
        }
        return true;
      }
      continue;
    }
    if (padding > 0) return fail(i);
    const int v = kValues.v[static_cast<unsigned char>(c)];
    if (v < 0) return fail(i);
    acc = (acc << 6) | static_cast<uint32_t>(v);
    if (++have == 4) {
      out.push_back(static_cast<Byte>((acc >> 16) & 0xFF));
      out.push_back(static_cast<Byte>((acc >> 8) & 0xFF));
      out.push_back(static_cast<Byte>(acc & 0xFF));
      acc = 0;
      have = 0;
    }
  }
  // The text ended inside a quantum. A lone symbol is reported at its own offset, a longer
  // remainder at the end of the text.
  if (have != 0 || padding != 0) return fail(have == 1 ? quantum_start : text.size());
  return true;
}

}  // namespace

// `bytes` must not point into `out`, because the reserve may move its storage.
void AppendBase64(std::string& out, std::string_view bytes) {
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  out.reserve(out.size() + (n + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const uint32_t w = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
    const char q[4] = {kAlphabet[w >> 18], kAlphabet[(w >> 12) & 63], kAlphabet[(w >> 6) & 63], kAlphabet[w & 63]};
    out.append(q, 4);
  }
  if (n - i == 1) {
    const uint32_t w = uint32_t(in[i]) << 16;
    const char q[4] = {kAlphabet[w >> 18], kAlphabet[(w >> 12) & 63], '=', '='};
    out.append(q, 4);
  } else if (n - i == 2) {
    const uint32_t w = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8);
    const char q[4] = {kAlphabet[w >> 18], kAlphabet[(w >> 12) & 63], kAlphabet[(w >> 6) & 63], '='};
    out.append(q, 4);
  }
}

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  AppendBase64(out, bytes);
  return out;
}

bool Base64Decode(std::string_view text, std::vector<uint8_t>& out, size_t* bad_offset) {
  return Decode(text, out, bad_offset);
}

std::optional<std::string> Base64Decode(std::string_view text, size_t* bad_offset) {
  std::string out;
  if (!Decode(text, out, bad_offset)) return std::nullopt;
  return out;
}

std::string Base64ErrorText(size_t bad_offset) {
  return "illegal base64 data at input byte " + std::to_string(bad_offset);
}

}  // namespace vantrell::support
