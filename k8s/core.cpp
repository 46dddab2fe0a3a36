#include "k8s/core.h"

#include "support/excerpt.h"
#include "support/json/decode.h"
#include "support/json/encode.h"
#include "support/json/strings.h"
#include "support/json/text_memo.h"

namespace vantrell::support {

using simdjson::ondemand::json_type;

void JsonCodec<k8s::Quantity>::Encode(std::string& out, const k8s::Quantity& q) { AppendJsonString(out, q.String()); }

namespace {

// Length of the Unicode white space character (as Go's strings.TrimSpace knows them) that
// starts at s[i], or 0.
size_t SpaceAt(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  switch (b(0)) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r': return 1;
    case 0xC2:  // U+0085, U+00A0
      return b(1) == 0x85 || b(1) == 0xA0 ? 2 : 0;
    case 0xE1:  // U+1680
      return b(1) == 0x9A && b(2) == 0x80 ? 3 : 0;
    case 0xE2:  // U+2000-U+200A, U+2028, U+2029, U+202F, U+205F
      if (b(1) == 0x80 && (b(2) <= 0x8A || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF) && b(2) >= 0x80) return 3;
      return b(1) == 0x81 && b(2) == 0x9F ? 3 : 0;
    case 0xE3:  // U+3000
      return b(1) == 0x80 && b(2) == 0x80 ? 3 : 0;
    default: return 0;
  }
}

// Length of the white space character that ends at s[end - 1], or 0.
size_t SpaceBefore(std::string_view s, size_t end) {
  for (size_t n = 1; n <= 3 && n <= end; ++n)
    if (SpaceAt(s, end - n) == n) return n;
  return 0;
}

std::string_view TrimUnicodeSpace(std::string_view s) {
  size_t begin = 0, end = s.size();
  while (begin < end)
    if (size_t n = SpaceAt(s, begin); n > 0) begin += n;
    else break;
  while (end > begin)
    if (size_t n = SpaceBefore(s.substr(0, end), end); n > 0 && end - n >= begin) end -= n;
    else break;
  return s.substr(begin, end - begin);
}

// The quantities a thread read last ("100m", "128Mi": a list repeats the same few in every
// item), within std::string's inline buffer.
using QuantityMemo = TextMemo<k8s::Quantity, 8, 15>;

thread_local QuantityMemo tls_quantities;

bool ParseQuantityText(std::string_view text, k8s::Quantity& out, JsonDecodeState& st) {
  text = TrimUnicodeSpace(text);
  QuantityMemo& memo = tls_quantities;
  if (const k8s::Quantity* known = memo.Find(text)) {
    out = *known;
    return true;
  }
  auto q = k8s::Quantity::Parse(text);
  if (!q) return st.Fail("parsing quantity " + Excerpt(text) + ": " + q.error().message);
  memo.Keep(text, *q);
  out = std::move(*q);
  return true;
}

}  // namespace

bool JsonCodec<k8s::Quantity>::Decode(JsonValue& v, k8s::Quantity& out, JsonDecodeState& st) {
  json_type t{};
  if (!v.Type(t, st)) return false;
  std::string_view text;
  switch (t) {
    case json_type::null: out = k8s::Quantity{}; return v.Null(st);
    case json_type::number:
      // Kubernetes also reads a bare number ("cpu": 0.5) from its text, never through a double.
      return v.NumberText(text, st) && ParseQuantityText(text, out, st);
    case json_type::string:
      // Kubernetes reads what stands between the quotes without unescaping it (no escape can
      // be part of a quantity).
      return v.StringAsWritten(text, st) && ParseQuantityText(text, out, st);
    default: return st.WrongType("string or number", t);
  }
}

void JsonCodec<k8s::IntOrString>::Encode(std::string& out, const k8s::IntOrString& v) {
  if (v.Type == k8s::IntOrStringType::String) {
    AppendJsonString(out, v.StrVal);
  } else {
    detail::EncodeValue(out, v.IntVal);
  }
}

bool JsonCodec<k8s::IntOrString>::Decode(JsonValue& v, k8s::IntOrString& out, JsonDecodeState& st) {
  json_type t{};
  if (!v.Type(t, st)) return false;
  out = k8s::IntOrString{};
  switch (t) {
    case json_type::null: return v.Null(st);
    case json_type::number: return v.Integer(out.IntVal, st);
    case json_type::string: {
      std::string_view s;
      if (!v.String(s, st)) return false;
      out.Type = k8s::IntOrStringType::String;
      out.StrVal.assign(s);
      return true;
    }
    default: return st.WrongType("string or number", t);
  }
}

}  // namespace vantrell::support
