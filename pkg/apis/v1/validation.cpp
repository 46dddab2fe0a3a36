#include "pkg/apis/v1/validation.h"

#include <re2/re2.h>

#include "k8s/naming.h"
#include "support/cron.h"

namespace vantrell::v1 {
namespace {

// Built on first use; the namespace-scope references below force that first use while the
// model is initialised, so every check afterwards only reads them.
const RE2& azure_queue_name_pattern() {
  static const RE2 re("^[a-z0-9][a-z0-9\\-]*[a-z0-9]$");
  return re;
}
const RE2& kafka_topic_name_pattern() {
  static const RE2 re("^[a-z0-9][a-z0-9\\-._]*[a-z0-9]$");
  return re;
}

const RE2& validAzureQueueName = azure_queue_name_pattern();
const RE2& validKafkaTopicName = kafka_topic_name_pattern();

bool matches_whole(std::string_view text, const RE2& re) { return RE2::FullMatch(text, re); }

// NATS Streaming's channel-name rule with wildcards not allowed.
bool is_valid_nats_channel(std::string_view name) {
  if (name.empty() || name.front() == '.' || name.back() == '.') return false;
  if (name.find_first_of("/*>") != std::string_view::npos) return false;
  return name.find("..") == std::string_view::npos;
}

}  // namespace

std::string ValidationError::Error() const {
  std::string out = Field;
  out += ": ";
  switch (Type) {
    case ErrorUnsupportedType:
      out += "Unsupported type: ";
      break;
    case ErrorInvalidValue:
      out += "Invalid value: ";
      break;
    case ErrorInvalidObject:
      out += "Invalid object: ";
      break;
    default:
      out += "Unknown error type: ";
      break;
  }
  out += BadValue;
  if (!Detail.empty()) {
    out += ": ";
    out += Detail;
  }
  return out;
}

std::string detail::BracketedList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ' ';
    out += items[i];
  }
  out += ']';
  return out;
}

std::optional<ValidationErrorList> ValidateKubeName(std::string_view field, std::string_view val) {
  ValidationErrorList errs;
  if (auto msgs = k8s::IsDNS1123Label(val); !msgs.empty()) {
    errs.Add(MakeValidationErr(ErrorInvalidValue, field, val, msgs));
  }
  return errs.ErrorOrNone();
}

std::optional<ValidationErrorList> ValidateKubeReference(std::string_view refName,
                                                         std::string_view name,
                                                         std::string_view namespace_) {
  ValidationErrorList errs;
  errs.Add(ValidateKubeName(fmt::format("{}.Name", refName), name));
  errs.Add(ValidateKubeName(fmt::format("{}.Namespace", refName), namespace_));
  return errs.ErrorOrNone();
}

std::optional<ValidationErrorList> ValidateKubeLabel(
    std::string_view field, const std::optional<std::map<std::string, std::string>>& labels) {
  ValidationErrorList errs;
  if (!labels) return std::nullopt;
  for (const auto& [key, value] : *labels) {
    if (auto msgs = k8s::IsQualifiedName(key); !msgs.empty()) {
      errs.Add(MakeValidationErr(ErrorInvalidValue, fmt::format("{}.Key", field), key, msgs));
    }
    if (auto msgs = k8s::IsValidLabelValue(value); !msgs.empty()) {
      errs.Add(MakeValidationErr(ErrorInvalidValue, fmt::format("{}.Value", field), value, msgs));
    }
  }
  return errs.ErrorOrNone();
}

std::optional<ValidationErrorList> ValidateKubePort(std::string_view field, int64_t port) {
  ValidationErrorList errs;
  if (auto msgs = k8s::IsValidPortNum(port); !msgs.empty()) {
    errs.Add(MakeValidationErr(ErrorInvalidValue, field, port, msgs));
  }
  return errs.ErrorOrNone();
}

bool IsTopicValid(std::string_view mqType, std::string_view topic) {
  if (mqType == "kafka") return IsValidKafkaTopic(topic);
  if (mqType == "nats-streaming") return is_valid_nats_channel(topic);
  if (mqType == "azure-storage-queue") {
    return topic.size() >= 3 && topic.size() <= 63 && matches_whole(topic, validAzureQueueName);
  }
  return false;
}

bool IsValidKafkaTopic(std::string_view topic) {
  if (topic.empty() || topic == "." || topic == ".." || topic.size() > 249) return false;
  return matches_whole(topic, validKafkaTopicName);
}

Expected<void> IsValidCronSpec(std::string_view spec) { return support::ParseCronSpec(spec); }

}  // namespace vantrell::v1
