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

#include "k8s/meta.h"
#include "pkg/apis/v1/types.h"
#include "support/error.h"
#include "support/errorlist.h"
#include "support/text.h"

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
}  // namespace detail

// A fault of kind `errType` on `field`: BadValue is `val` in its default text form (a string
// unchanged, an integer in decimal), Detail the reasons in brackets ("[]" for none).
template <class V>
ValidationError MakeValidationErr(ValidationErrorType errType, std::string_view field, const V& val,
                                  const std::vector<std::string>& detail) {
  return ValidationError{errType, std::string(field), detail::DefaultText(val), support::GoList(detail)};
}

// One ErrorInvalidValue fault on `field` when `val` is not a DNS-1123 label (the empty string
// is not); none otherwise.
std::optional<ValidationErrorList> ValidateKubeName(std::string_view field, std::string_view val);

// ValidateKubeName on `name` as "<refName>.Name", then on `namespace_` as
// "<refName>.Namespace"; both faults, in that order.
std::optional<ValidationErrorList> ValidateKubeReference(std::string_view refName, std::string_view name,
                                                         std::string_view namespace_);

// For each entry in ascending key order: a fault on "<field>.Key" when the key is not a
// qualified name, then one on "<field>.Value" when the value is not a label value. An absent
// or empty map passes.
std::optional<ValidationErrorList> ValidateKubeLabel(std::string_view field,
                                                     const std::optional<std::map<std::string, std::string>>& labels);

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

// Checks only the object's name and namespace: ValidateKubeReference with `field` (the kind's
// name, e.g. "Function") as refName. Internal to the model's checks; declared for them.
std::optional<ValidationErrorList> validateMetadata(std::string_view field, const k8s::ObjectMeta& m);

// ---- The rules of the resources ----
//
// Validate(x) runs every rule of x's type in order and returns all their faults flat, or
// std::nullopt when x passes. A kind checks its metadata under its own kind name, then its
// Spec (and, for Package, its Status); a list checks its Items in order. Fields that no rule
// names are never examined. CanaryConfig, CanaryConfigList and RecorderList have no rules.

// Kinds.
std::optional<ValidationErrorList> Validate(const Package& obj);
std::optional<ValidationErrorList> Validate(const Function& obj);
std::optional<ValidationErrorList> Validate(const Environment& obj);
std::optional<ValidationErrorList> Validate(const HTTPTrigger& obj);
std::optional<ValidationErrorList> Validate(const KubernetesWatchTrigger& obj);
std::optional<ValidationErrorList> Validate(const TimeTrigger& obj);
std::optional<ValidationErrorList> Validate(const MessageQueueTrigger& obj);
std::optional<ValidationErrorList> Validate(const Recorder& obj);

// Lists.
std::optional<ValidationErrorList> Validate(const PackageList& list);
std::optional<ValidationErrorList> Validate(const FunctionList& list);
std::optional<ValidationErrorList> Validate(const EnvironmentList& list);
std::optional<ValidationErrorList> Validate(const HTTPTriggerList& list);
std::optional<ValidationErrorList> Validate(const KubernetesWatchTriggerList& list);
std::optional<ValidationErrorList> Validate(const TimeTriggerList& list);
std::optional<ValidationErrorList> Validate(const MessageQueueTriggerList& list);

// References: ValidateKubeReference under the record's own name ("SecretReference.Name"...);
// a FunctionPackageRef checks its PackageRef. ResourceVersion and FunctionName are ignored.
std::optional<ValidationErrorList> Validate(const EnvironmentReference& r);
std::optional<ValidationErrorList> Validate(const SecretReference& r);
std::optional<ValidationErrorList> Validate(const ConfigMapReference& r);
std::optional<ValidationErrorList> Validate(const PackageRef& r);
std::optional<ValidationErrorList> Validate(const FunctionPackageRef& r);

// Package records. Checksum: Type "sha256". Archive: Type empty, "url" or "literal", and its
// Checksum when type or sum is set. PackageSpec: Environment always, then Source and
// Deployment when they hold a URL or at least one literal byte. PackageStatus: BuildStatus
// one of "pending", "running", "succeeded", "failed", "none".
std::optional<ValidationErrorList> Validate(const Checksum& c);
std::optional<ValidationErrorList> Validate(const Archive& a);
std::optional<ValidationErrorList> Validate(const PackageSpec& s);
std::optional<ValidationErrorList> Validate(const PackageStatus& s);

// Function records. FunctionSpec checks each part only when it is set (Environment, Package,
// each secret and config map, InvokeStrategy). InvokeStrategy: StrategyType "execution", then
// its ExecutionStrategy. ExecutionStrategy: executor "poolmgr" or "newdeploy", MinScale >= 0,
// MaxScale >= MinScale, TargetCPUPercent 1..100. FunctionReference: Type "name" or
// "function-weights"; Name a DNS-1123 label when the type is "name".
std::optional<ValidationErrorList> Validate(const FunctionSpec& s);
std::optional<ValidationErrorList> Validate(const InvokeStrategy& s);
std::optional<ValidationErrorList> Validate(const ExecutionStrategy& s);
std::optional<ValidationErrorList> Validate(const FunctionReference& r);

// Environment records. Runtime: each port above 0 must be at most 65535. Builder: always
// passes. EnvironmentSpec: Runtime, Builder when set, AllowedFunctionsPerContainer empty,
// "single" or "infinite", Poolsize >= 0.
std::optional<ValidationErrorList> Validate(const Runtime& r);
std::optional<ValidationErrorList> Validate(const Builder& b);
std::optional<ValidationErrorList> Validate(const EnvironmentSpec& s);

// Trigger records. HTTPTriggerSpec: Method one of the nine upper-case HTTP methods, the
// function reference, Host a DNS-1123 subdomain when set. KubernetesWatchTriggerSpec: Type
// POD, SERVICE, REPLICATIONCONTROLLER or JOB in any letter case, Namespace a DNS-1123 label,
// LabelSelector, the function reference. TimeTriggerSpec: Cron a valid schedule, the function
// reference. MessageQueueTriggerSpec: the function reference, a supported queue type, Topic
// valid for it, ResponseTopic valid when set. RecorderSpec: Name not empty.
std::optional<ValidationErrorList> Validate(const HTTPTriggerSpec& s);
std::optional<ValidationErrorList> Validate(const KubernetesWatchTriggerSpec& s);
std::optional<ValidationErrorList> Validate(const TimeTriggerSpec& s);
std::optional<ValidationErrorList> Validate(const MessageQueueTriggerSpec& s);
std::optional<ValidationErrorList> Validate(const RecorderSpec& s);

}  // namespace vantrell::v1
