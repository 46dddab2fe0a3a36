// Kubernetes core/v1 records that the resource model embeds: compute resource requirements and
// the container record with every record nested in it (1.21), with their JSON forms.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "k8s/meta.h"
#include "k8s/quantity.h"

namespace vantrell::k8s {

using ResourceName = std::string;
using ResourceList = std::map<ResourceName, Quantity>;

// Both lists are optional, so an absent list stays distinct from an empty one. Being a std::map,
// each list keeps its resources in name order: cpu comes before memory whatever order they were
// read in.
struct ResourceRequirements {
  std::optional<ResourceList> Limits;
  std::optional<ResourceList> Requests;

  // The tuple ties members to JSON keys, and the shared encoder and decoder know a record by it. A
  // member added to a record but not to its tuple is lost on the way through JSON. A field without
  // kOmitEmpty keeps its key even when its value is empty.
  static constexpr auto JsonFields() {
    return std::tuple{Field(&ResourceRequirements::Limits, "limits", kOmitEmpty),
                      Field(&ResourceRequirements::Requests, "requests", kOmitEmpty)};
  }
};

// This tag has no key of its own in the JSON; the codec below tells the two kinds apart by whether
// the value is a number or a string.
enum class IntOrStringType : int { Int = 0, String = 1 };

// An int32 or a string (a port number or name). Written as a number or a string; zero is 0.
struct IntOrString {
  // Type alone decides which value counts: Encode looks at it and ignores the other member, so
  // setting StrVal without changing Type would still write IntVal.
  IntOrStringType Type = IntOrStringType::Int;
  int32_t IntVal = 0;
  std::string StrVal;

  // Both factories fill the members by position, so the order of the members matters; the value
  // not in use stays 0 or empty.
  static IntOrString FromInt(int32_t v) { return {IntOrStringType::Int, v, {}}; }
  static IntOrString FromString(std::string v) { return {IntOrStringType::String, 0, std::move(v)}; }
};

// One member has the record's own name. C++ allows that only while the record declares no
// constructor, so adding one would stop it from compiling.
struct ContainerPort {
  std::string Name;
  int32_t HostPort = 0;
  int32_t ContainerPort = 0;
  std::string Protocol;
  std::string HostIP;

  // Inside the record the plain name ContainerPort means the int32 member, so the alias P reaches
  // the type through its namespace. The containerPort key is written even for 0.
  static constexpr auto JsonFields() {
    using P = k8s::ContainerPort;
    return std::tuple{Field(&P::Name, "name", kOmitEmpty), Field(&P::HostPort, "hostPort", kOmitEmpty),
                      Field(&P::ContainerPort, "containerPort"), Field(&P::Protocol, "protocol", kOmitEmpty),
                      Field(&P::HostIP, "hostIP", kOmitEmpty)};
  }
};

// Names an object in the pod's own namespace. The records below embed it with Inline, which puts
// its name key beside their own keys.
struct LocalObjectReference {
  std::string Name;

  static constexpr auto JsonFields() { return std::tuple{Field(&LocalObjectReference::Name, "name", kOmitEmpty)}; }
};

struct ConfigMapEnvSource {
  k8s::LocalObjectReference LocalObjectReference;
  std::optional<bool> Optional;

  static constexpr auto JsonFields() {
    return std::tuple{Inline(&ConfigMapEnvSource::LocalObjectReference),
                      Field(&ConfigMapEnvSource::Optional, "optional", kOmitEmpty)};
  }
};

struct SecretEnvSource {
  k8s::LocalObjectReference LocalObjectReference;
  std::optional<bool> Optional;

  static constexpr auto JsonFields() {
    return std::tuple{Inline(&SecretEnvSource::LocalObjectReference),
                      Field(&SecretEnvSource::Optional, "optional", kOmitEmpty)};
  }
};

// Kubernetes puts Prefix before each key of the source: prefix DB_ and key HOST give the variable
// DB_HOST. The record does not check that just one reference is set.
struct EnvFromSource {
  std::string Prefix;
  std::optional<ConfigMapEnvSource> ConfigMapRef;
  std::optional<SecretEnvSource> SecretRef;

  static constexpr auto JsonFields() {
    return std::tuple{Field(&EnvFromSource::Prefix, "prefix", kOmitEmpty),
                      Field(&EnvFromSource::ConfigMapRef, "configMapRef", kOmitEmpty),
                      Field(&EnvFromSource::SecretRef, "secretRef", kOmitEmpty)};
  }
};

// FieldPath is a path within the pod, such as metadata.name. Its key is written even when empty,
// while an empty APIVersion is left out.
struct ObjectFieldSelector {
  std::string APIVersion;
  std::string FieldPath;

  static constexpr auto JsonFields() {
    return std::tuple{Field(&ObjectFieldSelector::APIVersion, "apiVersion", kOmitEmpty),
                      Field(&ObjectFieldSelector::FieldPath, "fieldPath")};
  }
};

struct ResourceFieldSelector {
  std::string ContainerName;
  std::string Resource;
  // Zero until one is given, and null reads as zero too; Kubernetes takes a zero divisor as 1. For
  // a memory limit of 128Mi, a divisor of 1Mi yields 128.
  Quantity Divisor;

  static constexpr auto JsonFields() {
    return std::tuple{Field(&ResourceFieldSelector::ContainerName, "containerName", kOmitEmpty),
                      Field(&ResourceFieldSelector::Resource, "resource"),
                      Field(&ResourceFieldSelector::Divisor, "divisor", kOmitEmpty)};
  }
};

// Picks a single key for one variable, where ConfigMapEnvSource brings in the whole config map.
struct ConfigMapKeySelector {
  k8s::LocalObjectReference LocalObjectReference;
  std::string Key;
  std::optional<bool> Optional;

  static constexpr auto JsonFields() {
    return std::tuple{Inline(&ConfigMapKeySelector::LocalObjectReference), Field(&ConfigMapKeySelector::Key, "key"),
                      Field(&ConfigMapKeySelector::Optional, "optional", kOmitEmpty)};
  }
};

struct SecretKeySelector {
  k8s::LocalObjectReference LocalObjectReference;
  std::string Key;
  std::optional<bool> Optional;

  static constexpr auto JsonFields() {
    return std::tuple{Inline(&SecretKeySelector::LocalObjectReference), Field(&SecretKeySelector::Key, "key"),
                      Field(&SecretKeySelector::Optional, "optional", kOmitEmpty)};
  }
};

// One source is meant to be set; the unset ones leave no key in the JSON.
struct EnvVarSource {
  std::optional<ObjectFieldSelector> FieldRef;
  std::optional<ResourceFieldSelector> ResourceFieldRef;
  std::optional<ConfigMapKeySelector> ConfigMapKeyRef;
  std::optional<SecretKeySelector> SecretKeyRef;

  static constexpr auto JsonFields() {
    return std::tuple{Field(&EnvVarSource::FieldRef, "fieldRef", kOmitEmpty),
                      Field(&EnvVarSource::ResourceFieldRef, "resourceFieldRef", kOmitEmpty),
                      Field(&EnvVarSource::ConfigMapKeyRef, "configMapKeyRef", kOmitEmpty),
                      Field(&EnvVarSource::SecretKeyRef, "secretKeyRef", kOmitEmpty)};
  }
};

// Kubernetes refuses a variable that has both a non-empty value and a valueFrom. An empty Value is
// not written, so a variable set to empty text becomes its name alone, such as {"name":"A"}.
struct EnvVar {
  std::string Name;
  std::string Value;
  std::optional<EnvVarSource> ValueFrom;

  static constexpr auto JsonFields() {
    return std::tuple{Field(&EnvVar::Name, "name"), Field(&EnvVar::Value, "value", kOmitEmpty),
                      Field(&EnvVar::ValueFrom, "valueFrom", kOmitEmpty)};
  }
};

struct VolumeMount {
  std::string Name;
  bool ReadOnly = false;
  std::string MountPath;
  std::string SubPath;
  // Optional, so absent and empty text differ here, while an empty SubPath or SubPathExpr counts
  // as not given. Kubernetes refuses a mount that sets both of those.
  std::optional<std::string> MountPropagation;
  std::string SubPathExpr;

  static constexpr auto JsonFields() {
    return std::tuple{Field(&VolumeMount::Name, "name"),
                      Field(&VolumeMount::ReadOnly, "readOnly", kOmitEmpty),
                      Field(&VolumeMount::MountPath, "mountPath"),
                      Field(&VolumeMount::SubPath, "subPath", kOmitEmpty),
                      Field(&VolumeMount::MountPropagation, "mountPropagation", kOmitEmpty),
                      Field(&VolumeMount::SubPathExpr, "subPathExpr", kOmitEmpty)};
  }
};

struct VolumeDevice {
  std::string Name;
  std::string DevicePath;

  static constexpr auto JsonFields() {
    return std::tuple{Field(&VolumeDevice::Name, "name"), Field(&VolumeDevice::DevicePath, "devicePath")};
  }
};

struct ExecAction {
  // Kubernetes runs these words directly, one argument each and without a shell, so a pipe needs
  // an explicit sh -c.
  std::optional<std::vector<std::string>> Command;

  static constexpr auto JsonFields() { return std::tuple{Field(&ExecAction::Command, "command", kOmitEmpty)}; }
};

// Neither key is omitted when empty: a header with an empty value is still a header.
struct HTTPHeader {
  std::string Name;
  std::string Value;

  static constexpr auto JsonFields() {
    return std::tuple{Field(&HTTPHeader::Name, "name"), Field(&HTTPHeader::Value, "value")};
  }
};

struct HTTPGetAction {
  std::string Path;
  // Either a number such as 8080 or the name of one of the container's ports, such as http.
  // Without kOmitEmpty, a port left unset is written as 0.
  IntOrString Port;
  std::string Host;
  std::string Scheme;
  std::optional<std::vector<HTTPHeader>> HTTPHeaders;

  static constexpr auto JsonFields() {
    return std::tuple{Field(&HTTPGetAction::Path, "path", kOmitEmpty), Field(&HTTPGetAction::Port, "port"),
                      Field(&HTTPGetAction::Host, "host", kOmitEmpty),
                      Field(&HTTPGetAction::Scheme, "scheme", kOmitEmpty),
                      Field(&HTTPGetAction::HTTPHeaders, "httpHeaders", kOmitEmpty)};
  }
};

struct TCPSocketAction {
  IntOrString Port;
  // Kubernetes connects to the pod's own address when this is empty, as it does for HTTPGetAction.
  std::string Host;

  static constexpr auto JsonFields() {
    return std::tuple{Field(&TCPSocketAction::Port, "port"), Field(&TCPSocketAction::Host, "host", kOmitEmpty)};
  }
};

// What a probe or a lifecycle hook runs; one of the three is set.
struct Handler {
  // Code that changes the action must reset the old member before setting another, or both keys
  // are written.
  std::optional<ExecAction> Exec;
  std::optional<HTTPGetAction> HTTPGet;
  std::optional<TCPSocketAction> TCPSocket;

  static constexpr auto JsonFields() {
    return std::tuple{Field(&Handler::Exec, "exec", kOmitEmpty), Field(&Handler::HTTPGet, "httpGet", kOmitEmpty),
                      Field(&Handler::TCPSocket, "tcpSocket", kOmitEmpty)};
  }
};

struct Probe {
  // Inlined, so the action's key stands among the probe's own, as httpGet beside periodSeconds,
  // with no handler key around it.
  k8s::Handler Handler;
  // In these plain numbers zero and absent are the same: a 0 read from JSON is dropped on writing,
  // and the API server applies its own default.
  int32_t InitialDelaySeconds = 0;
  int32_t TimeoutSeconds = 0;
  int32_t PeriodSeconds = 0;
  int32_t SuccessThreshold = 0;
  int32_t FailureThreshold = 0;
  // Optional, so an explicit 0 is kept apart from an absent value, for which the pod's own grace
  // period applies.
  std::optional<int64_t> TerminationGracePeriodSeconds;

  static constexpr auto JsonFields() {
    return std::tuple{Inline(&Probe::Handler),
                      Field(&Probe::InitialDelaySeconds, "initialDelaySeconds", kOmitEmpty),
                      Field(&Probe::TimeoutSeconds, "timeoutSeconds", kOmitEmpty),
                      Field(&Probe::PeriodSeconds, "periodSeconds", kOmitEmpty),
                      Field(&Probe::SuccessThreshold, "successThreshold", kOmitEmpty),
                      Field(&Probe::FailureThreshold, "failureThreshold", kOmitEmpty),
                      Field(&Probe::TerminationGracePeriodSeconds, "terminationGracePeriodSeconds", kOmitEmpty)};
  }
};

// Each hook keeps its Handler under a key of its own; inlined as in Probe, the two would claim the
// same keys.
struct Lifecycle {
  std::optional<Handler> PostStart;
  std::optional<Handler> PreStop;

  static constexpr auto JsonFields() {
    return std::tuple{Field(&Lifecycle::PostStart, "postStart", kOmitEmpty),
                      Field(&Lifecycle::PreStop, "preStop", kOmitEmpty)};
  }
};

struct Capabilities {
  std::optional<std::vector<std::string>> Add;
  std::optional<std::vector<std::string>> Drop;

  static constexpr auto JsonFields() {
    return std::tuple{Field(&Capabilities::Add, "add", kOmitEmpty), Field(&Capabilities::Drop, "drop", kOmitEmpty)};
  }
};

struct SELinuxOptions {
  std::string User;
  std::string Role;
  std::string Type;
  std::string Level;

  static constexpr auto JsonFields() {
    return std::tuple{Field(&SELinuxOptions::User, "user", kOmitEmpty),
                      Field(&SELinuxOptions::Role, "role", kOmitEmpty),
                      Field(&SELinuxOptions::Type, "type", kOmitEmpty),
                      Field(&SELinuxOptions::Level, "level", kOmitEmpty)};
  }
};

// These strings are optional, unlike those of SELinuxOptions, so the record can tell an empty one
// from an absent one.
struct WindowsSecurityContextOptions {
  std::optional<std::string> GMSACredentialSpecName;
  std::optional<std::string> GMSACredentialSpec;
  std::optional<std::string> RunAsUserName;

  static constexpr auto JsonFields() {
    using W = WindowsSecurityContextOptions;
    return std::tuple{Field(&W::GMSACredentialSpecName, "gmsaCredentialSpecName", kOmitEmpty),
                      Field(&W::GMSACredentialSpec, "gmsaCredentialSpec", kOmitEmpty),
                      Field(&W::RunAsUserName, "runAsUserName", kOmitEmpty)};
  }
};

struct SeccompProfile {
  std::string Type;
  // Kubernetes accepts this only with the type Localhost.
  std::optional<std::string> LocalhostProfile;

  static constexpr auto JsonFields() {
    return std::tuple{Field(&SeccompProfile::Type, "type"),
                      Field(&SeccompProfile::LocalhostProfile, "localhostProfile", kOmitEmpty)};
  }
};

// Every member is optional because absent has a meaning of its own: the setting is then left to
// the pod, the image or the cluster. Types whose name a member reuses need the k8s:: qualifier.
struct SecurityContext {
  std::optional<k8s::Capabilities> Capabilities;
  std::optional<bool> Privileged;
  std::optional<k8s::SELinuxOptions> SELinuxOptions;
  std::optional<WindowsSecurityContextOptions> WindowsOptions;
  // 0 is root, so it must not be confused with absent, which leaves the user to the pod or the
  // image.
  std::optional<int64_t> RunAsUser;
  std::optional<int64_t> RunAsGroup;
  std::optional<bool> RunAsNonRoot;
  std::optional<bool> ReadOnlyRootFilesystem;
  std::optional<bool> AllowPrivilegeEscalation;
  std::optional<std::string> ProcMount;
  std::optional<k8s::SeccompProfile> SeccompProfile;

  static constexpr auto JsonFields() {
    using S = SecurityContext;
    return std::tuple{Field(&S::Capabilities, "capabilities", kOmitEmpty),
                      Field(&S::Privileged, "privileged", kOmitEmpty),
                      Field(&S::SELinuxOptions, "seLinuxOptions", kOmitEmpty),
                      Field(&S::WindowsOptions, "windowsOptions", kOmitEmpty),
                      Field(&S::RunAsUser, "runAsUser", kOmitEmpty),
                      Field(&S::RunAsGroup, "runAsGroup", kOmitEmpty),
                      Field(&S::RunAsNonRoot, "runAsNonRoot", kOmitEmpty),
                      Field(&S::ReadOnlyRootFilesystem, "readOnlyRootFilesystem", kOmitEmpty),
                      Field(&S::AllowPrivilegeEscalation, "allowPrivilegeEscalation", kOmitEmpty),
                      Field(&S::ProcMount, "procMount", kOmitEmpty),
                      Field(&S::SeccompProfile, "seccompProfile", kOmitEmpty)};
  }
};

// A container of a pod. An empty one is written {"name":"","resources":{}}.
struct Container {
  std::string Name;
  std::string Image;
  // When Command is absent the image's entrypoint runs, and Args then replaces the image's default
  // arguments.
  std::optional<std::vector<std::string>> Command;
  std::optional<std::vector<std::string>> Args;
  std::string WorkingDir;
  std::optional<std::vector<ContainerPort>> Ports;
  std::optional<std::vector<EnvFromSource>> EnvFrom;
  // Order matters: a value may refer to an earlier variable as $(NAME), and the last of two
  // entries with one name wins.
  std::optional<std::vector<EnvVar>> Env;
  // A plain record rather than an optional. kOmitEmpty does not drop it, which is why an empty
  // container still has its resources key.
  ResourceRequirements Resources;
  std::optional<std::vector<VolumeMount>> VolumeMounts;
  std::optional<std::vector<VolumeDevice>> VolumeDevices;
  std::optional<Probe> LivenessProbe;
  std::optional<Probe> ReadinessProbe;
  std::optional<Probe> StartupProbe;
  std::optional<k8s::Lifecycle> Lifecycle;
  std::string TerminationMessagePath;
  std::string TerminationMessagePolicy;
  std::string ImagePullPolicy;
  std::optional<k8s::SecurityContext> SecurityContext;
  bool Stdin = false;
  bool StdinOnce = false;
  bool TTY = false;

  static constexpr auto JsonFields() {
    using C = Container;
    return std::tuple{Field(&C::Name, "name"),
                      Field(&C::Image, "image", kOmitEmpty),
                      Field(&C::Command, "command", kOmitEmpty),
                      Field(&C::Args, "args", kOmitEmpty),
                      Field(&C::WorkingDir, "workingDir", kOmitEmpty),
                      Field(&C::Ports, "ports", kOmitEmpty),
                      Field(&C::EnvFrom, "envFrom", kOmitEmpty),
                      Field(&C::Env, "env", kOmitEmpty),
                      Field(&C::Resources, "resources", kOmitEmpty),
                      Field(&C::VolumeMounts, "volumeMounts", kOmitEmpty),
                      Field(&C::VolumeDevices, "volumeDevices", kOmitEmpty),
                      Field(&C::LivenessProbe, "livenessProbe", kOmitEmpty),
                      Field(&C::ReadinessProbe, "readinessProbe", kOmitEmpty),
                      Field(&C::StartupProbe, "startupProbe", kOmitEmpty),
                      Field(&C::Lifecycle, "lifecycle", kOmitEmpty),
                      Field(&C::TerminationMessagePath, "terminationMessagePath", kOmitEmpty),
                      Field(&C::TerminationMessagePolicy, "terminationMessagePolicy", kOmitEmpty),
                      Field(&C::ImagePullPolicy, "imagePullPolicy", kOmitEmpty),
                      Field(&C::SecurityContext, "securityContext", kOmitEmpty),
                      Field(&C::Stdin, "stdin", kOmitEmpty),
                      Field(&C::StdinOnce, "stdinOnce", kOmitEmpty),
                      Field(&C::TTY, "tty", kOmitEmpty)};
  }
};

}  // namespace vantrell::k8s

namespace vantrell::support {

// Quantity: written as its canonical text; read from a string or a bare number (its text,
// white space around it trimmed) or null (zero), anything else an error.
template <>
struct JsonCodec<k8s::Quantity> {
  // The text is always quoted, so a quantity read from the bare number 0.5 is written as "500m".
  static void Encode(std::string& out, const k8s::Quantity& q);
  // A number is parsed from its own digits, a string from the raw text between its quotes. A text
  // this thread read lately is copied from a small memo instead of being parsed again. When
  // parsing fails, out keeps its old value.
  static bool Decode(JsonValue& v, k8s::Quantity& out, JsonDecodeState& st);
};

template <>
struct JsonCodec<k8s::IntOrString> {
  static void Encode(std::string& out, const k8s::IntOrString& v);
  // The record is reset before the value is read, so null gives the number 0 and nothing of an
  // earlier value remains. A string stays a string even when it holds digits: "80" is written back
  // with its quotes.
  static bool Decode(JsonValue& v, k8s::IntOrString& out, JsonDecodeState& st);
};

}  // namespace vantrell::support

// The JSON encoders and decoders of these records are compiled once, in k8s/core_json*.cpp
// (the container's parts apart from it, so that no one file compiles them all).
VANTRELL_JSON_EXTERN(vantrell::k8s::Container);
// These lines must stay below the JsonCodec specializations above, since C++ wants a
// specialization declared before anything that would instantiate the general template.
VANTRELL_JSON_EXTERN(vantrell::k8s::ResourceRequirements);
VANTRELL_JSON_EXTERN(vantrell::k8s::Probe);
VANTRELL_JSON_EXTERN(vantrell::k8s::Lifecycle);
// This record and EnvFromSource have their matching VANTRELL_JSON_INSTANTIATE lines in
// k8s/core_json_env.cpp; a record added here needs one such line too.
VANTRELL_JSON_EXTERN(vantrell::k8s::EnvVar);
VANTRELL_JSON_EXTERN(vantrell::k8s::EnvFromSource);
VANTRELL_JSON_EXTERN(vantrell::k8s::SecurityContext);
