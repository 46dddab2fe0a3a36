#include "crd/function.h"

#include "support/json/keep.h"

namespace vantrell::crd {

// The one instantiation of the Function client, compiled here rather than in every user.
template class ResourceClient<v1::Function, v1::FunctionList, kFunctionNames>;

}  // namespace vantrell::crd
