#include "k8s/core.h"

#include "support/json_decode.h"
#include "support/json_encode.h"
#include "support/json_string.h"

namespace vantrell::support {

using simdjson::ondemand::json_type;

void JsonCodec<k8s::Quantity>::Encode(std::string& out, const k8s::Quantity& q) {
  AppendJsonString(out, q.IsZero() ? std::string_view("0") : std::string_view(q.Text));
}

bool JsonCodec<k8s::Quantity>::Decode(JsonValue& jv, k8s::Quantity& out, JsonDecodeState& st) {
  simdjson::ondemand::value& v = jv.get();
  json_type t{};
  if (!json_detail::TypeOf(v, t, st)) return false;
  switch (t) {
    case json_type::null:
      out.Text.clear();
      return json_detail::SkipValue(v, st);
    case json_type::number: {
      // Kubernetes also reads a bare number ("cpu": 1); keep its text as written.
      std::string_view token = v.raw_json_token();
      while (!token.empty() && (token.back() == ' ' || token.back() == '\t' || token.back() == '\n' || token.back() == '\r'))
        token.remove_suffix(1);
      if (!json_detail::SkipValue(v, st)) return false;
      out.Text.assign(token);
      return true;
    }
    case json_type::string: {
      std::string_view s;
      if (auto e = v.get_string().get(s)) return st.Fail(e);
      if (s.empty())
        return st.Fail("quantities must match the regular expression '^([+-]?[0-9.]+)([eEinumkKMGTP]*[-+]?[0-9]*)$'");
      out.Text.assign(s);
      return true;
    }
    default:
      return st.WrongType("string or number", t);
  }
}

void JsonCodec<k8s::IntOrString>::Encode(std::string& out, const k8s::IntOrString& v) {
  if (v.Type == k8s::IntOrStringType::String) {
    AppendJsonString(out, v.StrVal);
  } else {
    json_detail::EncodeValue(out, v.IntVal);
  }
}

bool JsonCodec<k8s::IntOrString>::Decode(JsonValue& jv, k8s::IntOrString& out, JsonDecodeState& st) {
  simdjson::ondemand::value& v = jv.get();
  json_type t{};
  if (!json_detail::TypeOf(v, t, st)) return false;
  out = k8s::IntOrString{};
  switch (t) {
    case json_type::null:
      return json_detail::SkipValue(v, st);
    case json_type::number:
      return json_detail::DecodeInteger(v, out.IntVal, st);
    case json_type::string: {
      std::string_view s;
      if (auto e = v.get_string().get(s)) return st.Fail(e);
      out.Type = k8s::IntOrStringType::String;
      out.StrVal.assign(s);
      return true;
    }
    default:
      return st.WrongType("string or number", t);
  }
}

}  // namespace vantrell::support
