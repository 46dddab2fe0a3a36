#include "k8s/meta.h"

#include "support/json/decode.h"
#include "support/json/strings.h"
#include "support/json/text_memo.h"

namespace vantrell::support {

void JsonCodec<k8s::Time>::Encode(std::string& out, const k8s::Time& t) {
  if (t.IsZero()) {
    out.append("null");
    return;
  }
  out.push_back('"');
  t.AppendFormat(out);  // digits, '-', ':', 'T' and 'Z': nothing to escape
  out.push_back('"');
}

bool JsonCodec<k8s::Time>::Decode(JsonValue& v, k8s::Time& out, JsonDecodeState& st) {
  simdjson::ondemand::json_type t{};
  if (!v.Type(t, st)) return false;
  if (t == simdjson::ondemand::json_type::null) {
    out = k8s::Time{};
    return v.Null(st);
  }
  if (t != simdjson::ondemand::json_type::string) return st.WrongType("string", t);
  std::string_view s;
  if (!v.String(s, st)) return false;
  // The last time read on this thread, by its text: an object's times often repeat one
  // another (its managed fields' and its creation's).
  thread_local TextMemo<k8s::Time, 1, 40> last;
  if (const k8s::Time* known = last.Find(s)) {
    out = *known;
    return true;
  }
  auto parsed = k8s::Time::Parse(s);
  if (!parsed) return st.Fail(std::move(parsed.error().message));
  out = *parsed;
  last.Keep(s, *parsed);
  return true;
}

}  // namespace vantrell::support
