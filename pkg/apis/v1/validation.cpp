/*
 * Checks resource objects field by field and gathers what is wrong as a list of faults. A list
 * hands its items to the kind's check, which goes through metadata and then the spec; specs
 * descend into their nested records, and the leaves are either the ValidateKube functions or a
 * fault built on the spot. A function that gathers faults keeps a local list, adds the optional
 * lists of the checks below it, and turns the list into an optional on return. Lists are thus
 * joined on the way up, so the order of the calls is the order of the reported faults. The shared
 * state is two compiled patterns, which are read and not changed after start-up.
 */
#include "pkg/apis/v1/validation.h"

#include <initializer_list>

#include <re2/re2.h>

#include "k8s/naming.h"
#include "support/cron.h"

namespace vantrell::v1 {
namespace {

// Built on first use; the namespace-scope references below force that first use while the
// model is initialised, so every check afterwards only reads them.
const RE2& AzureQueueNamePattern() {
  // The first and last characters have classes of their own, so the shortest match has two
  // characters and a hyphen at either end fails. The length limits are not part of the pattern;
  // IsTopicValid applies them first.
  static const RE2 re("^[a-z0-9][a-z0-9\\-]*[a-z0-9]$");
  return re;
}
const RE2& KafkaTopicNamePattern() {
  // The hyphen is escaped so that it stands for itself; unescaped between 9 and the dot it could
  // be read as a range. Dots and underscores are accepted inside the name but not at its ends.
  static const RE2 re("^[a-z0-9][a-z0-9\\-._]*[a-z0-9]$");
  return re;
}

const RE2& validAzureQueueName = AzureQueueNamePattern();
const RE2& validKafkaTopicName = KafkaTopicNamePattern();

// FullMatch needs the pattern to cover the whole text, so a valid name followed by one stray byte
// fails even if a pattern were to lose its anchors.
bool MatchesWhole(std::string_view text, const RE2& re) { return RE2::FullMatch(text, re); }

// NATS Streaming's channel-name rule with wildcards not allowed.
bool IsValidNatsChannel(std::string_view name) {
  // The empty test has to come first, because front() and back() on an empty view are undefined.
  if (name.empty() || name.front() == '.' || name.back() == '.') return false;
  if (name.find_first_of("/*>") != std::string_view::npos) return false;
  // Two dots in a row would leave an empty part between them: "a.b" passes, "a..b" does not.
  return name.find("..") == std::string_view::npos;
}

}  // namespace

std::string ValidationError::Error() const {
  std::string out = Field;
  out += ": ";
  switch (Type) {
    case ErrorUnsupportedType: out += "Unsupported type: "; break;
    case ErrorInvalidValue: out += "Invalid value: "; break;
    case ErrorInvalidObject: out += "Invalid object: "; break;
    // Type is a plain integer rather than an enum, so a caller can store a number outside the
    // three constants, and it still prints.
    default: out += "Unknown error type: "; break;
  }
  // For Type 1, Field "Function.Name", BadValue "A_b" and Detail "[x]" the text is "Function.Name:
  // Invalid value: A_b: [x]".
  out += BadValue;
  if (!Detail.empty()) {
    out += ": ";
    out += Detail;
  }
  return out;
}

std::optional<ValidationErrorList> ValidateKubeName(std::string_view field, std::string_view val) {
  ValidationErrorList errs;
  // The helper returns its complaints, so an empty list means the name is valid. Several
  // complaints about one name still make a single fault, with all of them in its Detail.
  if (auto msgs = k8s::IsDNS1123Label(val); !msgs.empty()) {
    errs.Add(MakeValidationErr(ErrorInvalidValue, field, val, msgs));
  }
  return errs.ErrorOrNone();
}

std::optional<ValidationErrorList> ValidateKubeReference(std::string_view refName, std::string_view name,
                                                         std::string_view namespace_) {
  ValidationErrorList errs;
  // The formatted field is a temporary that lives until the end of this statement; that is enough,
  // because MakeValidationErr copies it into the fault.
  errs.Add(ValidateKubeName(fmt::format("{}.Name", refName), name));
  errs.Add(ValidateKubeName(fmt::format("{}.Namespace", refName), namespace_));
  return errs.ErrorOrNone();
}

std::optional<ValidationErrorList> ValidateKubeLabel(std::string_view field,
                                                     const std::optional<std::map<std::string, std::string>>& labels) {
  ValidationErrorList errs;
  // The map may be dereferenced only after this test. An absent map and an empty one give the same
  // outcome.
  if (!labels) return std::nullopt;
  for (const auto& [key, value] : *labels) {
    if (auto msgs = k8s::IsQualifiedName(key); !msgs.empty()) {
      errs.Add(MakeValidationErr(ErrorInvalidValue, fmt::format("{}.Key", field), key, msgs));
    }
    // Tested even if the key has failed, so one entry can yield two faults.
    if (auto msgs = k8s::IsValidLabelValue(value); !msgs.empty()) {
      errs.Add(MakeValidationErr(ErrorInvalidValue, fmt::format("{}.Value", field), value, msgs));
    }
  }
  return errs.ErrorOrNone();
}

std::optional<ValidationErrorList> ValidateKubePort(std::string_view field, int64_t port) {
  ValidationErrorList errs;
  // Port 0 is a fault here. A caller for whom 0 is acceptable has to skip the call itself, as the
  // Runtime check does.
  if (auto msgs = k8s::IsValidPortNum(port); !msgs.empty()) {
    errs.Add(MakeValidationErr(ErrorInvalidValue, field, port, msgs));
  }
  return errs.ErrorOrNone();
}

bool IsTopicValid(std::string_view mqType, std::string_view topic) {
  if (mqType == "kafka") return IsValidKafkaTopic(topic);
  if (mqType == "nats-streaming") return IsValidNatsChannel(topic);
  if (mqType == "azure-storage-queue") {
    // The sizes bound what the pattern leaves open: "ab" matches the pattern but is too short with
    // 2 bytes.
    return topic.size() >= 3 && topic.size() <= 63 && MatchesWhole(topic, validAzureQueueName);
  }
  // An unknown queue type makes any topic invalid, so the caller reports the topic in addition to
  // the type.
  return false;
}

bool IsValidKafkaTopic(std::string_view topic) {
  // Length is counted in bytes: 249 pass and 250 fail. The pattern sets no upper limit, so this
  // line is what enforces it.
  if (topic.empty() || topic == "." || topic == ".." || topic.size() > 249) return false;
  return MatchesWhole(topic, validKafkaTopicName);
}

// Passes the parser's result on unchanged, including its error text for callers that want it.
Expected<void> IsValidCronSpec(std::string_view spec) { return support::ParseCronSpec(spec); }

// ---------------------------------------------------------------------------------------------
// The rules of the resources. Every check runs all of its steps in order and gathers their
// faults flat; an empty list is no error at all.

namespace {

using Result = std::optional<ValidationErrorList>;

// A fault made from a single reason.
ValidationError fault(ValidationErrorType type, std::string_view field, std::string_view value,
                      std::string_view reason) {
  // The braces make a vector of one reason, so Detail comes out in brackets here too, as in "[not
  // a valid topic]".
  return MakeValidationErr(type, field, value, {std::string(reason)});
}

// The comparison is exact, including letter case. An empty value fails against the word lists used
// here, so fields that may be left empty are tested for that before the call.
bool OneOf(std::string_view value, std::initializer_list<std::string_view> accepted) {
  for (std::string_view a : accepted) {
    if (value == a) return true;
  }
  return false;
}

// Upper-case conversion as Unicode defines it, as far as it can yield an ASCII letter: ASCII
// letters, and the two non-ASCII letters whose upper case is ASCII, dotless i (U+0131 -> I)
// and long s (U+017F -> S). Every other byte is kept; it cannot match an ASCII word anyway.
std::string UpperCase(std::string_view s) {
  std::string out;
  // The result is never longer than the input, since the two special letters shrink from two bytes
  // to one.
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c >= 'a' && c <= 'z') {
      out += static_cast<char>(c - 'a' + 'A');
    } else if (c == '\xC4' && i + 1 < s.size() && s[i + 1] == '\xB1') {
      // U+0131 is the byte pair C4 B1 in UTF-8. The condition looks at the next byte only after
      // checking that there is one, so a text ending in C4 falls through and keeps that byte.
      out += 'I';
      // Steps over the second byte of the pair; otherwise it would be copied after the letter and
      // the word would no longer match.
      ++i;
    } else if (c == '\xC5' && i + 1 < s.size() && s[i + 1] == '\xBF') {
      out += 'S';
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}

// The items of a list kind in order; absent items count as none.
template <class T>
Result ValidateItems(const std::optional<std::vector<T>>& items) {
  // Faults carry the path of the checked field without the item's index, so two bad items of a
  // list can produce identical fields.
  ValidationErrorList errs;
  if (items) {
    for (const T& item : *items) errs.Add(Validate(item));
  }
  return errs.ErrorOrNone();
}

// Serves kinds with metadata and a spec. The kind name becomes the prefix of the metadata faults,
// for example "Function.Name"; faults of the spec carry the names of their own records instead.
template <class Kind>
Result ValidateKind(std::string_view kind_name, const Kind& obj) {
  ValidationErrorList errs;
  errs.Add(validateMetadata(kind_name, obj.Metadata));
  errs.Add(Validate(obj.Spec));
  return errs.ErrorOrNone();
}

// The IsEmpty overloads decide whether an optional record counts as set. One filled field is
// enough: a reference with only a namespace is not empty, so it is checked and then faulted for
// its missing name.
bool IsEmpty(const EnvironmentReference& r) { return r.Namespace.empty() && r.Name.empty(); }

// FunctionName and ResourceVersion count here although no rule examines them. A reference with
// nothing but a FunctionName is therefore checked, and both its package name and namespace are
// faulted.
bool IsEmpty(const FunctionPackageRef& r) {
  return r.PackageRef.Namespace.empty() && r.PackageRef.Name.empty() && r.PackageRef.ResourceVersion.empty() &&
         r.FunctionName.empty();
}

// Zero numbers and empty strings together read as "not set", so a strategy written out with just
// these values is treated like an omitted one.
bool IsEmpty(const InvokeStrategy& s) {
  const ExecutionStrategy& e = s.ExecutionStrategy;
  return e.ExecutorType.empty() && e.MinScale == 0 && e.MaxScale == 0 && e.TargetCPUPercent == 0 &&
         s.StrategyType.empty();
}

// A Sum without a Type is not empty, so the checksum gets checked and its empty Type is reported.
bool IsEmpty(const Checksum& c) { return c.Type.empty() && c.Sum.empty(); }

bool IsEmpty(const Builder& b) { return b.Image.empty() && b.Command.empty() && !b.Container.has_value(); }

// An archive holds something when it names a URL or carries at least one byte.
bool HoldsContent(const Archive& a) { return !a.URL.empty() || (a.Literal.has_value() && !a.Literal->empty()); }

}  // namespace

// Defined outside the unnamed namespace because the header declares it; that declaration is also
// what lets ValidateKind call it further up.
Result validateMetadata(std::string_view field, const k8s::ObjectMeta& m) {
  return ValidateKubeReference(field, m.Name, m.Namespace);
}

// Kinds.

Result Validate(const Package& obj) {
  ValidationErrorList errs;
  errs.Add(validateMetadata("Package", obj.Metadata));
  errs.Add(Validate(obj.Spec));
  // This third step is why Package does not go through ValidateKind, which ends after the spec.
  errs.Add(Validate(obj.Status));
  return errs.ErrorOrNone();
}
Result Validate(const Function& obj) { return ValidateKind("Function", obj); }
Result Validate(const Environment& obj) { return ValidateKind("Environment", obj); }
Result Validate(const HTTPTrigger& obj) { return ValidateKind("HTTPTrigger", obj); }
Result Validate(const KubernetesWatchTrigger& obj) { return ValidateKind("KubernetesWatchTrigger", obj); }
Result Validate(const TimeTrigger& obj) { return ValidateKind("TimeTrigger", obj); }
Result Validate(const MessageQueueTrigger& obj) { return ValidateKind("MessageQueueTrigger", obj); }
Result Validate(const Recorder& obj) { return ValidateKind("Recorder", obj); }

// Lists.

Result Validate(const PackageList& list) { return ValidateItems(list.Items); }
Result Validate(const FunctionList& list) { return ValidateItems(list.Items); }
Result Validate(const EnvironmentList& list) { return ValidateItems(list.Items); }
Result Validate(const HTTPTriggerList& list) { return ValidateItems(list.Items); }
Result Validate(const KubernetesWatchTriggerList& list) { return ValidateItems(list.Items); }
Result Validate(const TimeTriggerList& list) { return ValidateItems(list.Items); }
Result Validate(const MessageQueueTriggerList& list) { return ValidateItems(list.Items); }

// References.

Result Validate(const EnvironmentReference& r) {
  return ValidateKubeReference("EnvironmentReference", r.Name, r.Namespace);
}
Result Validate(const SecretReference& r) { return ValidateKubeReference("SecretReference", r.Name, r.Namespace); }
Result Validate(const ConfigMapReference& r) {
  return ValidateKubeReference("ConfigMapReference", r.Name, r.Namespace);
}
Result Validate(const PackageRef& r) { return ValidateKubeReference("PackageRef", r.Name, r.Namespace); }
// Faults found here read "PackageRef.Name" and "PackageRef.Namespace", without mention of the
// outer record.
Result Validate(const FunctionPackageRef& r) { return Validate(r.PackageRef); }

// Package records.

Result Validate(const Checksum& c) {
  ValidationErrorList errs;
  // An empty Type is a fault as well. Archive avoids that for a checksum that is not set by
  // testing IsEmpty before it calls this.
  if (c.Type != "sha256") {
    errs.Add(fault(ErrorUnsupportedType, "Checksum.Type", c.Type, "not a valid checksum type"));
  }
  return errs.ErrorOrNone();
}

Result Validate(const Archive& a) {
  ValidationErrorList errs;
  // Type may be left empty, which the word list alone would reject. It is not compared with the
  // content the archive carries.
  if (!a.Type.empty() && !OneOf(a.Type, {"url", "literal"})) {
    errs.Add(fault(ErrorUnsupportedType, "Archive.Type", a.Type, "not a valid archive type"));
  }
  if (!IsEmpty(a.Checksum)) errs.Add(Validate(a.Checksum));
  return errs.ErrorOrNone();
}

Result Validate(const PackageSpec& s) {
  ValidationErrorList errs;
  // Checked without an IsEmpty test, unlike in FunctionSpec: a package spec with no environment
  // gets two faults, for the name and for the namespace.
  errs.Add(Validate(s.Environment));
  // An archive with neither URL nor bytes is passed over whole, so even an unknown Type or a bad
  // checksum in it goes unreported.
  if (HoldsContent(s.Source)) errs.Add(Validate(s.Source));
  if (HoldsContent(s.Deployment)) errs.Add(Validate(s.Deployment));
  return errs.ErrorOrNone();
}

Result Validate(const PackageStatus& s) {
  ValidationErrorList errs;
  // There is no exception for an empty status: it is a fault, and "none" has to be written out.
  if (!OneOf(s.BuildStatus, {"pending", "running", "succeeded", "failed", "none"})) {
    errs.Add(fault(ErrorUnsupportedType, "PackageStatus.BuildStatus", s.BuildStatus, "not a valid build status"));
  }
  return errs.ErrorOrNone();
}

// Function records.

Result Validate(const FunctionSpec& s) {
  ValidationErrorList errs;
  if (!IsEmpty(s.Environment)) errs.Add(Validate(s.Environment));
  if (!IsEmpty(s.Package)) errs.Add(Validate(s.Package));
  // Secrets and config maps are optional lists, so each is tested before it is dereferenced. Their
  // entries get no IsEmpty test: a blank entry is faulted for its name and namespace.
  if (s.Secrets) {
    for (const SecretReference& r : *s.Secrets) errs.Add(Validate(r));
  }
  if (s.ConfigMaps) {
    for (const ConfigMapReference& r : *s.ConfigMaps) errs.Add(Validate(r));
  }
  // The test matters because the rules reject zero values: without it, a function that sets no
  // strategy would be faulted for its strategy type, executor type and CPU target.
  if (!IsEmpty(s.InvokeStrategy)) errs.Add(Validate(s.InvokeStrategy));
  return errs.ErrorOrNone();
}

Result Validate(const InvokeStrategy& s) {
  ValidationErrorList errs;
  if (s.StrategyType != "execution") {
    errs.Add(fault(ErrorUnsupportedType, "InvokeStrategy.StrategyType", s.StrategyType, "not a valid valid strategy"));
  }
  // Runs whatever the strategy type was. With StrategyType "execution" and the rest left at zero
  // it yields two faults, for the empty executor type and for the CPU target of 0; the scales 0
  // and 0 pass.
  errs.Add(Validate(s.ExecutionStrategy));
  return errs.ErrorOrNone();
}

Result Validate(const ExecutionStrategy& s) {
  ValidationErrorList errs;
  if (!OneOf(s.ExecutorType, {"poolmgr", "newdeploy"})) {
    errs.Add(fault(ErrorUnsupportedType, "ExecutionStrategy.ExecutorType", s.ExecutorType,
                   "not a valid executor type"));
  }
  if (s.MinScale < 0) {
    errs.Add(MakeValidationErr(ErrorInvalidValue, "ExecutionStrategy.MinScale", s.MinScale,
                               {"minimum scale must be greater or equal to 0"}));
  }
  // Compared with MinScale rather than with 0. MinScale 3 with MaxScale 2 is faulted here, while
  // -1 for both is reported once, on MinScale. Equal scales pass.
  if (s.MaxScale < s.MinScale) {
    errs.Add(MakeValidationErr(ErrorInvalidValue, "ExecutionStrategy.MaxScale", s.MaxScale,
                               {"maximum scale must be greater or equal to minimum scale"}));
  }
  if (s.TargetCPUPercent < 1 || s.TargetCPUPercent > 100) {
    errs.Add(MakeValidationErr(ErrorInvalidValue, "ExecutionStrategy.TargetCPUPercent", s.TargetCPUPercent,
                               {"TargetCPUPercent must be a value between 1 - 100"}));
  }
  return errs.ErrorOrNone();
}

Result Validate(const FunctionReference& r) {
  ValidationErrorList errs;
  if (!OneOf(r.Type, {"name", "function-weights"})) {
    errs.Add(fault(ErrorUnsupportedType, "FunctionReference.Type", r.Type, "not a valid function reference type"));
  }
  // The name is examined for this one type; with "function-weights" it may be empty or hold
  // anything.
  if (r.Type == "name") errs.Add(ValidateKubeName("FunctionReference.Name", r.Name));
  return errs.ErrorOrNone();
}

// Environment records.

Result Validate(const Runtime& r) {
  ValidationErrorList errs;
  // Port 0 is passed over, since ValidateKubePort would reject it. A port of 70000 goes through to
  // that check and is faulted.
  if (r.LoadEndpointPort > 0) {
    errs.Add(ValidateKubePort("Runtime.LoadEndpointPort", static_cast<int64_t>(r.LoadEndpointPort)));
  }
  if (r.FunctionEndpointPort > 0) {
    errs.Add(ValidateKubePort("Runtime.FunctionEndpointPort", static_cast<int64_t>(r.FunctionEndpointPort)));
  }
  return errs.ErrorOrNone();
}

Result Validate(const Builder&) { return std::nullopt; }

Result Validate(const EnvironmentSpec& s) {
  ValidationErrorList errs;
  errs.Add(Validate(s.Runtime));
  if (!IsEmpty(s.Builder)) errs.Add(Validate(s.Builder));
  // Empty is accepted here and not in the word list, so that leaving the field out is no fault.
  if (!s.AllowedFunctionsPerContainer.empty() && !OneOf(s.AllowedFunctionsPerContainer, {"single", "infinite"})) {
    errs.Add(fault(ErrorUnsupportedType, "EnvironmentSpec.AllowedFunctionsPerContainer", s.AllowedFunctionsPerContainer,
                   "not a valid value"));
  }
  if (s.Poolsize < 0) {
    errs.Add(MakeValidationErr(ErrorInvalidValue, "EnvironmentSpec.Poolsize", s.Poolsize,
                               {"Poolsize must be greater or equal to 0"}));
  }
  return errs.ErrorOrNone();
}

// Trigger records.

Result Validate(const HTTPTriggerSpec& s) {
  ValidationErrorList errs;
  // Letter case matters: "GET" passes and "get" is a fault, in contrast to the type of a
  // Kubernetes watch trigger.
  if (!OneOf(s.Method, {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "CONNECT", "OPTIONS", "TRACE"})) {
    errs.Add(fault(ErrorUnsupportedType, "HTTPTriggerSpec.Method", s.Method, "not a valid HTTP method"));
  }
  errs.Add(Validate(s.FunctionReference));
  // A trigger may go without a host. Unlike the label rule used for names, the subdomain rule
  // allows dots, so "a.example" passes.
  if (!s.Host.empty()) {
    if (auto msgs = k8s::IsDNS1123Subdomain(s.Host); !msgs.empty()) {
      errs.Add(MakeValidationErr(ErrorInvalidValue, "HTTPTriggerSpec.Host", s.Host, msgs));
    }
  }
  return errs.ErrorOrNone();
}

Result Validate(const KubernetesWatchTriggerSpec& s) {
  ValidationErrorList errs;
  // The upper-case copy serves the comparison alone, so "Pod" passes as "POD"; a fault shows the
  // type as it was written.
  if (!OneOf(UpperCase(s.Type), {"POD", "SERVICE", "REPLICATIONCONTROLLER", "JOB"})) {
    errs.Add(fault(ErrorUnsupportedType, "KubernetesWatchTriggerSpec.Type", s.Type, "not a valid supported type"));
  }
  // The namespace is required, since the empty string is not a DNS-1123 label.
  errs.Add(ValidateKubeName("KubernetesWatchTriggerSpec.Namespace", s.Namespace));
  errs.Add(ValidateKubeLabel("KubernetesWatchTriggerSpec.LabelSelector", s.LabelSelector));
  errs.Add(Validate(s.FunctionReference));
  return errs.ErrorOrNone();
}

Result Validate(const TimeTriggerSpec& s) {
  ValidationErrorList errs;
  // The parser's own message is dropped: the fault says only that the schedule is invalid.
  if (!IsValidCronSpec(s.Cron)) {
    errs.Add(fault(ErrorInvalidValue, "TimeTriggerSpec.Cron", s.Cron, "not a valid cron spec"));
  }
  // Checked even when the schedule is invalid, so both problems show up in one run.
  errs.Add(Validate(s.FunctionReference));
  return errs.ErrorOrNone();
}

Result Validate(const MessageQueueTriggerSpec& s) {
  ValidationErrorList errs;
  // The reference comes first here, whereas the other trigger specs check fields of their own
  // before it. Moving it would change the order of the reported faults.
  errs.Add(Validate(s.FunctionReference));
  if (!OneOf(s.MessageQueueType, {"kafka", "nats-streaming", "azure-storage-queue"})) {
    errs.Add(fault(ErrorUnsupportedType, "MessageQueueTriggerSpec.MessageQueueType", s.MessageQueueType,
                   "not a supported message queue type"));
  }
  // The topic is judged by the rules of the queue type, so an unsupported type such as "other"
  // gives two faults, one for the type and one for the topic, plus a third if a response topic is
  // set.
  if (!IsTopicValid(s.MessageQueueType, s.Topic)) {
    errs.Add(fault(ErrorInvalidValue, "MessageQueueTriggerSpec.Topic", s.Topic, "not a valid topic"));
  }
  // An empty response topic means that none is wanted and passes; the main topic has no such
  // exception.
  if (!s.ResponseTopic.empty() && !IsTopicValid(s.MessageQueueType, s.ResponseTopic)) {
    errs.Add(fault(ErrorInvalidValue, "MessageQueueTriggerSpec.ResponseTopic", s.ResponseTopic, "not a valid topic"));
  }
  return errs.ErrorOrNone();
}

Result Validate(const RecorderSpec& s) {
  ValidationErrorList errs;
  // The spec's name only has to be non-empty. The DNS label rule applies to the name in the
  // recorder's metadata, which ValidateKind checks separately.
  if (s.Name.empty()) {
    errs.Add(fault(ErrorInvalidValue, "RecorderSpec.Name", s.Name, "not a valid name"));
  }
  return errs.ErrorOrNone();
}

}  // namespace vantrell::v1
