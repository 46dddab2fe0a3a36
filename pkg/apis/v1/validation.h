// Validation of the resource model: the validation fault, the checks it is built from
// (Kubernetes names, references, labels, ports, message-queue topics, cron schedules) and the
// rules of every resource. A check never stops at the first fault: it returns every fault it
// found in rule order, flat in one list, or no error at all (std::nullopt) when all pass.
// Nothing here keeps mutable state; every check may run on any number of threads at once.
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "support/error.h"
#include "support/errorlist.h"

namespace vantrell::v1 {

// The kind of a validation fault.
using ValidationErrorType = int64_t;
inline constexpr ValidationErrorType ErrorUnsupportedType = 0;  // a value outside an enumeration
inline constexpr ValidationErrorType ErrorInvalidValue = 1;     // a value that breaks a rule
inline constexpr ValidationErrorType ErrorInvalidObject = 2;    // printable, never produced

// One validation fault: a plain value, copied freely.
struct ValidationError {
  ValidationErrorType Type = ErrorUnsupportedType;
  std::string Field;     // dotted path of the checked field, e.g. "Function.Name"
  std::string BadValue;  // the offending value in its default text form
  std::string Detail;    // the reasons, "[first second]" when made by MakeValidationErr

  // "<Field>: <kind text with BadValue>", then ": <Detail>" when Detail is not empty. The kind
  // texts are "Unsupported type: ", "Invalid value: ", "Invalid object: " and, for any other
  // Type, "Unknown error type: ", each followed by BadValue.
  std::string Error() const;

  // Copies the whole fault into `out` (all members are values, so nothing is shared).
  void DeepCopyInto(ValidationError& out) const { out = *this; }
  // A new, independent copy of the fault.
  ValidationError DeepCopy() const { return *this; }

  friend bool operator==(const ValidationError&, const ValidationError&) = default;
};

// The text of a fault inside an error list.
inline std::string ErrorText(const ValidationError& e) { return e.Error(); }

using ValidationErrorList = support::BasicErrorList<ValidationError>;

namespace detail {
inline std::string DefaultText(std::string_view s) { return std::string(s); }
inline std::string DefaultText(const std::string& s) { return s; }
inline std::string DefaultText(const char* s) { return s; }
template <std::integral T>
std::string DefaultText(T v) {
  return fmt::format("{}", v);
}
// "[", the reasons joined by single blanks, "]".
std::string BracketedList(const std::vector<std::string>& items);
}  // namespace detail

// A fault of kind `errType` on `field`: BadValue is `val` in its default text form (a string
// unchanged, an integer in decimal), Detail the reasons in brackets ("[]" for none).
template <class V>
ValidationError MakeValidationErr(ValidationErrorType errType, std::string_view field,
                                  const V& val, const std::vector<std::string>& detail) {
  return ValidationError{errType, std::string(field), detail::DefaultText(val),
                         detail::BracketedList(detail)};
}

// One ErrorInvalidValue fault on `field` when `val` is not a DNS-1123 label (the empty string
// is not); none otherwise.
std::optional<ValidationErrorList> ValidateKubeName(std::string_view field, std::string_view val);

// ValidateKubeName on `name` as "<refName>.Name", then on `namespace_` as
// "<refName>.Namespace"; both faults, in that order.
std::optional<ValidationErrorList> ValidateKubeReference(std::string_view refName,
                                                         std::string_view name,
                                                         std::string_view namespace_);

// For each entry in ascending key order: a fault on "<field>.Key" when the key is not a
// qualified name, then one on "<field>.Value" when the value is not a label value. An absent
// or empty map passes.
std::optional<ValidationErrorList> ValidateKubeLabel(
    std::string_view field, const std::optional<std::map<std::string, std::string>>& labels);

// One ErrorInvalidValue fault on `field` (bad value in decimal) when `port` is outside
// 1..65535; none otherwise.
std::optional<ValidationErrorList> ValidateKubePort(std::string_view field, int64_t port);

// Whether `topic` is a valid topic for the message-queue type `mqType`: "kafka" as
// IsValidKafkaTopic; "nats-streaming" as a NATS Streaming channel name without wildcards;
// "azure-storage-queue" 3 to 63 bytes matching validAzureQueueName; any other type never.
bool IsTopicValid(std::string_view mqType, std::string_view topic);

// Not "", ".", "..", at most 249 bytes, and matching validKafkaTopicName.
bool IsValidKafkaTopic(std::string_view topic);

// The cron parser's verdict on `spec` (seconds first; see support/cron.h for the language):
// its error describing the first fault, or success.
Expected<void> IsValidCronSpec(std::string_view spec);

}  // namespace vantrell::v1
