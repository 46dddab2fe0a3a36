#include "k8s/meta.h"

#include "support/json_decode.h"
#include "support/json_string.h"

namespace vantrell::support {

void JsonCodec<k8s::Time>::Encode(std::string& out, const k8s::Time& t) {
  if (t.IsZero()) {
    out.append("null");
    return;
  }
  AppendJsonString(out, t.Text);
}

bool JsonCodec<k8s::Time>::Decode(JsonValue& jv, k8s::Time& out, JsonDecodeState& st) {
  simdjson::ondemand::value& v = jv.get();
  simdjson::ondemand::json_type t{};
  if (!json_detail::TypeOf(v, t, st)) return false;
  if (t == simdjson::ondemand::json_type::null) {
    out.Text.clear();
    return json_detail::SkipValue(v, st);
  }
  if (t != simdjson::ondemand::json_type::string) return st.WrongType("string", t);
  std::string_view s;
  if (auto e = v.get_string().get(s)) return st.Fail(e);
  out.Text.assign(s);
  return true;
}

}  // namespace vantrell::support
