// The typed client of TimeTrigger objects ("timetriggers" on the wire).
#pragma once

#include "crd/typed_client.h"
#include "pkg/apis/v1/types.h"

namespace vantrell::crd {

inline constexpr ResourceNames kTimeTriggerNames{"TimeTrigger", "TimeTriggerList", "timetriggers"};

// Create, Delete, Get, List, Update and Watch of TimeTrigger objects in one namespace.
using TimeTriggerInterface = ResourceInterface<v1::TimeTrigger, v1::TimeTriggerList>;

// The implementation of TimeTriggerInterface; KorvaneClient::TimeTriggers hands it out.
using timeTriggerClient = ResourceClient<v1::TimeTrigger, v1::TimeTriggerList, kTimeTriggerNames>;
extern template class ResourceClient<v1::TimeTrigger, v1::TimeTriggerList, kTimeTriggerNames>;

}  // namespace vantrell::crd
