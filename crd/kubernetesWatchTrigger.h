// The typed client of KubernetesWatchTrigger objects ("kuberneteswatchtriggers" on the wire).
#pragma once

#include "crd/typed_client.h"
#include "pkg/apis/v1/types.h"

namespace vantrell::crd {

inline constexpr ResourceNames kKubernetesWatchTriggerNames{"KubernetesWatchTrigger", "KubernetesWatchTriggerList",
                                                            "kuberneteswatchtriggers"};

// Create, Delete, Get, List, Update and Watch of KubernetesWatchTrigger objects in one namespace.
using KubernetesWatchTriggerInterface = ResourceInterface<v1::KubernetesWatchTrigger, v1::KubernetesWatchTriggerList>;

// The implementation of KubernetesWatchTriggerInterface; KorvaneClient::KubernetesWatchTriggers hands it out.
using kubernetesWatchTriggerClient =
    ResourceClient<v1::KubernetesWatchTrigger, v1::KubernetesWatchTriggerList, kKubernetesWatchTriggerNames>;
extern template class ResourceClient<v1::KubernetesWatchTrigger, v1::KubernetesWatchTriggerList,
                                     kKubernetesWatchTriggerNames>;

}  // namespace vantrell::crd
