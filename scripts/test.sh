#!/usr/bin/env bash
# The test command: installs what is missing, builds a release build (build/release) and an
# AddressSanitizer + UndefinedBehaviorSanitizer build (build/asan, clang, with the fuzz targets),
# runs every test of both with CTest, builds and runs the tests of the project's own threads under
# ThreadSanitizer (build/tsan), and gives the fuzz targets a short run (scripts/fuzz.sh --smoke).
# Exits non-zero when a build warns or fails, a test fails, a sanitizer reports or a fuzz target
# finds a fault or a source is not formatted as .clang-format says. Every build compiles in unity batches (VANTRELL_UNITY).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/install-deps.sh

jobs="$(nproc)"

# Any sanitizer report ends the process abnormally, which fails its test. Reports are symbolised
# by clang-19's own symbolizer.
symbolizer="external_symbolizer_path=/usr/lib/llvm-19/bin/llvm-symbolizer"
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:$symbolizer"
export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1:$symbolizer"
# No suppressions: libcurl, OpenSSL and the other libraries built without ThreadSanitizer
# synchronise through pthread calls, which it intercepts, and have reported nothing.
export TSAN_OPTIONS="halt_on_error=1:abort_on_error=1:second_deadlock_stack=1:$symbolizer"

echo "== release build" >&2
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DVANTRELL_SANITIZE=OFF -DVANTRELL_BUILD_BENCH=ON \
  -DVANTRELL_UNITY=ON -DVANTRELL_WERROR=ON
cmake --build build/release -j"$jobs"

echo "== sanitizer build" >&2
bash scripts/configure-asan.sh -DVANTRELL_WERROR=ON
cmake --build build/asan -j"$(bash scripts/sanitizer-jobs.sh)"

# Only the tests whose code runs threads of the project's own, and what they need: the ordered
# item reader, the streamed list's queue and item readers, the threaded list read and preflight's check pipeline (through
# its binary, on files and in live mode).
tsan_targets=(support_tests crd_tests model_tests preflight_tests)
tsan_tests='OrderedItems|ListStreamTest|ThreadedListRead|PreflightJobs|Live.SameOutputAndLookupsWithAnyJobs'
echo "== thread sanitizer build" >&2
bash scripts/configure-tsan.sh -DVANTRELL_WERROR=ON
cmake --build build/tsan -j"$(bash scripts/sanitizer-jobs.sh)" --target "${tsan_targets[@]}"

status=0
# Every tracked source as .clang-format lays it out (clang-format-19; --fix rewrites).
echo "== format check" >&2
bash scripts/check-format.sh || status=1
echo "== release tests" >&2
ctest --test-dir build/release --output-on-failure -j"$jobs" || status=1
echo "== sanitizer tests" >&2
ctest --test-dir build/asan --output-on-failure -j"$jobs" || status=1
echo "== thread sanitizer tests" >&2
ctest --test-dir build/tsan --output-on-failure -j"$jobs" --no-tests=error -R "$tsan_tests" || status=1

# The fuzz targets (tests/fuzz, built in build/asan above): every regression input once, then 15
# seconds of fuzzing per target from its seeds and learned inputs, the targets at once (one CPU
# each).
echo "== fuzz smoke" >&2
FUZZ_JOBS="$jobs" bash scripts/fuzz.sh --smoke || status=1

bash scripts/image-test.sh || status=1  # the images built and run as the hook's Job (podman)

if [ "$status" -ne 0 ]; then
  echo "FAILED: see the test output above" >&2
else
  echo "all tests passed in every build" >&2
fi
exit "$status"
