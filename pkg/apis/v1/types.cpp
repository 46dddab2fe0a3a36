#include "pkg/apis/v1/types.h"

namespace vantrell::v1 {

// Every record has a JSON table and copies deeply by value; these checks keep it so.
static_assert(support::JsonRecord<Function> && support::JsonRecord<CanaryConfigList>);
static_assert(std::is_aggregate_v<Function> && std::is_aggregate_v<FunctionSpec>);

}  // namespace vantrell::v1
