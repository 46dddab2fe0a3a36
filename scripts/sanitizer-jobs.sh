#!/usr/bin/env bash
# Prints how many compile and link jobs a sanitizer build (clang, scripts/configure-asan.sh or
# scripts/configure-tsan.sh) may run at once: one per 1 GB of the memory available now (the
# largest such compile takes about 0.7 GB), at least 1 and at most the CPUs. scripts/test.sh and
# scripts/fuzz.sh build with it; a build by hand picks its own -j.
set -euo pipefail
cpus="$(nproc)"
available_kb="$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo)"
jobs=$(( available_kb / (1024 * 1024) ))
if [ "$jobs" -lt 1 ]; then jobs=1; fi
if [ "$jobs" -gt "$cpus" ]; then jobs="$cpus"; fi
echo "$jobs"
