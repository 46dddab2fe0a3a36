#!/usr/bin/env bash
# Configures build/tsan as scripts/test.sh builds it: clang-19 with ThreadSanitizer (build type
# Sanitize: -O1 -g1), in unity batches, with Ninja for a new build. scripts/test.sh builds and runs
# only the tests of the project's own threads there (its tsan_targets and tsan_tests). Further arguments go
# to cmake; the build directory is $VANTRELL_TSAN_DIR when set.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
dir="${VANTRELL_TSAN_DIR:-build/tsan}"
generator=()
if [ ! -f "$dir/CMakeCache.txt" ] && command -v ninja >/dev/null; then generator=(-G Ninja); fi
cmake -S . -B "$dir" "${generator[@]}" "$@" -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 \
  -DCMAKE_BUILD_TYPE=Sanitize -DVANTRELL_TSAN=ON -DVANTRELL_SANITIZE=OFF -DVANTRELL_FUZZ=OFF \
  -DVANTRELL_BUILD_BENCH=OFF -DVANTRELL_UNITY=ON
