#!/usr/bin/env bash
# The image test: builds the hook and preflight images (scripts/build-image.sh --offline) and
# runs them as the hook's Job runs them against the emulator, compared with the host's binaries
# (tests/deploy/image_test.py). Needs the release build (build/release) and root, or a working
# rootless podman. scripts/test.sh runs it.
#
# A machine where containers cannot run fails this test, loudly. The one cause it names and
# skips for is a process that may not make namespaces at all (inside a container that forbids
# them), where no container engine can work; under CI=true even that fails.
# IMAGE_TEST_JOBS bounds the compile jobs of the image build (default: every CPU).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

say() { echo "image-test: $*" >&2; }
echo "== image test" >&2

if ! unshare --user --map-root-user true 2>/dev/null && ! unshare --mount true 2>/dev/null; then
  cause="this process may make neither user nor mount namespaces (unshare refused both), so no container can start"
  if [ "${CI:-}" = true ]; then
    say "FAILED: $cause"
    exit 1
  fi
  say "SKIPPED: $cause"
  exit 0
fi
command -v podman >/dev/null 2>&1 || { say "FAILED: podman is not installed (scripts/install-deps.sh installs it)"; exit 1; }

build=build/release
for target in vantrell/vantrell preflight/vantrell-preflight tests/emulator/vantrell-emulator; do
  if [ ! -x "$build/$target" ]; then
    say "building $build (missing $target)"
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" -j"$(nproc)" --target vantrell vantrell-preflight vantrell-emulator >/dev/null
    break
  fi
done

work="$(mktemp -d)"
chmod 755 "$work"
# A container store of this run alone: every run builds from nothing (as on a new machine),
# runs at the same time do not share names, and nothing is left behind.
cat >"$work/storage.conf" <<EOF
[storage]
driver = "overlay"
graphroot = "$work/storage/graph"
runroot = "$work/storage/run"
EOF
export CONTAINERS_STORAGE_CONF="$work/storage.conf"
name="localhost/vantrell-image-test"
cleanup() {
  podman rmi --all --force >/dev/null 2>&1 || true
  rm -rf "$work" 2>/dev/null || say "warning: cannot remove all of $work"
}
trap cleanup EXIT

start=$SECONDS
BUILD_IMAGE_ENV="$work/env" bash scripts/build-image.sh --offline --name "$name" --save "$work/images.tar.gz" \
  --jobs "${IMAGE_TEST_JOBS:-$(nproc)}" >"$work/build.out" 2>"$work/build.err" || {
  cat "$work/build.err" >&2
  say "FAILED: the image build failed"
  exit 1
}
grep -E '^build-image.sh: (workaround|warning)' "$work/build.err" >&2 || true
cat "$work/build.out" >&2
say "images built in $((SECONDS - start)) s"
# shellcheck disable=SC1091
. "$work/env"

# The archive for clusters that pull from nowhere holds both images under their names.
tags="$(tar -xzOf "$work/images.tar.gz" manifest.json | python3 -c 'import json, sys; print(" ".join(sorted(t for m in json.load(sys.stdin) for t in m["RepoTags"])))')"
if [ "$tags" != "$hook_image $preflight_image" ] && [ "$tags" != "$preflight_image $hook_image" ]; then
  say "FAILED: the saved archive holds [$tags], not $hook_image and $preflight_image"
  exit 1
fi

# The probe that checks the Job's settings from inside, static: the image has no libc for it.
cc -static -O2 -Wall -Wextra -Werror -o "$work/inside" tests/deploy/inside.c

flags=()
for f in "${run_flags[@]}"; do flags+=(--run-flag="$f"); done
python3 tests/deploy/image_test.py --engine "$engine" --hook-image "$hook_image" \
  --preflight-image "$preflight_image" --inside "$work/inside" \
  --vantrell "$build/vantrell/vantrell" --preflight "$build/preflight/vantrell-preflight" \
  --emulator "$build/tests/emulator/vantrell-emulator" "${flags[@]}"
say "passed in $((SECONDS - start)) s"
