/*
 * Keeps two maps under one mutex, kind to type and type to kind; lookups return copies, so no
 * result refers into the maps once the lock is released.
 */
#include "k8s/scheme.h"

namespace vantrell::k8s {

bool Scheme::AddKnownType(const GroupVersion& gv, const std::string& kind, std::type_index type) {
  std::lock_guard lock(mu_);
  const GroupVersionKind gvk{gv.Group, gv.Version, kind};
  if (auto it = types_.find(gvk); it != types_.end()) return it->second == type;
  types_.emplace(gvk, type);
  // A type keeps the first kind it was registered under as its own.
  kinds_.emplace(type, gvk);
  return true;
}

std::optional<GroupVersionKind> Scheme::KindFor(std::type_index type) const {
  std::lock_guard lock(mu_);
  auto it = kinds_.find(type);
  if (it == kinds_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::type_index> Scheme::TypeFor(const GroupVersionKind& gvk) const {
  std::lock_guard lock(mu_);
  auto it = types_.find(gvk);
  if (it == types_.end()) return std::nullopt;
  return it->second;
}

size_t Scheme::Size() const {
  std::lock_guard lock(mu_);
  // Counts kinds, not types: one type bound to two kinds adds 2 here but a single entry to kinds_.
  return types_.size();
}

Scheme& ProcessScheme() {
  // Constructed on the first call, so static initializers elsewhere can already register kinds
  // through it.
  static Scheme scheme;
  return scheme;
}

}  // namespace vantrell::k8s
