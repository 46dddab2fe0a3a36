// How many CPUs this process may run on.
#pragma once

namespace vantrell::support {

// The CPUs of this process's affinity mask (a container's cpuset), not of the machine; at least 1.
unsigned CpusAllowed();

}  // namespace vantrell::support
