#include "crd/canaryConfig.h"

namespace vantrell::crd {

// The one instantiation of the CanaryConfig client, compiled here rather than in every user.
template class ResourceClient<v1::CanaryConfig, v1::CanaryConfigList, kCanaryConfigNames>;

}  // namespace vantrell::crd
