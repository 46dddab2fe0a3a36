// The typed client of MessageQueueTrigger objects ("messagequeuetriggers" on the wire).
#pragma once

#include "crd/typed_client.h"
#include "pkg/apis/v1/types.h"

namespace vantrell::crd {

inline constexpr ResourceNames kMessageQueueTriggerNames{"MessageQueueTrigger", "MessageQueueTriggerList",
                                                         "messagequeuetriggers"};

// Create, Delete, Get, List, Update and Watch of MessageQueueTrigger objects in one namespace.
using MessageQueueTriggerInterface = ResourceInterface<v1::MessageQueueTrigger, v1::MessageQueueTriggerList>;

// The implementation of MessageQueueTriggerInterface; KorvaneClient::MessageQueueTriggers hands it out.
using messageQueueTriggerClient =
    ResourceClient<v1::MessageQueueTrigger, v1::MessageQueueTriggerList, kMessageQueueTriggerNames>;
extern template class ResourceClient<v1::MessageQueueTrigger, v1::MessageQueueTriggerList, kMessageQueueTriggerNames>;

}  // namespace vantrell::crd
