#!/usr/bin/env bash
# Configures build/asan as scripts/test.sh builds it: clang-19 with AddressSanitizer and
# UndefinedBehaviorSanitizer, the tests and the fuzz targets (tests/fuzz) in one build, compiled
# in unity batches (build type Sanitize: -O1 -g1), with Ninja for a new build. Further arguments
# go to cmake (a compiler launcher, -DVANTRELL_WERROR=ON); the build directory is
# $VANTRELL_ASAN_DIR when set. scripts/sanitizer-jobs.sh says how many jobs to build it with.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
dir="${VANTRELL_ASAN_DIR:-build/asan}"
# A build made with another compiler (GCC) is configured afresh: CMake cannot change the
# compiler of a configured build.
if [ -f "$dir/CMakeCache.txt" ] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++-19$' "$dir/CMakeCache.txt"; then
  rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
fi
generator=()
if [ ! -f "$dir/CMakeCache.txt" ] && command -v ninja >/dev/null; then generator=(-G Ninja); fi
cmake -S . -B "$dir" "${generator[@]}" "$@" -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 \
  -DCMAKE_BUILD_TYPE=Sanitize -DVANTRELL_SANITIZE=ON -DVANTRELL_FUZZ=ON -DVANTRELL_BUILD_BENCH=OFF \
  -DVANTRELL_UNITY=ON
