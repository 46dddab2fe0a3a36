// The registry of kinds: which record type is which kind of which group version, and back.
// One registry serves the whole process; clients of custom resources fill it with their kinds.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <typeindex>

#include "k8s/config.h"
#include "k8s/object.h"

namespace vantrell::k8s {

// Orders kinds for the registry's map.
struct GroupVersionKindLess {
  bool operator()(const GroupVersionKind& a, const GroupVersionKind& b) const {
    return std::tie(a.Group, a.Version, a.Kind) < std::tie(b.Group, b.Version, b.Kind);
  }
};

class Scheme {
 public:
  // Binds `type` to `kind` in `gv`. Binding a pair that is already bound changes nothing and
  // returns true; a kind bound to another type keeps its first type and the call returns false.
  bool AddKnownType(const GroupVersion& gv, const std::string& kind, std::type_index type);

  template <class T>
  bool AddKnownType(const GroupVersion& gv, const std::string& kind) {
    return AddKnownType(gv, kind, std::type_index(typeid(T)));
  }

  // The group version and kind of a registered type (the first it was bound to), or nullopt.
  std::optional<GroupVersionKind> KindFor(std::type_index type) const;
  template <class T>
  std::optional<GroupVersionKind> KindFor() const {
    return KindFor(std::type_index(typeid(T)));
  }

  // The type registered for a kind, or nullopt.
  std::optional<std::type_index> TypeFor(const GroupVersionKind& gvk) const;

  // The number of registered kinds.
  size_t Size() const;

 private:
  mutable std::mutex mu_;
  std::map<GroupVersionKind, std::type_index, GroupVersionKindLess> types_;
  std::map<std::type_index, GroupVersionKind> kinds_;
};

// The process's one registry.
Scheme& ProcessScheme();

}  // namespace vantrell::k8s
