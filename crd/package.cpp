#include "crd/package.h"

namespace vantrell::crd {

// The one instantiation of the Package client, compiled here rather than in every user.
template class ResourceClient<v1::Package, v1::PackageList, kPackageNames>;

}  // namespace vantrell::crd
