/*
 * Builds, for each kind of object, an ordered table from model record to JSON prefix, then
 * resolves faults against it. The constructors fill places_, and Next scans it from the front,
 * using up the counted places as it goes. A record that can occur more than once gets a counted
 * place per occurrence, its count taken by running v1::Validate on that part again. So one
 * FieldPaths serves one pass over one object's faults: a missed or extra call to Next would shift
 * the later ones to the wrong element.
 */
#include "preflight/field_paths.h"

#include <fmt/format.h>

namespace vantrell::preflight {

namespace {

// The JSON key of a member of a model record, where it is not the member's name in lower case.
constexpr std::pair<std::string_view, std::string_view> kKeys[] = {
    {"ExecutionStrategy.ExecutorType", "ExecutorType"},
    {"ExecutionStrategy.MinScale", "MinScale"},
    {"ExecutionStrategy.MaxScale", "MaxScale"},
    {"ExecutionStrategy.TargetCPUPercent", "TargetCPUPercent"},
    {"InvokeStrategy.StrategyType", "StrategyType"},
    {"EnvironmentSpec.AllowedFunctionsPerContainer", "allowedFunctionsPerContainer"},
    {"MessageQueueTriggerSpec.MessageQueueType", "messageQueueType"},
    {"MessageQueueTriggerSpec.ResponseTopic", "respTopic"},
};

// The table is asked before the lower-casing, which would turn "ResponseTopic" into
// "responsetopic" where the JSON key is "respTopic".
std::string Key(std::string_view record, std::string_view member) {
  // A label selector's fault names its key or value: the selector is the field.
  if (member.starts_with("LabelSelector")) return "labelselector";
  const std::string whole = fmt::format("{}.{}", record, member);
  for (const auto& [model, json] : kKeys)
    if (model == whole) return std::string(json);
  std::string key(member);
  for (char& c : key) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return key;
}

// No fault list counts as 0, which makes Next pass over the place.
size_t Count(const std::optional<v1::ValidationErrorList>& faults) { return faults ? faults->Errors().size() : 0; }

// Whether the package's archive is validated (it names a URL or holds bytes).
bool HoldsContent(const v1::Archive& a) { return !a.URL.empty() || (a.Literal.has_value() && !a.Literal->empty()); }

}  // namespace

// Place keeps `model` as a view, not a copy, so it must outlive this object; the constructors pass
// string literals.
void FieldPaths::Add(std::string_view model, std::string json, size_t count) {
  places_.push_back(Place{model, std::move(json), count});
}

void FieldPaths::Metadata(std::string_view kind) { Add(kind, "metadata"); }

void FieldPaths::Trigger(std::string_view kind, std::string_view spec) {
  Metadata(kind);
  Add(spec, "spec");
  Add("FunctionReference", "spec.functionref");
}

FieldPaths::FieldPaths(const v1::Function& o) {
  Metadata("Function");
  Add("EnvironmentReference", "spec.environment");
  Add("PackageRef", "spec.package.packageref");
  // With a valid secrets[0] and one fault in secrets[1] the counts are 0 and 1, so the first
  // "SecretReference.Namespace" becomes "spec.secrets[1].namespace".
  if (o.Spec.Secrets)
    for (size_t i = 0; i < o.Spec.Secrets->size(); ++i)
      Add("SecretReference", fmt::format("spec.secrets[{}]", i), Count(v1::Validate((*o.Spec.Secrets)[i])));
  if (o.Spec.ConfigMaps)
    for (size_t i = 0; i < o.Spec.ConfigMaps->size(); ++i)
      Add("ConfigMapReference", fmt::format("spec.configmaps[{}]", i), Count(v1::Validate((*o.Spec.ConfigMaps)[i])));
  Add("InvokeStrategy", "spec.InvokeStrategy");
  Add("ExecutionStrategy", "spec.InvokeStrategy.ExecutionStrategy");
}

FieldPaths::FieldPaths(const v1::Package& o) {
  Metadata("Package");
  Add("EnvironmentReference", "spec.environment");
  // Source, then deployment: both are archives, told apart by their faults' count.
  for (const auto& [archive, json] :
       {std::pair{&o.Spec.Source, "spec.source"}, std::pair{&o.Spec.Deployment, "spec.deployment"}}) {
    // An archive that is not validated must get no places, or its count would take faults
    // belonging to the other archive.
    if (!HoldsContent(*archive)) continue;
    const auto faults = v1::Validate(*archive);
    // With one checksum fault in each archive, the first uses up "spec.source.checksum" and the
    // second falls through to "spec.deployment.checksum".
    size_t own = 0, checksum = 0;
    if (faults)
      for (const v1::ValidationError& f : faults->Errors()) (f.Field.starts_with("Checksum.") ? checksum : own) += 1;
    // The archive's type is checked before its checksum.
    Add("Archive", json, own);
    Add("Checksum", std::string(json) + ".checksum", checksum);
  }
  Add("PackageStatus", "status");
}

// The object is not looked at: each record here has a single place, whatever the values.
FieldPaths::FieldPaths(const v1::Environment&) {
  Metadata("Environment");
  Add("Runtime", "spec.runtime");
  Add("EnvironmentSpec", "spec");
}

FieldPaths::FieldPaths(const v1::HTTPTrigger&) { Trigger("HTTPTrigger", "HTTPTriggerSpec"); }

FieldPaths::FieldPaths(const v1::KubernetesWatchTrigger&) {
  Trigger("KubernetesWatchTrigger", "KubernetesWatchTriggerSpec");
}

FieldPaths::FieldPaths(const v1::TimeTrigger&) { Trigger("TimeTrigger", "TimeTriggerSpec"); }

FieldPaths::FieldPaths(const v1::MessageQueueTrigger&) { Trigger("MessageQueueTrigger", "MessageQueueTriggerSpec"); }

FieldPaths::FieldPaths(const v1::Recorder&) {
  Metadata("Recorder");
  Add("RecorderSpec", "spec");
}

std::string FieldPaths::Next(std::string_view field) {
  const size_t dot = field.find('.');
  // A name without a dot has no record to look up and comes back unchanged.
  if (dot == std::string_view::npos) return std::string(field);
  const std::string_view record = field.substr(0, dot), member = field.substr(dot + 1);
  for (Place& p : places_) {
    // A count of 0 means a part without faults or one whose faults are all handed out.
    if (p.model != record || p.count == 0) continue;
    // An npos place is never used up, so a later place of the same record would not be reached.
    if (p.count != std::string::npos) --p.count;
    return fmt::format("{}.{}", p.json, Key(record, member));
  }
  return std::string(field);
}

}  // namespace vantrell::preflight
