#include "crd/httptrigger.h"

namespace vantrell::crd {

// The one instantiation of the HTTPTrigger client, compiled here rather than in every user.
template class ResourceClient<v1::HTTPTrigger, v1::HTTPTriggerList, kHTTPTriggerNames>;

}  // namespace vantrell::crd
