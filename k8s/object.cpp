/*
 * Converts between the single APIVersion string and a separate group and version, working directly
 * on the TypeMeta the view points to.
 */
#include "k8s/object.h"

#include <algorithm>

namespace vantrell::k8s {

GroupVersionKind ObjectKind::GroupVersionKind() const {
  // The k8s:: qualifier is required: inside this class the plain name finds the method, not the
  // struct.
  k8s::GroupVersionKind gvk;
  gvk.Kind = type_meta_->Kind;
  const std::string& av = type_meta_->APIVersion;
  if (av.empty() || av == "/") return gvk;
  switch (std::count(av.begin(), av.end(), '/')) {
    case 0: gvk.Version = av; break;
    case 1: {
      const size_t slash = av.find('/');
      gvk.Group = av.substr(0, slash);
      gvk.Version = av.substr(slash + 1);
      break;
    }
    default: break;  // not a group version: both stay empty
  }
  return gvk;
}

void ObjectKind::SetGroupVersionKind(const k8s::GroupVersionKind& gvk) {
  type_meta_->APIVersion = gvk.Group.empty() ? gvk.Version : gvk.Group + "/" + gvk.Version;
  type_meta_->Kind = gvk.Kind;
}

}  // namespace vantrell::k8s
