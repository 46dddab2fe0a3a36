// An ordered list of errors that renders as one text. Adding no error adds nothing; adding
// another list adds its entries one by one, so lists never nest. A check that ends with an
// empty list returns no error at all (ErrorOrNone).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "support/error.h"

namespace vantrell::support {

inline const std::string& ErrorText(const Error& e) { return e.text(); }

// E is any error value for which an ErrorText(const E&) overload is found (by lookup in E's
// namespace); Error has one above, the validation fault of the resource model has its own.
template <class E>
class BasicErrorList {
 public:
  BasicErrorList() = default;

  void Add(E e) { errors_.push_back(std::move(e)); }
  void Add(const std::optional<E>& e) {
    if (e) errors_.push_back(*e);
  }
  void Add(const BasicErrorList& other) { errors_.insert(errors_.end(), other.errors_.begin(), other.errors_.end()); }
  void Add(const std::optional<BasicErrorList>& other) {
    if (other) Add(*other);
  }

  const std::vector<E>& Errors() const { return errors_; }
  size_t size() const { return errors_.size(); }
  bool empty() const { return errors_.empty(); }

  // "1 error occurred:\n\t* <e>\n\n", or "<n> errors occurred:\n\t* <e1>\n\t* <e2>\n\n".
  std::string Text() const {
    if (errors_.size() == 1) {
      return fmt::format("1 error occurred:\n\t* {}\n\n", ErrorText(errors_.front()));
    }
    std::string joined;
    for (size_t i = 0; i < errors_.size(); ++i) {
      if (i > 0) joined += "\n\t";
      joined += "* ";
      joined += ErrorText(errors_[i]);
    }
    return fmt::format("{} errors occurred:\n\t{}\n\n", errors_.size(), joined);
  }

  // The list itself when it holds an error, none when it is empty.
  std::optional<BasicErrorList> ErrorOrNone() const {
    if (errors_.empty()) return std::nullopt;
    return *this;
  }

 private:
  std::vector<E> errors_;
};

using ErrorList = BasicErrorList<Error>;

}  // namespace vantrell::support
