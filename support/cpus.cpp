/*
 * Counts the CPUs in the affinity mask, falling back to the hardware count, then to 1 if that is
 * unknown.
 */
#include "support/cpus.h"

#include <sched.h>

#include <thread>

namespace vantrell::support {

unsigned CpusAllowed() {
  cpu_set_t set;
  CPU_ZERO(&set);
  int cpus = 0;
  if (sched_getaffinity(0, sizeof set, &set) == 0) cpus = CPU_COUNT(&set);
  if (cpus <= 0) cpus = static_cast<int>(std::thread::hardware_concurrency());
  return cpus > 0 ? static_cast<unsigned>(cpus) : 1;
}

}  // namespace vantrell::support
