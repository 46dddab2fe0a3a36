// Kubernetes' object, list and type metadata and the request and answer records of the API
// machinery (apimachinery meta/v1, 1.21), with their JSON forms. Member names are Kubernetes'
// Go field names; absent and present-but-empty lists and maps are kept apart.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "k8s/time.h"
#include "support/deepcopy.h"
#include "support/json/fields.h"

namespace vantrell::k8s {

using support::DeepCopy;
using support::DeepCopyInto;
using support::Field;
using support::Inline;
using support::kOmitEmpty;

// Managed-fields sets and other values that are carried without being interpreted.
using FieldsV1 = support::RawJson;

// Kind and API version of an object; embedded in every kind and list.
struct TypeMeta {
  std::string Kind;
  std::string APIVersion;

  static constexpr auto JsonFields() {
    return std::tuple{Field(&TypeMeta::Kind, "kind", kOmitEmpty),
                      Field(&TypeMeta::APIVersion, "apiVersion", kOmitEmpty)};
  }
};

struct OwnerReference {
  std::string APIVersion;
  std::string Kind;
  std::string Name;
  std::string UID;
  std::optional<bool> Controller;
  std::optional<bool> BlockOwnerDeletion;

  static constexpr auto JsonFields() {
    return std::tuple{Field(&OwnerReference::APIVersion, "apiVersion"),
                      Field(&OwnerReference::Kind, "kind"),
                      Field(&OwnerReference::Name, "name"),
                      Field(&OwnerReference::UID, "uid"),
                      Field(&OwnerReference::Controller, "controller", kOmitEmpty),
                      Field(&OwnerReference::BlockOwnerDeletion, "blockOwnerDeletion", kOmitEmpty)};
  }
};

struct ManagedFieldsEntry {
  std::string Manager;
  std::string Operation;
  std::string APIVersion;
  std::optional<k8s::Time> Time;
  std::string FieldsType;
  std::optional<k8s::FieldsV1> FieldsV1;
  std::string Subresource;  // written by 1.22 and later servers; kept so they round-trip

  static constexpr auto JsonFields() {
    return std::tuple{Field(&ManagedFieldsEntry::Manager, "manager", kOmitEmpty),
                      Field(&ManagedFieldsEntry::Operation, "operation", kOmitEmpty),
                      Field(&ManagedFieldsEntry::APIVersion, "apiVersion", kOmitEmpty),
                      Field(&ManagedFieldsEntry::Time, "time", kOmitEmpty),
                      Field(&ManagedFieldsEntry::FieldsType, "fieldsType", kOmitEmpty),
                      Field(&ManagedFieldsEntry::FieldsV1, "fieldsV1", kOmitEmpty),
                      Field(&ManagedFieldsEntry::Subresource, "subresource", kOmitEmpty)};
  }
};

// Standard object metadata. An empty one is written {"creationTimestamp":null}, as Kubernetes does.
struct ObjectMeta {
  std::string Name;
  std::string GenerateName;
  std::string Namespace;
  std::string SelfLink;
  std::string UID;
  std::string ResourceVersion;
  int64_t Generation = 0;
  Time CreationTimestamp;
  std::optional<Time> DeletionTimestamp;
  std::optional<int64_t> DeletionGracePeriodSeconds;
  std::optional<std::map<std::string, std::string>> Labels;
  std::optional<std::map<std::string, std::string>> Annotations;
  std::optional<std::vector<OwnerReference>> OwnerReferences;
  std::optional<std::vector<std::string>> Finalizers;
  std::string ClusterName;
  std::optional<std::vector<ManagedFieldsEntry>> ManagedFields;

  static constexpr auto JsonFields() {
    return std::tuple{Field(&ObjectMeta::Name, "name", kOmitEmpty),
                      Field(&ObjectMeta::GenerateName, "generateName", kOmitEmpty),
                      Field(&ObjectMeta::Namespace, "namespace", kOmitEmpty),
                      Field(&ObjectMeta::SelfLink, "selfLink", kOmitEmpty),
                      Field(&ObjectMeta::UID, "uid", kOmitEmpty),
                      Field(&ObjectMeta::ResourceVersion, "resourceVersion", kOmitEmpty),
                      Field(&ObjectMeta::Generation, "generation", kOmitEmpty),
                      Field(&ObjectMeta::CreationTimestamp, "creationTimestamp", kOmitEmpty),
                      Field(&ObjectMeta::DeletionTimestamp, "deletionTimestamp", kOmitEmpty),
                      Field(&ObjectMeta::DeletionGracePeriodSeconds, "deletionGracePeriodSeconds", kOmitEmpty),
                      Field(&ObjectMeta::Labels, "labels", kOmitEmpty),
                      Field(&ObjectMeta::Annotations, "annotations", kOmitEmpty),
                      Field(&ObjectMeta::OwnerReferences, "ownerReferences", kOmitEmpty),
                      Field(&ObjectMeta::Finalizers, "finalizers", kOmitEmpty),
                      Field(&ObjectMeta::ClusterName, "clusterName", kOmitEmpty),
                      Field(&ObjectMeta::ManagedFields, "managedFields", kOmitEmpty)};
  }
};

// Standard list metadata.
struct ListMeta {
  std::string SelfLink;
  std::string ResourceVersion;
  std::string Continue;
  std::optional<int64_t> RemainingItemCount;

  static constexpr auto JsonFields() {
    return std::tuple{Field(&ListMeta::SelfLink, "selfLink", kOmitEmpty),
                      Field(&ListMeta::ResourceVersion, "resourceVersion", kOmitEmpty),
                      Field(&ListMeta::Continue, "continue", kOmitEmpty),
                      Field(&ListMeta::RemainingItemCount, "remainingItemCount", kOmitEmpty)};
  }
};

// Options of a list or watch request; every non-empty member becomes a query parameter of
// its JSON name (the REST client does that).
struct ListOptions {
  k8s::TypeMeta TypeMeta;
  std::string LabelSelector;
  std::string FieldSelector;
  bool IncludeUninitialized = false;
  bool Watch = false;
  std::string ResourceVersion;
  std::optional<int64_t> TimeoutSeconds;
  int64_t Limit = 0;
  std::string Continue;

  static constexpr auto JsonFields() {
    return std::tuple{Inline(&ListOptions::TypeMeta),
                      Field(&ListOptions::LabelSelector, "labelSelector", kOmitEmpty),
                      Field(&ListOptions::FieldSelector, "fieldSelector", kOmitEmpty),
                      Field(&ListOptions::IncludeUninitialized, "includeUninitialized", kOmitEmpty),
                      Field(&ListOptions::Watch, "watch", kOmitEmpty),
                      Field(&ListOptions::ResourceVersion, "resourceVersion", kOmitEmpty),
                      Field(&ListOptions::TimeoutSeconds, "timeoutSeconds", kOmitEmpty),
                      Field(&ListOptions::Limit, "limit", kOmitEmpty),
                      Field(&ListOptions::Continue, "continue", kOmitEmpty)};
  }
};

struct GetOptions {
  k8s::TypeMeta TypeMeta;
  std::string ResourceVersion;

  static constexpr auto JsonFields() {
    return std::tuple{Inline(&GetOptions::TypeMeta),
                      Field(&GetOptions::ResourceVersion, "resourceVersion", kOmitEmpty)};
  }
};

// Conditions a delete must meet on the server.
struct Preconditions {
  std::optional<std::string> UID;
  std::optional<std::string> ResourceVersion;

  static constexpr auto JsonFields() {
    return std::tuple{Field(&Preconditions::UID, "uid", kOmitEmpty),
                      Field(&Preconditions::ResourceVersion, "resourceVersion", kOmitEmpty)};
  }
};

// Values of DeleteOptions.PropagationPolicy.
using DeletionPropagation = std::string;
inline constexpr std::string_view DeletePropagationOrphan = "Orphan";
inline constexpr std::string_view DeletePropagationBackground = "Background";
inline constexpr std::string_view DeletePropagationForeground = "Foreground";

struct DeleteOptions {
  k8s::TypeMeta TypeMeta;
  std::optional<int64_t> GracePeriodSeconds;
  std::optional<k8s::Preconditions> Preconditions;
  std::optional<bool> OrphanDependents;
  std::optional<DeletionPropagation> PropagationPolicy;
  std::optional<std::vector<std::string>> DryRun;

  static constexpr auto JsonFields() {
    return std::tuple{Inline(&DeleteOptions::TypeMeta),
                      Field(&DeleteOptions::GracePeriodSeconds, "gracePeriodSeconds", kOmitEmpty),
                      Field(&DeleteOptions::Preconditions, "preconditions", kOmitEmpty),
                      Field(&DeleteOptions::OrphanDependents, "orphanDependents", kOmitEmpty),
                      Field(&DeleteOptions::PropagationPolicy, "propagationPolicy", kOmitEmpty),
                      Field(&DeleteOptions::DryRun, "dryRun", kOmitEmpty)};
  }
};

// One cause of a failed request; the Go field Type is written under "reason".
struct StatusCause {
  std::string Type;
  std::string Message;
  std::string Field;

  static constexpr auto JsonFields() {
    return std::tuple{support::Field(&StatusCause::Type, "reason", kOmitEmpty),
                      support::Field(&StatusCause::Message, "message", kOmitEmpty),
                      support::Field(&StatusCause::Field, "field", kOmitEmpty)};
  }
};

struct StatusDetails {
  std::string Name;
  std::string Group;
  std::string Kind;  // servers put the plural resource name here, except for Invalid
  std::string UID;
  std::optional<std::vector<StatusCause>> Causes;
  int32_t RetryAfterSeconds = 0;

  static constexpr auto JsonFields() {
    return std::tuple{Field(&StatusDetails::Name, "name", kOmitEmpty),
                      Field(&StatusDetails::Group, "group", kOmitEmpty),
                      Field(&StatusDetails::Kind, "kind", kOmitEmpty),
                      Field(&StatusDetails::UID, "uid", kOmitEmpty),
                      Field(&StatusDetails::Causes, "causes", kOmitEmpty),
                      Field(&StatusDetails::RetryAfterSeconds, "retryAfterSeconds", kOmitEmpty)};
  }
};

// Values of Status.Status.
inline constexpr std::string_view StatusSuccess = "Success";
inline constexpr std::string_view StatusFailure = "Failure";

// Values of Status.Reason that the program classifies.
using StatusReason = std::string;
inline constexpr std::string_view StatusReasonNotFound = "NotFound";
inline constexpr std::string_view StatusReasonAlreadyExists = "AlreadyExists";
inline constexpr std::string_view StatusReasonConflict = "Conflict";
inline constexpr std::string_view StatusReasonInvalid = "Invalid";

// The body of every structured error answer of the API server.
struct Status {
  k8s::TypeMeta TypeMeta;
  ListMeta Metadata;
  std::string Status;
  std::string Message;
  StatusReason Reason;
  std::optional<StatusDetails> Details;
  int32_t Code = 0;

  static constexpr auto JsonFields() {
    using S = k8s::Status;
    return std::tuple{Inline(&S::TypeMeta),
                      Field(&S::Metadata, "metadata", kOmitEmpty),
                      Field(&S::Status, "status", kOmitEmpty),
                      Field(&S::Message, "message", kOmitEmpty),
                      Field(&S::Reason, "reason", kOmitEmpty),
                      Field(&S::Details, "details", kOmitEmpty),
                      Field(&S::Code, "code", kOmitEmpty)};
  }
};

// Values of WatchEvent.Type.
inline constexpr std::string_view WatchAdded = "ADDED";
inline constexpr std::string_view WatchModified = "MODIFIED";
inline constexpr std::string_view WatchDeleted = "DELETED";
inline constexpr std::string_view WatchBookmark = "BOOKMARK";
inline constexpr std::string_view WatchError = "ERROR";

// One event of a watch stream: its type and the object as its exact JSON text, decoded by the
// caller into the watched kind (or into a Status for an ERROR event).
struct WatchEvent {
  std::string Type;
  support::RawJson Object;

  static constexpr auto JsonFields() {
    return std::tuple{Field(&WatchEvent::Type, "type"), Field(&WatchEvent::Object, "object")};
  }
};

}  // namespace vantrell::k8s

namespace vantrell::support {

// Time: written as its RFC 3339 text in UTC with whole seconds, null when zero; read from null
// (the zero time) or an RFC 3339 string, anything else an error.
template <>
struct JsonCodec<k8s::Time> {
  static void Encode(std::string& out, const k8s::Time& t);
  static bool Decode(JsonValue& v, k8s::Time& out, JsonDecodeState& st);
};

}  // namespace vantrell::support

// The JSON encoders and decoders of these records are compiled once, in k8s/meta_json.cpp.
VANTRELL_JSON_EXTERN(vantrell::k8s::ObjectMeta);
VANTRELL_JSON_EXTERN(vantrell::k8s::ListMeta);
VANTRELL_JSON_EXTERN(vantrell::k8s::ListOptions);
VANTRELL_JSON_EXTERN(vantrell::k8s::DeleteOptions);
VANTRELL_JSON_EXTERN(vantrell::k8s::Status);
VANTRELL_JSON_EXTERN(vantrell::k8s::WatchEvent);
