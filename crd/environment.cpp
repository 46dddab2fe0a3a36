#include "crd/environment.h"

namespace vantrell::crd {

// The one instantiation of the Environment client, compiled here rather than in every user.
template class ResourceClient<v1::Environment, v1::EnvironmentList, kEnvironmentNames>;

}  // namespace vantrell::crd
