#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz and runs them. They are built in the sanitizer build
# build/asan (clang-19, AddressSanitizer and UndefinedBehaviorSanitizer, as scripts/test.sh
# configures it: scripts/configure-asan.sh); when build/asan is a sanitizer build without them
# (configured with GCC), in build/fuzz, configured the same way without the tests.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]   run each target (all by default) for SECONDS (60)
#   scripts/fuzz.sh --smoke                 the test command's short run: every regression
#                                           input once, then each target briefly on its seeds
#
# A run starts from the checked-in seeds (tests/fuzz/corpus/<target>) and the reproducers of
# faults once found (tests/fuzz/regressions/<target>); what it learns goes to
# <build>/fuzz/corpus/<target>, never into the source tree. A crash leaves its input in
# <build>/fuzz/crashes/<target>/ and fails the script: once the fault is fixed, the input belongs
# in tests/fuzz/regressions/<target>/.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

smoke=0
seconds=60
if [ "${1:-}" = "--smoke" ]; then
  smoke=1
  shift
elif [[ "${1:-}" =~ ^[0-9]+$ ]]; then
  seconds="$1"
  shift
fi

build=build/asan
configure=()
if command -v ccache >/dev/null; then configure+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi
if [ -f build/asan/CMakeCache.txt ] && ! grep -q '^VANTRELL_FUZZ:BOOL=ON$' build/asan/CMakeCache.txt; then
  build=build/fuzz
  configure+=(-DVANTRELL_BUILD_TESTS=OFF)
fi
# A sanitizer build configured before is built as it is (configuring it again with other options
# would compile it all again); a fuzz build of the earlier kind, without VANTRELL_SANITIZE, is
# configured anew.
if [ ! -f "$build/CMakeCache.txt" ]; then
  VANTRELL_ASAN_DIR="$build" bash scripts/configure-asan.sh "${configure[@]}" >/dev/null
elif ! grep -q '^VANTRELL_SANITIZE:BOOL=ON$' "$build/CMakeCache.txt"; then
  VANTRELL_ASAN_DIR="$build" bash scripts/configure-asan.sh "${configure[@]}" >/dev/null
fi
cmake --build "$build" --target fuzz_all -j"$(bash scripts/sanitizer-jobs.sh)"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in tests/fuzz/*.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi

if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ] && command -v llvm-symbolizer >/dev/null; then export ASAN_SYMBOLIZER_PATH="$(command -v llvm-symbolizer)"; fi
export ASAN_OPTIONS="${ASAN_OPTIONS:-halt_on_error=1:abort_on_error=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:abort_on_error=1:print_stacktrace=1}"

status=0
for t in "${targets[@]}"; do
  bin="$build/tests/fuzz/fuzz_$t"
  seeds="tests/fuzz/corpus/$t"
  regressions="tests/fuzz/regressions/$t"
  work="$build/fuzz/corpus/$t"
  crashes="$build/fuzz/crashes/$t"
  mkdir -p "$work" "$crashes"
  # Every reproducer once, as plain inputs: each must pass now.
  if [ -d "$regressions" ] && [ -n "$(ls -A "$regressions")" ]; then
    if ! "$bin" -runs=0 "$regressions"/* >"$build/fuzz/$t.regressions.log" 2>&1; then
      echo "FAILED: $t on a regression input ($build/fuzz/$t.regressions.log)" >&2
      status=1
      continue
    fi
  fi
  if [ "$smoke" -eq 1 ]; then run_seconds=4; else run_seconds="$seconds"; fi
  dirs=("$work" "$seeds")
  if [ -d "$regressions" ]; then dirs+=("$regressions"); fi
  echo "== fuzz $t for ${run_seconds}s" >&2
  if ! "$bin" -max_total_time="$run_seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
      -artifact_prefix="$crashes/" -print_final_stats=1 "${dirs[@]}" >"$build/fuzz/$t.log" 2>&1; then
    echo "FAILED: $t found a fault; its input is in $crashes/ (log: $build/fuzz/$t.log)" >&2
    tail -n 40 "$build/fuzz/$t.log" >&2
    status=1
  else
    grep -E "^stat::number_of_executed_units|^stat::peak_rss_mb" "$build/fuzz/$t.log" | tr '\n' ' ' >&2
    echo >&2
  fi
done
exit "$status"
