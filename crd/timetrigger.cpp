#include "crd/timetrigger.h"

namespace vantrell::crd {

// The one instantiation of the TimeTrigger client, compiled here rather than in every user.
template class ResourceClient<v1::TimeTrigger, v1::TimeTriggerList, kTimeTriggerNames>;

}  // namespace vantrell::crd
