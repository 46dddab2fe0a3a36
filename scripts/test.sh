#!/usr/bin/env bash
# The test command: installs what is missing, builds a release build (build/release) and an
# AddressSanitizer + UndefinedBehaviorSanitizer build (build/asan, clang, with the fuzz targets),
# runs every test of both with CTest, and gives the fuzz targets a short run (scripts/fuzz.sh
# --smoke). Exits non-zero when a build fails, a test fails, a sanitizer reports or a fuzz target
# finds a fault. Both builds compile in unity batches (VANTRELL_UNITY).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/install-deps.sh

jobs="$(nproc)"

# Any sanitizer report ends the process abnormally, which fails its test.
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1"

echo "== release build" >&2
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DVANTRELL_SANITIZE=OFF -DVANTRELL_BUILD_BENCH=ON \
  -DVANTRELL_UNITY=ON
cmake --build build/release -j"$jobs"

# The largest sanitizer compile (clang) takes about 0.7 GB: the sanitizer build runs at most one
# job per 1 GB of available memory (under Ninja, which a fresh tree uses, CMake's job pools
# bound the compiles and links the same way).
available_kb="$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo)"
asan_jobs=$(( available_kb / (1024 * 1024) ))
if [ "$asan_jobs" -lt 1 ]; then asan_jobs=1; fi
if [ "$asan_jobs" -gt "$jobs" ]; then asan_jobs="$jobs"; fi

echo "== sanitizer build" >&2
bash scripts/configure-asan.sh
cmake --build build/asan -j"$asan_jobs"

status=0
echo "== release tests" >&2
ctest --test-dir build/release --output-on-failure -j"$jobs" || status=1
echo "== sanitizer tests" >&2
ctest --test-dir build/asan --output-on-failure -j"$jobs" || status=1

# The fuzz targets (tests/fuzz, built in build/asan above): every regression input once, then a
# few seconds of fuzzing per target on the checked-in seeds, about a minute in all.
echo "== fuzz smoke" >&2
FUZZ_JOBS="$jobs" bash scripts/fuzz.sh --smoke || status=1

bash scripts/image-test.sh || status=1  # the images built and run as the hook's Job (podman)

if [ "$status" -ne 0 ]; then
  echo "FAILED: see the test output above" >&2
else
  echo "all tests passed in both builds" >&2
fi
exit "$status"
