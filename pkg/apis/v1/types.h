// The platform's resource model, version v1: the nine custom resource kinds, their lists, the
// records of their specs and statuses and the named string values, each with its
// JSON form declared beside it. Records are plain aggregates with no invariants; checking is
// validation's. Deep copy: DeepCopy / DeepCopyInto (free templates for every record, members on
// the kinds and lists); generic object access: see k8s/object.h.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "k8s/core.h"
#include "k8s/meta.h"
#include "k8s/object.h"
#include "pkg/apis/v1/register.h"
#include "support/deepcopy.h"
#include "support/json/fields.h"

namespace vantrell::v1 {

using k8s::DeepCopyObject;
using support::DeepCopy;
using support::DeepCopyInto;
using support::Field;
using support::Inline;
using support::kOmitEmpty;

// ---- Named string types and the values the platform gives a meaning to ----

using ArchiveType = std::string;
inline constexpr std::string_view ArchiveTypeLiteral = "literal";  // bytes in Archive.Literal
inline constexpr std::string_view ArchiveTypeUrl = "url";          // bytes at Archive.URL

using ChecksumType = std::string;
// ChecksumType and the other named types are aliases of std::string, so the compiler accepts one
// in place of another and accepts text outside the listed constants. Assigning a constant to such
// a member works, but copy-initialising a std::string from a string_view does not compile, so an
// aggregate initialiser needs an explicit std::string(ChecksumTypeSHA256).
inline constexpr std::string_view ChecksumTypeSHA256 = "sha256";

using BuildStatus = std::string;
// A default PackageStatus holds the empty string, which is not one of these five values; in
// particular it differs from BuildStatusNone, whose text is "none".
inline constexpr std::string_view BuildStatusPending = "pending";
inline constexpr std::string_view BuildStatusRunning = "running";
inline constexpr std::string_view BuildStatusSucceeded = "succeeded";
inline constexpr std::string_view BuildStatusFailed = "failed";
inline constexpr std::string_view BuildStatusNone = "none";

using FunctionReferenceType = std::string;
// The stored text is "name", not the constant's own wording; these strings go into the JSON, so
// changing one changes how existing objects are read.
inline constexpr std::string_view FunctionReferenceTypeFunctionName = "name";
inline constexpr std::string_view FunctionReferenceTypeFunctionWeights = "function-weights";

using ExecutorType = std::string;
// Stored in ExecutionStrategy::ExecutorType, which starts out empty, so a default record names
// neither executor.
inline constexpr std::string_view ExecutorTypePoolmgr = "poolmgr";
inline constexpr std::string_view ExecutorTypeNewdeploy = "newdeploy";

using StrategyType = std::string;
inline constexpr std::string_view StrategyTypeExecution = "execution";

using AllowedFunctionsPerContainer = std::string;
// The limit is a word, not a number: comparing or parsing it as an integer does not work, and an
// unset field is the empty string rather than "single".
inline constexpr std::string_view AllowedFunctionsPerContainerSingle = "single";
inline constexpr std::string_view AllowedFunctionsPerContainerInfinite = "infinite";

using MessageQueueType = std::string;
inline constexpr std::string_view MessageQueueTypeNats = "nats-streaming";
inline constexpr std::string_view MessageQueueTypeASQ = "azure-storage-queue";
inline constexpr std::string_view MessageQueueTypeKafka = "kafka";

// Carried unchanged; no value has a meaning of its own.
using FailureType = std::string;

// ---- Records of the specs and statuses ----

struct EnvironmentReference {
  // Both parts start empty and nothing here fills in a namespace, so code that resolves the
  // reference has to deal with an empty one itself.
  std::string Namespace;
  std::string Name;

  static constexpr auto JsonFields() {
    // The table pairs a member pointer with its JSON key. It is a function because a member
    // function body sees the complete class, so the entries can name the members freely. A new
    // member needs its own entry here as well as its declaration.
    return std::tuple{Field(&EnvironmentReference::Namespace, "namespace"), Field(&EnvironmentReference::Name, "name")};
  }
};

// Same shape as ConfigMapReference but a distinct type, so a list of secrets cannot be passed by
// mistake where config maps are expected.
struct SecretReference {
  std::string Namespace;
  std::string Name;

  static constexpr auto JsonFields() {
    return std::tuple{Field(&SecretReference::Namespace, "namespace"), Field(&SecretReference::Name, "name")};
  }
};

struct ConfigMapReference {
  std::string Namespace;
  std::string Name;

  static constexpr auto JsonFields() {
    return std::tuple{Field(&ConfigMapReference::Namespace, "namespace"), Field(&ConfigMapReference::Name, "name")};
  }
};

struct PackageRef {
  std::string Namespace;
  std::string Name;
  // Text, not a number: Kubernetes treats resource versions as opaque, so compare them for
  // equality only.
  std::string ResourceVersion;

  static constexpr auto JsonFields() {
    // The key "resourceversion" is all lower case, while FunctionPackageRef below uses the
    // mixed-case "functionName"; keys are spelled out one by one and cannot be derived from the
    // member names.
    return std::tuple{Field(&PackageRef::Namespace, "namespace"), Field(&PackageRef::Name, "name"),
                      Field(&PackageRef::ResourceVersion, "resourceversion", kOmitEmpty)};
  }
};

struct FunctionPackageRef {
  // The v1:: qualifier is needed because the member has the same name as its type: using the plain
  // name first and then redeclaring it in the class would change its meaning, which C++ does not
  // allow. The same pattern recurs in the records below.
  v1::PackageRef PackageRef;
  std::string FunctionName;

  static constexpr auto JsonFields() {
    return std::tuple{Field(&FunctionPackageRef::PackageRef, "packageref"),
                      Field(&FunctionPackageRef::FunctionName, "functionName", kOmitEmpty)};
  }
};

struct ExecutionStrategy {
  v1::ExecutorType ExecutorType;
  // The zero initialisers matter: without them a default-initialised aggregate would hold
  // indeterminate integers, and these fields are encoded even when nobody has set them.
  int64_t MinScale = 0;
  int64_t MaxScale = 0;
  int64_t TargetCPUPercent = 0;

  static constexpr auto JsonFields() {
    // These keys keep their capitals, unlike most tables here. None is marked kOmitEmpty, so a
    // default record still yields all four:
    // {"ExecutorType":"","MinScale":0,"MaxScale":0,"TargetCPUPercent":0}.
    return std::tuple{Field(&ExecutionStrategy::ExecutorType, "ExecutorType"),
                      Field(&ExecutionStrategy::MinScale, "MinScale"), Field(&ExecutionStrategy::MaxScale, "MaxScale"),
                      Field(&ExecutionStrategy::TargetCPUPercent, "TargetCPUPercent")};
  }
};

struct InvokeStrategy {
  // Held by value, so the scaling settings sit one level down in the JSON, under
  // "ExecutionStrategy", and are copied together with the strategy.
  v1::ExecutionStrategy ExecutionStrategy;
  v1::StrategyType StrategyType;

  static constexpr auto JsonFields() {
    return std::tuple{Field(&InvokeStrategy::ExecutionStrategy, "ExecutionStrategy"),
                      Field(&InvokeStrategy::StrategyType, "StrategyType")};
  }
};

struct FunctionSpec {
  EnvironmentReference Environment;
  FunctionPackageRef Package;
  // The optional keeps an unset list apart from a list that is set but empty. Code reading it must
  // test the optional before it looks at the elements; the same goes for ConfigMaps.
  std::optional<std::vector<SecretReference>> Secrets;
  std::optional<std::vector<ConfigMapReference>> ConfigMaps;
  k8s::ResourceRequirements Resources;
  v1::InvokeStrategy InvokeStrategy;

  static constexpr auto JsonFields() {
    // Secrets and ConfigMaps carry no kOmitEmpty, so their keys are not dropped when the lists are
    // unset. "InvokeStrategy" is the one capitalised key in this table.
    return std::tuple{Field(&FunctionSpec::Environment, "environment"),
                      Field(&FunctionSpec::Package, "package"),
                      Field(&FunctionSpec::Secrets, "secrets"),
                      Field(&FunctionSpec::ConfigMaps, "configmaps"),
                      Field(&FunctionSpec::Resources, "resources"),
                      Field(&FunctionSpec::InvokeStrategy, "InvokeStrategy")};
  }
};

struct Runtime {
  std::string Image;
  int32_t LoadEndpointPort = 0;
  std::string LoadEndpointPath;
  int32_t FunctionEndpointPort = 0;
  // Optional rather than a plain record because kOmitEmpty does not drop a plain record (see
  // Archive's checksum); an unset optional lets the "container" key disappear.
  std::optional<k8s::Container> Container;

  static constexpr auto JsonFields() {
    // With nothing set, the container is left out but the rest is written:
    // {"image":"","loadendpointport":0,"loadendpointpath":"","functionendpointport":0}. A reader
    // therefore meets port 0 for a port that was never chosen.
    return std::tuple{Field(&Runtime::Image, "image"), Field(&Runtime::LoadEndpointPort, "loadendpointport"),
                      Field(&Runtime::LoadEndpointPath, "loadendpointpath"),
                      Field(&Runtime::FunctionEndpointPort, "functionendpointport"),
                      Field(&Runtime::Container, "container", kOmitEmpty)};
  }
};

struct Builder {
  std::string Image;
  std::string Command;
  std::optional<k8s::Container> Container;

  static constexpr auto JsonFields() {
    // Each entry may be omitted, so a default Builder encodes as {}. EnvironmentSpec lists
    // "builder" without kOmitEmpty, so an environment without a builder still carries that empty
    // object.
    return std::tuple{Field(&Builder::Image, "image", kOmitEmpty), Field(&Builder::Command, "command", kOmitEmpty),
                      Field(&Builder::Container, "container", kOmitEmpty)};
  }
};

struct EnvironmentSpec {
  int64_t Version = 0;
  v1::Runtime Runtime;
  v1::Builder Builder;
  std::string DocumentationURL;
  v1::AllowedFunctionsPerContainer AllowedFunctionsPerContainer;
  bool AllowAccessToExternalNetwork = false;
  k8s::ResourceRequirements Resources;
  int64_t Poolsize = 0;
  // Plain integer with no unit in its type; 0 is also the value of a field nobody set, so the two
  // cases cannot be told apart after construction.
  int64_t TerminationGracePeriod = 0;
  bool KeepArchive = false;

  static constexpr auto JsonFields() {
    using S = EnvironmentSpec;
    // The flags differ between neighbours: "poolsize" is marked kOmitEmpty, but
    // "TerminationGracePeriod" and "keeparchive" are not, so a grace period of 0 and a false
    // KeepArchive are written out. Adding or removing a flag changes the JSON of objects that
    // leave the field at its default.
    return std::tuple{Field(&S::Version, "version"),
                      Field(&S::Runtime, "runtime"),
                      Field(&S::Builder, "builder"),
                      Field(&S::DocumentationURL, "documentationurl", kOmitEmpty),
                      Field(&S::AllowedFunctionsPerContainer, "allowedFunctionsPerContainer", kOmitEmpty),
                      Field(&S::AllowAccessToExternalNetwork, "allowAccessToExternalNetwork", kOmitEmpty),
                      Field(&S::Resources, "resources"),
                      Field(&S::Poolsize, "poolsize", kOmitEmpty),
                      Field(&S::TerminationGracePeriod, "TerminationGracePeriod"),
                      Field(&S::KeepArchive, "keeparchive")};
  }
};

// Type and Sum are independent strings; nothing here computes the sum or checks that its length
// fits the type.
struct Checksum {
  ChecksumType Type;
  std::string Sum;

  static constexpr auto JsonFields() {
    return std::tuple{Field(&Checksum::Type, "type", kOmitEmpty), Field(&Checksum::Sum, "sum", kOmitEmpty)};
  }
};

struct Archive {
  ArchiveType Type;
  // The bytes live in the record itself, so copying an Archive copies the whole literal. Unset and
  // set-but-empty are different states of the optional.
  std::optional<std::vector<uint8_t>> Literal;
  std::string URL;
  v1::Checksum Checksum;

  static constexpr auto JsonFields() {
    // In a default Archive the type, literal and URL are dropped and only the nested record
    // remains: {"checksum":{}}. The presence of an archive object therefore does not show that it
    // has content.
    return std::tuple{Field(&Archive::Type, "type", kOmitEmpty), Field(&Archive::Literal, "literal", kOmitEmpty),
                      Field(&Archive::URL, "url", kOmitEmpty),
                      Field(&Archive::Checksum, "checksum", kOmitEmpty)};  // a record: always written
  }
};

struct PackageSpec {
  // The package names its own environment, apart from the one in FunctionSpec; nothing in these
  // records keeps the two equal.
  EnvironmentReference Environment;
  // Source and Deployment are two full Archives, so copying a spec duplicates the literals of
  // both.
  Archive Source;
  Archive Deployment;
  std::string BuildCommand;

  static constexpr auto JsonFields() {
    // For a default spec kOmitEmpty drops only the build command, giving
    // {"environment":{"namespace":"","name":""},"source":{"checksum":{}},"deployment":{"checksum":{}}}.
    return std::tuple{Field(&PackageSpec::Environment, "environment"),
                      Field(&PackageSpec::Source, "source", kOmitEmpty),  // records: always written
                      Field(&PackageSpec::Deployment, "deployment", kOmitEmpty),
                      Field(&PackageSpec::BuildCommand, "buildcmd", kOmitEmpty)};
  }
};

struct PackageStatus {
  v1::BuildStatus BuildStatus;
  // Part of the object itself, so a long log makes each copy and each encoding of the Package
  // larger.
  std::string BuildLog;

  static constexpr auto JsonFields() {
    // Both entries are omitted when empty, so a package with no status recorded has {} under its
    // "status" key.
    return std::tuple{Field(&PackageStatus::BuildStatus, "buildstatus", kOmitEmpty),
                      Field(&PackageStatus::BuildLog, "buildlog", kOmitEmpty)};
  }
};

// The function a trigger is bound to.
struct FunctionReference {
  // Nothing ties Type to the other two members: Name and FunctionWeights are both carried whatever
  // Type says, so a reader has to look at Type first and then pick the member.
  FunctionReferenceType Type;
  std::string Name;
  // A std::map, so iteration follows the sorted function names, not the order in which weights
  // were added: inserting "b" and then "a" yields "a" first. Each name occurs once, and the
  // weights are not required here to reach a given total.
  std::optional<std::map<std::string, int64_t>> FunctionWeights;

  static constexpr auto JsonFields() {
    // Shared by the HTTP, watch, time and message queue trigger specs, each of which stores it
    // under "functionref"; a changed key here changes the JSON of all four.
    return std::tuple{Field(&FunctionReference::Type, "type"), Field(&FunctionReference::Name, "name"),
                      Field(&FunctionReference::FunctionWeights, "functionweights")};
  }
};

struct HTTPTriggerSpec {
  std::string Host;
  std::string RelativeURL;
  bool CreateIngress = false;
  std::string Method;
  v1::FunctionReference FunctionReference;

  static constexpr auto JsonFields() {
    // No entry may be omitted, so an empty host or method appears as "" and CreateIngress as
    // false; an empty string is the only sign that a text field was not given.
    return std::tuple{Field(&HTTPTriggerSpec::Host, "host"), Field(&HTTPTriggerSpec::RelativeURL, "relativeurl"),
                      Field(&HTTPTriggerSpec::CreateIngress, "createingress"),
                      Field(&HTTPTriggerSpec::Method, "method"),
                      Field(&HTTPTriggerSpec::FunctionReference, "functionref")};
  }
};

struct KubernetesWatchTriggerSpec {
  // Belongs to the spec and is separate from the trigger's own Metadata, so changing one does not
  // change the other.
  std::string Namespace;
  // A free string, unrelated to FunctionReferenceType although that field is also called Type; no
  // constants are defined for it here.
  std::string Type;
  // An unset selector and a selector with no labels are distinct values of the optional, so test
  // it before iterating.
  std::optional<std::map<std::string, std::string>> LabelSelector;
  v1::FunctionReference FunctionReference;

  static constexpr auto JsonFields() {
    using S = KubernetesWatchTriggerSpec;
    return std::tuple{Field(&S::Namespace, "namespace"), Field(&S::Type, "type"),
                      Field(&S::LabelSelector, "labelselector"), Field(&S::FunctionReference, "functionref")};
  }
};

struct TimeTriggerSpec {
  // Kept as text and not parsed by this record, so a malformed expression can be stored and
  // surfaces only where the schedule is interpreted.
  std::string Cron;
  v1::FunctionReference FunctionReference;

  static constexpr auto JsonFields() {
    return std::tuple{Field(&TimeTriggerSpec::Cron, "cron"), Field(&TimeTriggerSpec::FunctionReference, "functionref")};
  }
};

struct MessageQueueTriggerSpec {
  v1::FunctionReference FunctionReference;
  // The broker is chosen by text such as "kafka"; an unset trigger holds the empty string, which
  // matches none of the MessageQueueType constants.
  v1::MessageQueueType MessageQueueType;
  std::string Topic;
  std::string ResponseTopic;
  std::string ErrorTopic;
  int64_t MaxRetries = 0;
  std::string ContentType;

  static constexpr auto JsonFields() {
    using S = MessageQueueTriggerSpec;
    // Of the three topics only the response topic may be omitted, and its key is shortened to
    // "respTopic". An unset error topic is still written, as "errorTopic":"".
    return std::tuple{Field(&S::FunctionReference, "functionref"),
                      Field(&S::MessageQueueType, "messageQueueType"),
                      Field(&S::Topic, "topic"),
                      Field(&S::ResponseTopic, "respTopic", kOmitEmpty),
                      Field(&S::ErrorTopic, "errorTopic"),
                      Field(&S::MaxRetries, "maxRetries"),
                      Field(&S::ContentType, "contentType")};
  }
};

struct RecorderSpec {
  std::string Name;
  // A function's name as text, not the kind Function declared further down; inside this struct the
  // plain name Function refers to this member.
  std::string Function;
  // Unset differs from an empty list, and "triggers" has no kOmitEmpty, so the key is not dropped
  // in either case.
  std::optional<std::vector<std::string>> Triggers;
  std::string RetentionPolicy;
  std::string EvictionPolicy;
  bool Enabled = false;

  static constexpr auto JsonFields() {
    return std::tuple{Field(&RecorderSpec::Name, "name"),
                      Field(&RecorderSpec::Function, "function"),
                      Field(&RecorderSpec::Triggers, "triggers"),
                      Field(&RecorderSpec::RetentionPolicy, "retentionPolicy"),
                      Field(&RecorderSpec::EvictionPolicy, "evictionPolicy"),
                      Field(&RecorderSpec::Enabled, "enabled")};
  }
};

struct CanaryConfigSpec {
  // The trigger and both functions are named by strings, so deleting or renaming one of those
  // objects leaves the text here unchanged.
  std::string Trigger;
  std::string FunctionN;
  std::string FunctionNminus1;
  int64_t WeightIncrement = 0;
  // Text rather than a number, and its key is simply "duration"; whoever uses it must parse it and
  // handle text that does not parse.
  std::string WeightIncrementDuration;
  int64_t FailureThreshold = 0;
  v1::FailureType FailureType;

  static constexpr auto JsonFields() {
    using S = CanaryConfigSpec;
    // "funcn-1" contains a hyphen, so it could never be a C++ member name; the explicit key in the
    // table makes the mapping possible.
    return std::tuple{Field(&S::Trigger, "trigger"),
                      Field(&S::FunctionN, "funcn"),
                      Field(&S::FunctionNminus1, "funcn-1"),
                      Field(&S::WeightIncrement, "weightincrement"),
                      Field(&S::WeightIncrementDuration, "duration"),
                      Field(&S::FailureThreshold, "failurethreshold"),
                      Field(&S::FailureType, "failureType")};
  }
};

struct CanaryConfigStatus {
  std::string Status;

  static constexpr auto JsonFields() { return std::tuple{Field(&CanaryConfigStatus::Status, "status")}; }
};

// ---- The nine kinds and their lists ----
//
// Each kind and list is a generic API object (k8s::ApiObject): GetObjectKind, GetObjectMeta
// (kinds) or GetListMeta (lists), DeepCopyObject, DeepCopy and DeepCopyInto.

struct Function : k8s::ApiObject<Function> {
  // Function has a public base, so in positional aggregate initialisation the first braces belong
  // to k8s::ApiObject<Function>, before TypeMeta. A static_assert in types.cpp keeps the type an
  // aggregate, so adding a constructor or a private member stops the build.
  k8s::TypeMeta TypeMeta;
  k8s::ObjectMeta Metadata;
  FunctionSpec Spec;

  static constexpr auto JsonFields() {
    // Inline merges TypeMeta's own keys into the top level of the object, next to "metadata" and
    // "spec", as Kubernetes expects; a Field entry would nest them under a key of their own.
    return std::tuple{Inline(&Function::TypeMeta), Field(&Function::Metadata, "metadata"),
                      Field(&Function::Spec, "spec")};
  }
};

using FunctionList = k8s::ObjectList<Function>;

// The kind passes itself to its base as a template argument. The class is still incomplete when
// that base is instantiated, so the base can use Environment's members only inside its function
// bodies.
struct Environment : k8s::ApiObject<Environment> {
  k8s::TypeMeta TypeMeta;
  k8s::ObjectMeta Metadata;
  EnvironmentSpec Spec;

  static constexpr auto JsonFields() {
    return std::tuple{Inline(&Environment::TypeMeta), Field(&Environment::Metadata, "metadata"),
                      Field(&Environment::Spec, "spec")};
  }
};

using EnvironmentList = k8s::ObjectList<Environment>;

// One of the two kinds here with a Status, the other being CanaryConfig; both encode it without
// kOmitEmpty, so the "status" key is present even before a status is set.
struct Package : k8s::ApiObject<Package> {
  k8s::TypeMeta TypeMeta;
  k8s::ObjectMeta Metadata;
  PackageSpec Spec;
  PackageStatus Status;

  static constexpr auto JsonFields() {
    return std::tuple{Inline(&Package::TypeMeta), Field(&Package::Metadata, "metadata"), Field(&Package::Spec, "spec"),
                      Field(&Package::Status, "status")};
  }
};

using PackageList = k8s::ObjectList<Package>;

struct HTTPTrigger : k8s::ApiObject<HTTPTrigger> {
  k8s::TypeMeta TypeMeta;
  k8s::ObjectMeta Metadata;
  HTTPTriggerSpec Spec;

  static constexpr auto JsonFields() {
    return std::tuple{Inline(&HTTPTrigger::TypeMeta), Field(&HTTPTrigger::Metadata, "metadata"),
                      Field(&HTTPTrigger::Spec, "spec")};
  }
};

using HTTPTriggerList = k8s::ObjectList<HTTPTrigger>;

struct KubernetesWatchTrigger : k8s::ApiObject<KubernetesWatchTrigger> {
  k8s::TypeMeta TypeMeta;
  k8s::ObjectMeta Metadata;
  KubernetesWatchTriggerSpec Spec;

  static constexpr auto JsonFields() {
    return std::tuple{Inline(&KubernetesWatchTrigger::TypeMeta), Field(&KubernetesWatchTrigger::Metadata, "metadata"),
                      Field(&KubernetesWatchTrigger::Spec, "spec")};
  }
};

using KubernetesWatchTriggerList = k8s::ObjectList<KubernetesWatchTrigger>;

struct TimeTrigger : k8s::ApiObject<TimeTrigger> {
  k8s::TypeMeta TypeMeta;
  k8s::ObjectMeta Metadata;
  TimeTriggerSpec Spec;

  static constexpr auto JsonFields() {
    return std::tuple{Inline(&TimeTrigger::TypeMeta), Field(&TimeTrigger::Metadata, "metadata"),
                      Field(&TimeTrigger::Spec, "spec")};
  }
};

using TimeTriggerList = k8s::ObjectList<TimeTrigger>;

struct MessageQueueTrigger : k8s::ApiObject<MessageQueueTrigger> {
  k8s::TypeMeta TypeMeta;
  k8s::ObjectMeta Metadata;
  MessageQueueTriggerSpec Spec;

  static constexpr auto JsonFields() {
    return std::tuple{Inline(&MessageQueueTrigger::TypeMeta), Field(&MessageQueueTrigger::Metadata, "metadata"),
                      Field(&MessageQueueTrigger::Spec, "spec")};
  }
};

using MessageQueueTriggerList = k8s::ObjectList<MessageQueueTrigger>;

struct Recorder : k8s::ApiObject<Recorder> {
  k8s::TypeMeta TypeMeta;
  k8s::ObjectMeta Metadata;
  RecorderSpec Spec;

  static constexpr auto JsonFields() {
    return std::tuple{Inline(&Recorder::TypeMeta), Field(&Recorder::Metadata, "metadata"),
                      Field(&Recorder::Spec, "spec")};
  }
};

using RecorderList = k8s::ObjectList<Recorder>;

struct CanaryConfig : k8s::ApiObject<CanaryConfig> {
  k8s::TypeMeta TypeMeta;
  k8s::ObjectMeta Metadata;
  CanaryConfigSpec Spec;
  // Copied and encoded along with the spec, so an update built from an old copy also carries that
  // copy's status text.
  CanaryConfigStatus Status;

  static constexpr auto JsonFields() {
    return std::tuple{Inline(&CanaryConfig::TypeMeta), Field(&CanaryConfig::Metadata, "metadata"),
                      Field(&CanaryConfig::Spec, "spec"), Field(&CanaryConfig::Status, "status")};
  }
};

using CanaryConfigList = k8s::ObjectList<CanaryConfig>;

}  // namespace vantrell::v1

// The JSON encoder and decoder of each kind and list are compiled once, in pkg/apis/v1/json_*.cpp.
VANTRELL_JSON_EXTERN(vantrell::v1::Function);
// Each entry needs a matching VANTRELL_JSON_INSTANTIATE in exactly one json_*.cpp. When adding a
// kind, add the pair for the kind and for its list; the list is a separate type with its own
// encoder and decoder.
VANTRELL_JSON_EXTERN(vantrell::v1::FunctionList);
VANTRELL_JSON_EXTERN(vantrell::v1::Environment);
VANTRELL_JSON_EXTERN(vantrell::v1::EnvironmentList);
VANTRELL_JSON_EXTERN(vantrell::v1::Package);
VANTRELL_JSON_EXTERN(vantrell::v1::PackageList);
VANTRELL_JSON_EXTERN(vantrell::v1::HTTPTrigger);
VANTRELL_JSON_EXTERN(vantrell::v1::HTTPTriggerList);
VANTRELL_JSON_EXTERN(vantrell::v1::KubernetesWatchTrigger);
VANTRELL_JSON_EXTERN(vantrell::v1::KubernetesWatchTriggerList);
VANTRELL_JSON_EXTERN(vantrell::v1::TimeTrigger);
VANTRELL_JSON_EXTERN(vantrell::v1::TimeTriggerList);
VANTRELL_JSON_EXTERN(vantrell::v1::MessageQueueTrigger);
VANTRELL_JSON_EXTERN(vantrell::v1::MessageQueueTriggerList);
VANTRELL_JSON_EXTERN(vantrell::v1::Recorder);
VANTRELL_JSON_EXTERN(vantrell::v1::RecorderList);
VANTRELL_JSON_EXTERN(vantrell::v1::CanaryConfig);
VANTRELL_JSON_EXTERN(vantrell::v1::CanaryConfigList);
