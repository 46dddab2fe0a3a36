#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz and runs them. They are built in the sanitizer build
# build/asan (clang-19, AddressSanitizer and UndefinedBehaviorSanitizer, as scripts/test.sh
# configures it: scripts/configure-asan.sh); when build/asan is a sanitizer build without them
# (configured with GCC), in build/fuzz, configured the same way without the tests.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]   run each target (all by default) for SECONDS (60)
#   scripts/fuzz.sh --smoke                 the test command's run: every regression input
#                                           once, then each target for 15 seconds
#   scripts/fuzz.sh --learn [SECONDS] [TARGET...]
#                                           run each target for SECONDS (150), then keep the
#                                           smallest set of inputs that covers what all inputs
#                                           reached as tests/fuzz/learned/<target>.tar.gz
#
# The targets run at once, FUZZ_JOBS of them at a time (the CPUs by default), each on one CPU.
# A run starts from the checked-in seeds (tests/fuzz/corpus/<target>), the inputs earlier runs
# learned (tests/fuzz/learned/<target>.tar.gz, unpacked into the build) and the reproducers of
# faults once found (tests/fuzz/regressions/<target>); what it learns goes to
# <build>/fuzz/corpus/<target>, never into the source tree. A crash leaves its input in
# <build>/fuzz/crashes/<target>/ and fails the script: once the fault is fixed, the input belongs
# in tests/fuzz/regressions/<target>/.
#
# The smoke's 15 seconds: from the seeds alone, the larger targets still find new coverage after
# two minutes (json_kinds, kept_decode, manifests, kubeconfig, error_answer); from the learned
# inputs of a 150-second run, a run starts where that one ended and goes past it within 15
# seconds. Refresh the learned inputs (--learn) when a target's code grows.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

mode=run
seconds=60
if [ "${1:-}" = "--smoke" ]; then
  mode=smoke
  seconds=15
  shift
elif [ "${1:-}" = "--learn" ]; then
  mode=learn
  seconds=150
  shift
fi
if [[ "${1:-}" =~ ^[0-9]+$ ]] && [ "$mode" != smoke ]; then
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

symbolizer=/usr/lib/llvm-19/bin/llvm-symbolizer
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ] && [ -x "$symbolizer" ]; then export ASAN_SYMBOLIZER_PATH="$symbolizer"; fi
export ASAN_OPTIONS="${ASAN_OPTIONS:-halt_on_error=1:abort_on_error=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:abort_on_error=1:print_stacktrace=1}"

# Runs one target: its regression inputs once, then SECONDS of fuzzing (then, with --learn, the
# merge). Its output goes to $build/fuzz/<target>.log; the exit status says whether it passed.
fuzz_one() {
  local t="$1"
  local bin="$build/tests/fuzz/fuzz_$t"
  local seeds="tests/fuzz/corpus/$t" regressions="tests/fuzz/regressions/$t" archive="tests/fuzz/learned/$t.tar.gz"
  local work="$build/fuzz/corpus/$t" learned="$build/fuzz/learned/$t" crashes="$build/fuzz/crashes/$t"
  local log="$build/fuzz/$t.log"
  mkdir -p "$work" "$crashes"
  # Every reproducer once, as plain inputs: each must pass now.
  if [ -d "$regressions" ] && [ -n "$(ls -A "$regressions")" ]; then
    if ! "$bin" -runs=0 "$regressions"/* >"$build/fuzz/$t.regressions.log" 2>&1; then
      echo "FAILED: $t on a regression input ($build/fuzz/$t.regressions.log)" >"$log"
      return 1
    fi
  fi
  local dirs=("$work" "$seeds")
  if [ -f "$archive" ]; then
    rm -rf "$learned"
    mkdir -p "$learned"
    tar -xzf "$archive" -C "$learned"
    dirs+=("$learned")
  fi
  if [ -d "$regressions" ]; then dirs+=("$regressions"); fi
  if ! "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
      -artifact_prefix="$crashes/" -print_final_stats=1 "${dirs[@]}" >"$log" 2>&1; then
    echo "FAILED: $t found a fault; its input is in $crashes/" >>"$log"
    return 1
  fi
  if [ "$mode" = learn ]; then
    local kept="$build/fuzz/kept/$t"
    rm -rf "$kept"
    mkdir -p "$kept" tests/fuzz/learned
    local found=("$work")
    if [ -d "$learned" ]; then found+=("$learned"); fi
    "$bin" -set_cover_merge=1 -timeout=10 -rss_limit_mb=2048 -max_len=65536 "$kept" "${found[@]}" >>"$log" 2>&1
    # Reproducible: the same inputs give the same archive.
    tar --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner -cf - -C "$kept" . | gzip -9n >"$archive"
  fi
}

echo "== fuzz ${#targets[@]} targets for ${seconds}s each, ${FUZZ_JOBS:-$(nproc)} at a time" >&2
mkdir -p "$build/fuzz"
declare -A pid_of
running=0
for t in "${targets[@]}"; do
  if [ "$running" -ge "${FUZZ_JOBS:-$(nproc)}" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  fuzz_one "$t" &
  pid_of[$t]=$!
  running=$((running + 1))
done

status=0
for t in "${targets[@]}"; do
  log="$build/fuzz/$t.log"
  if wait "${pid_of[$t]}"; then
    echo "$t: $(grep -E "^stat::number_of_executed_units|^stat::peak_rss_mb" "$log" | tr '\n' ' ')" >&2
  else
    echo "FAILED: $t (log: $log)" >&2
    tail -n 40 "$log" >&2
    status=1
  fi
done
exit "$status"
