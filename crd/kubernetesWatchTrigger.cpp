#include "crd/kubernetesWatchTrigger.h"

namespace vantrell::crd {

// The one instantiation of the KubernetesWatchTrigger client, compiled here rather than in every user.
template class ResourceClient<v1::KubernetesWatchTrigger, v1::KubernetesWatchTriggerList, kKubernetesWatchTriggerNames>;

}  // namespace vantrell::crd
