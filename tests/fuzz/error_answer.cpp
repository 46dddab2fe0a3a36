// Error answers of the API server and their classification. Input: two bytes of HTTP status
// (taken modulo 600), one byte choosing the content type and one the verb, then the body.
// Properties: the classes are exclusive; an answer that is no Status is classed by its HTTP
// code alone (404 not found, 409 already exists for a POST and conflict otherwise) and its text
// is bounded (the body is shown trimmed to at most 2 KiB).
#include <cstddef>
#include <cstdint>
#include <string>

#include "k8s/errors.h"
#include "k8s/rest.h"
#include "k8s/transport.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantrell;
  if (size < 4) return 0;
  static const char* const kTypes[] = {"application/json", "text/plain; charset=utf-8", "text/html", "", "TEXT/X"};
  static const char* const kVerbs[] = {"GET", "POST", "PUT", "PATCH", "DELETE"};
  k8s::HttpResponse resp;
  resp.status = ((data[0] << 8) | data[1]) % 600;
  resp.content_type = kTypes[data[2] % 5];
  resp.body.assign(reinterpret_cast<const char*>(data) + 4, size - 4);
  const std::string verb = kVerbs[data[3] % 5];
  const Error e = k8s::ErrorFromResponse(resp, verb, data[3] & 0x80 ? "" : "korvane.io", "functions",
                                         data[3] & 0x40 ? "" : "f");
  const int classes = k8s::IsNotFound(e) + k8s::IsAlreadyExists(e) + k8s::IsConflict(e);
  FUZZ_CHECK(classes <= 1, e.text());
  FUZZ_CHECK(e.answer.has_value(), e.text());
  if (!e.answer->from_status) {
    // Without a Status the HTTP code alone decides the class.
    FUZZ_CHECK(k8s::IsNotFound(e) == (resp.status == 404), e.text());
    FUZZ_CHECK(k8s::IsAlreadyExists(e) == (resp.status == 409 && verb == "POST"), e.text());
    FUZZ_CHECK(k8s::IsConflict(e) == (resp.status == 409 && verb != "POST"), e.text());
    // At most 2 KiB of the body, each byte quoted as at most four (\xNN).
    FUZZ_CHECK(e.text().size() <= 4 * 2048 + 512, e.text().substr(0, 256));
  }
  FUZZ_CHECK(e.answer->code == static_cast<int>(resp.status), e.text());
  return 0;
}
