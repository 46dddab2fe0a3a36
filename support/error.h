// Errors are values: every operation that can fail returns Expected<T>, and an Error passes
// up unchanged, without added words. Errors that come from an API server answer also carry
// what the answer said about itself (reason, HTTP code, the name in its details), so that the
// Kubernetes layer can classify them (not found, already exists, conflict).
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace vantrell {

struct Error {
  // The error's text, as shown to the operator.
  std::string message;

  // Only for errors made from an API server answer; empty or 0 otherwise.
  std::string reason;        // the Status reason ("NotFound", ...) or the one derived from the code
  int code = 0;              // HTTP status code of the answer
  std::string details_name;  // details.name of the Status, when the answer named an object
  bool has_details = false;  // the Status carried a details object at all
  bool from_status = false;  // the answer's body was a Kubernetes Status

  Error() = default;
  explicit Error(std::string text) : message(std::move(text)) {}

  const std::string& text() const { return message; }
};

template <class T = void>
using Expected = std::expected<T, Error>;

inline std::unexpected<Error> Fail(std::string text) { return std::unexpected(Error(std::move(text))); }
inline std::unexpected<Error> Fail(Error e) { return std::unexpected(std::move(e)); }

}  // namespace vantrell
