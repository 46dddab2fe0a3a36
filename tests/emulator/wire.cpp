/*
 * Builds what the emulator puts on the wire: JSON text, Kubernetes Status objects, timestamps and
 * random identifiers. The error helpers each choose a code, reason and message and pass through
 * Failure, which gives them one common shape; StatusDetails supplies the part that names the
 * object concerned. The functions share no state, so they depend on no call order.
 */
#include "tests/emulator/wire.h"

#include <openssl/rand.h>

#include <cstdio>
#include <ctime>

namespace vantrell::emulator {

// Dumps without indentation, replacing invalid UTF-8 instead of throwing, then applies the escapes
// that Go's encoding/json uses by default. The closing newline ends the document, so that several
// can follow one another as lines.
std::string EncodeJson(const Json& value) {
  std::string compact = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  // These bytes can occur only inside strings, so escaping them in the whole text is exact.
  std::string out;
  // One extra byte for the newline; the string grows only if something is escaped.
  out.reserve(compact.size() + 1);
  for (size_t i = 0; i < compact.size(); ++i) {
    char c = compact[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      // U+2028 and U+2029 are the UTF-8 sequences E2 80 A8 and E2 80 A9. The length check keeps
      // the lookahead inside the text, and the two bytes after E2 are skipped once the escape is
      // written.
      out += "\\u0026";
    } else if (c == '\xe2' && i + 2 < compact.size() && compact[i + 1] == '\x80' &&
               (compact[i + 2] == '\xa8' || compact[i + 2] == '\xa9')) {
      out += compact[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  out += '\n';
  return out;
}

// Empty `message` and `reason` and null `details` are left out, while an empty details object is
// kept. The code goes both into the body and beside it in the result, so the two agree.
ApiError Failure(int code, const std::string& reason, const std::string& message, const Json& details) {
  Json s = Json::object();
  s["kind"] = "Status";
  s["apiVersion"] = "v1";
  s["metadata"] = Json::object();
  s["status"] = "Failure";
  if (!message.empty()) s["message"] = message;
  if (!reason.empty()) s["reason"] = reason;
  if (!details.is_null()) s["details"] = details;
  s["code"] = code;
  return {code, std::move(s)};
}

// `kind` takes whatever the caller passes: most errors here give the resource name, while Invalid
// gives the type's kind.
Json StatusDetails(const std::string& name, const std::string& group, const std::string& kind) {
  Json d = Json::object();
  if (!name.empty()) d["name"] = name;
  if (!group.empty()) d["group"] = group;
  if (!kind.empty()) d["kind"] = kind;
  return d;
}

ApiError NotFound(const ResourceType& type, const std::string& name) {
  return Failure(404, "NotFound", type.qualified_resource() + " \"" + name + "\" not found",
                 StatusDetails(name, type.group, type.resource));
}

ApiError AlreadyExists(const ResourceType& type, const std::string& name) {
  return Failure(409, "AlreadyExists", type.qualified_resource() + " \"" + name + "\" already exists",
                 StatusDetails(name, type.group, type.resource));
}

// Shares code 409 with AlreadyExists, so clients must tell the two apart by reason.
ApiError Conflict(const ResourceType& type, const std::string& name, const std::string& why) {
  return Failure(409, "Conflict",
                 "Operation cannot be fulfilled on " + type.qualified_resource() + " \"" + name + "\": " + why,
                 StatusDetails(name, type.group, type.resource));
}

ApiError BadRequest(const std::string& message) { return Failure(400, "BadRequest", message); }

ApiError MethodNotAllowed(const std::string& verb, const ResourceType& type) {
  return Failure(405, "MethodNotAllowed", verb + " is not supported on resources of kind \"" + type.resource + "\"",
                 StatusDetails("", type.group, type.resource));
}

ApiError UnsupportedMediaType(const std::string& accepted) {
  return Failure(415, "UnsupportedMediaType",
                 "the body of the request was in an unknown format - accepted media types "
                 "include: " +
                     accepted);
}

// Reports each error twice, as text in the message and as an entry in details.causes. One error
// reads "a: x"; two are joined and bracketed as "[a: x, b: y]".
ApiError Invalid(const ResourceType& type, const std::string& name, const std::vector<FieldError>& errors) {
  std::string joined;
  Json causes = Json::array();
  for (const FieldError& e : errors) {
    std::string text = e.field + ": " + e.detail;
    joined += (joined.empty() ? "" : ", ") + text;
    Json c = Json::object();
    c["reason"] = e.type;
    c["message"] = e.detail;
    c["field"] = e.field;
    causes.push_back(std::move(c));
  }
  if (errors.size() > 1) joined = "[" + joined + "]";
  Json details = StatusDetails(name, type.group, type.kind);
  details["causes"] = std::move(causes);
  return Failure(422, "Invalid", type.qualified_kind() + " \"" + name + "\" is invalid: " + joined, details);
}

// Passes an empty object rather than null, so the body carries "details": {}.
ApiError GenericNotFound() {
  return Failure(404, "NotFound", "the server could not find the requested resource", Json::object());
}

ApiError Unauthorized() { return Failure(401, "Unauthorized", "Unauthorized"); }

// Unlike Failure, this sets no code, reason or message. `uid` is added only when known.
Json SuccessStatus(const ResourceType& type, const std::string& name, const std::string& uid) {
  Json s = Json::object();
  s["kind"] = "Status";
  s["apiVersion"] = "v1";
  s["metadata"] = Json::object();
  s["status"] = "Success";
  Json d = StatusDetails(name, type.group, type.resource);
  if (!uid.empty()) d["uid"] = uid;
  s["details"] = std::move(d);
  return s;
}

// UTC in whole seconds; the 20 characters and the NUL fit in the buffer.
std::string NowRfc3339() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string NewUid() {
  unsigned char b[16];
  RAND_bytes(b, sizeof b);
  // Marks the random bytes as a version 4 UUID: the high half of byte 6 becomes 4, so ab turns
  // into 4b, and the top two bits of byte 8 become 10, so ff turns into bf.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  // 32 hex digits, 4 hyphens and the NUL.
  char buf[37];
  std::snprintf(buf, sizeof buf, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return buf;
}

std::string RandomSuffix() {
  static const char alphabet[] = "bcdfghjklmnpqrstvwxz2456789";
  unsigned char b[5];
  RAND_bytes(b, sizeof b);
  std::string s;
  // sizeof counts the closing NUL, hence the minus one. With 27 letters and digits, a byte of 30
  // gives index 3, 'f'.
  for (unsigned char c : b) s += alphabet[c % (sizeof alphabet - 1)];
  return s;
}

}  // namespace vantrell::emulator
