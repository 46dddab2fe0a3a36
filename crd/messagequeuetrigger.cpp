#include "crd/messagequeuetrigger.h"

namespace vantrell::crd {

// The one instantiation of the MessageQueueTrigger client, compiled here rather than in every user.
template class ResourceClient<v1::MessageQueueTrigger, v1::MessageQueueTriggerList, kMessageQueueTriggerNames>;

}  // namespace vantrell::crd
