// What generic Kubernetes client code needs from an API object: a view of its kind and API
// version, views of its object or list metadata, and a deep copy as a generic object.
//
// Kinds and lists stay plain aggregates (designated initialisers work) by deriving from the
// empty, non-virtual ApiObject<T>, which gives them GetObjectKind, GetObjectMeta or
// GetListMeta, DeepCopyObject, DeepCopy and DeepCopyInto. Code that holds objects of unknown
// kind uses the abstract Object, which DeepCopyObject returns.
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "k8s/meta.h"
#include "support/deepcopy.h"

namespace vantrell::k8s {

struct GroupVersionKind {
  std::string Group;
  std::string Version;
  std::string Kind;
};

// View of an object's TypeMeta; what is set through it changes the object.
class ObjectKind {
 public:
  explicit ObjectKind(k8s::TypeMeta& type_meta) : type_meta_(&type_meta) {}

  // Kind is TypeMeta.Kind. Group and version come from APIVersion: "" and "/" give both empty;
  // a text without "/" is the version alone; "group/version" is split at its one "/"; a text
  // with two or more "/" cannot be read and gives both empty.
  k8s::GroupVersionKind GroupVersionKind() const;

  // APIVersion becomes "group/version", or the version alone when the group is empty (so
  // empty when both are); Kind becomes the kind.
  void SetGroupVersionKind(const k8s::GroupVersionKind& gvk);

 private:
  k8s::TypeMeta* type_meta_;
};

// View of an object's ObjectMeta with Kubernetes' accessors; setters change the object.
class ObjectMetaAccessor {
 public:
  explicit ObjectMetaAccessor(ObjectMeta& meta) : m_(&meta) {}

  const std::string& GetName() const { return m_->Name; }
  void SetName(std::string v) { m_->Name = std::move(v); }
  const std::string& GetGenerateName() const { return m_->GenerateName; }
  void SetGenerateName(std::string v) { m_->GenerateName = std::move(v); }
  const std::string& GetNamespace() const { return m_->Namespace; }
  void SetNamespace(std::string v) { m_->Namespace = std::move(v); }
  const std::string& GetSelfLink() const { return m_->SelfLink; }
  void SetSelfLink(std::string v) { m_->SelfLink = std::move(v); }
  const std::string& GetUID() const { return m_->UID; }
  void SetUID(std::string v) { m_->UID = std::move(v); }
  const std::string& GetResourceVersion() const { return m_->ResourceVersion; }
  void SetResourceVersion(std::string v) { m_->ResourceVersion = std::move(v); }
  int64_t GetGeneration() const { return m_->Generation; }
  void SetGeneration(int64_t v) { m_->Generation = v; }
  const Time& GetCreationTimestamp() const { return m_->CreationTimestamp; }
  void SetCreationTimestamp(Time v) { m_->CreationTimestamp = std::move(v); }
  const std::optional<Time>& GetDeletionTimestamp() const { return m_->DeletionTimestamp; }
  void SetDeletionTimestamp(std::optional<Time> v) { m_->DeletionTimestamp = std::move(v); }
  std::optional<int64_t> GetDeletionGracePeriodSeconds() const { return m_->DeletionGracePeriodSeconds; }
  void SetDeletionGracePeriodSeconds(std::optional<int64_t> v) { m_->DeletionGracePeriodSeconds = v; }
  const std::optional<std::map<std::string, std::string>>& GetLabels() const { return m_->Labels; }
  void SetLabels(std::optional<std::map<std::string, std::string>> v) { m_->Labels = std::move(v); }
  const std::optional<std::map<std::string, std::string>>& GetAnnotations() const { return m_->Annotations; }
  void SetAnnotations(std::optional<std::map<std::string, std::string>> v) { m_->Annotations = std::move(v); }
  const std::optional<std::vector<OwnerReference>>& GetOwnerReferences() const { return m_->OwnerReferences; }
  void SetOwnerReferences(std::optional<std::vector<OwnerReference>> v) { m_->OwnerReferences = std::move(v); }
  const std::optional<std::vector<std::string>>& GetFinalizers() const { return m_->Finalizers; }
  void SetFinalizers(std::optional<std::vector<std::string>> v) { m_->Finalizers = std::move(v); }
  const std::string& GetClusterName() const { return m_->ClusterName; }
  void SetClusterName(std::string v) { m_->ClusterName = std::move(v); }
  const std::optional<std::vector<ManagedFieldsEntry>>& GetManagedFields() const { return m_->ManagedFields; }
  void SetManagedFields(std::optional<std::vector<ManagedFieldsEntry>> v) { m_->ManagedFields = std::move(v); }

 private:
  ObjectMeta* m_;
};

// View of a list's ListMeta with Kubernetes' accessors; setters change the list.
class ListMetaAccessor {
 public:
  explicit ListMetaAccessor(ListMeta& meta) : m_(&meta) {}

  const std::string& GetResourceVersion() const { return m_->ResourceVersion; }
  void SetResourceVersion(std::string v) { m_->ResourceVersion = std::move(v); }
  const std::string& GetSelfLink() const { return m_->SelfLink; }
  void SetSelfLink(std::string v) { m_->SelfLink = std::move(v); }
  const std::string& GetContinue() const { return m_->Continue; }
  void SetContinue(std::string v) { m_->Continue = std::move(v); }
  std::optional<int64_t> GetRemainingItemCount() const { return m_->RemainingItemCount; }
  void SetRemainingItemCount(std::optional<int64_t> v) { m_->RemainingItemCount = v; }

 private:
  ListMeta* m_;
};

template <class T>
class ObjectOf;

// A generic API object: any kind or list, behind one interface.
class Object {
 public:
  virtual ~Object() = default;

  // The view of the object's TypeMeta.
  virtual ObjectKind GetObjectKind() = 0;

  // A deep copy of the object, as a generic object.
  virtual std::unique_ptr<Object> DeepCopyObject() const = 0;

  // The record inside when it is a T, else null.
  template <class T>
  T* As() {
    auto* p = dynamic_cast<ObjectOf<T>*>(this);
    return p ? &p->value : nullptr;
  }
  template <class T>
  const T* As() const {
    auto* p = dynamic_cast<const ObjectOf<T>*>(this);
    return p ? &p->value : nullptr;
  }
};

// A kind or list record owned by a generic object.
template <class T>
class ObjectOf final : public Object {
 public:
  explicit ObjectOf(T v) : value(std::move(v)) {}

  ObjectKind GetObjectKind() override { return ObjectKind(value.TypeMeta); }
  std::unique_ptr<Object> DeepCopyObject() const override { return std::make_unique<ObjectOf<T>>(value); }

  T value;
};

// Base of every kind and list record T (which has a member TypeMeta and a member Metadata of
// type ObjectMeta for kinds or ListMeta for lists). Empty and non-virtual: T stays an aggregate.
template <class T>
struct ApiObject {
  ObjectKind GetObjectKind() { return ObjectKind(self().TypeMeta); }

  ObjectMetaAccessor GetObjectMeta()
    requires std::same_as<decltype(T::Metadata), ObjectMeta>
  {
    return ObjectMetaAccessor(self().Metadata);
  }

  ListMetaAccessor GetListMeta()
    requires std::same_as<decltype(T::Metadata), ListMeta>
  {
    return ListMetaAccessor(self().Metadata);
  }

  std::unique_ptr<Object> DeepCopyObject() const { return std::make_unique<ObjectOf<T>>(self()); }
  T DeepCopy() const { return support::DeepCopy(self()); }
  void DeepCopyInto(T& out) const { support::DeepCopyInto(self(), out); }

 private:
  T& self() { return static_cast<T&>(*this); }
  const T& self() const { return static_cast<const T&>(*this); }
};

// The list record of kind Item, as every list answer is: kind and apiVersion, the list's
// metadata, and the items (absent, written null, when the answer had none). The metadata is a
// record, which is always written, so its table entry needs no omitempty.
template <class Item>
struct ObjectList : ApiObject<ObjectList<Item>> {
  k8s::TypeMeta TypeMeta;
  ListMeta Metadata;
  std::optional<std::vector<Item>> Items;

  static constexpr auto JsonFields() {
    using L = ObjectList;
    return std::tuple{support::Inline(&L::TypeMeta), support::Field(&L::Metadata, "metadata"),
                      support::Field(&L::Items, "items")};
  }
};

}  // namespace vantrell::k8s

// A large list's items may be read on several threads (support/json/fields.h).
template <class Item>
inline constexpr bool vantrell::support::detail::kJsonItemsList<vantrell::k8s::ObjectList<Item>> = true;

namespace vantrell::k8s {

// DeepCopyObject of an absent object is an absent generic object.
template <class T>
std::unique_ptr<Object> DeepCopyObject(const T* in) {
  return in ? in->DeepCopyObject() : nullptr;
}

}  // namespace vantrell::k8s
