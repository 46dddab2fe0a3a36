#include "vantrell/vantrell.h"

namespace vantrell::task {

// The cluster steps are added with the Kubernetes client layer.
int Run(const std::string&, const std::string&) { return 0; }

}  // namespace vantrell::task
