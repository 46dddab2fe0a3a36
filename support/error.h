// Errors are values: every operation that can fail returns Expected<T>, which cannot be
// silently dropped, and an Error passes up unchanged, without added words, as
// `return Fail(std::move(r.error()));`. Errors that come from an API server answer also carry
// that answer (HTTP code, reason, details) as a typed value beside the message, so that the
// Kubernetes layer can classify them (not found, already exists, conflict, not served).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <utility>

namespace vantrell {

// What an API server answered to a failed request.
struct ServerAnswer {
  // The details object of the answer's Status.
  struct Details {
    std::string name;   // the object the answer is about
    std::string group;
    std::string kind;   // servers put the plural resource name here, except for Invalid
    int retry_after_seconds = 0;
  };

  int code = 0;              // HTTP status code of the answer
  std::string reason;        // the Status reason ("NotFound", ...) or the one derived from the code
  bool from_status = false;  // the answer's body was a Kubernetes Status
  std::optional<Details> details;  // when the Status carried a details object
};

// Where a JSON decode failed: the member's path ("spec.secrets[1].namespace"; empty at the top
// level) and the reason, apart from the text that joins them.
struct DecodeFault {
  std::string path;
  std::string reason;
};

struct Error {
  // The error's text, as shown to the operator.
  std::string message;
  // Only for errors made from an API server answer.
  std::optional<ServerAnswer> answer;
  // Only for errors of a JSON decode.
  std::optional<DecodeFault> decode;

  Error() = default;
  explicit Error(std::string text) : message(std::move(text)) {}
  Error(std::string text, ServerAnswer a) : message(std::move(text)), answer(std::move(a)) {}

  const std::string& text() const { return message; }
};

// A result or an Error; a caller that ignores one gets a warning.
template <class T = void>
class [[nodiscard]] Expected : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Expected() = default;
  Expected(const std::expected<T, Error>& e) : std::expected<T, Error>(e) {}
  Expected(std::expected<T, Error>&& e) : std::expected<T, Error>(std::move(e)) {}
};

inline std::unexpected<Error> Fail(std::string text) { return std::unexpected(Error(std::move(text))); }
inline std::unexpected<Error> Fail(Error e) { return std::unexpected(std::move(e)); }

}  // namespace vantrell
