// The registry of kinds: which record type is which kind of which group version, and back.
// One registry serves the whole process; clients of custom resources fill it with their kinds.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>

#include "k8s/config.h"

namespace vantrell::k8s {

struct GroupVersionKind {
  std::string Group;
  std::string Version;
  std::string Kind;

  GroupVersion GroupVersionValue() const { return {Group, Version}; }
  auto operator<=>(const GroupVersionKind&) const = default;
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

  // The group version and kind of a registered type, or nullopt.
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
  std::map<GroupVersionKind, std::type_index> types_;
  std::map<std::type_index, GroupVersionKind> kinds_;
};

// The process's one registry.
Scheme& ProcessScheme();

}  // namespace vantrell::k8s
