#!/usr/bin/env bash
# Installs every Debian package that the build, the tests, the benchmarks and the demo need.
# Idempotent: does nothing when all of them are present. Uses sudo when not run as root.
#   --build-only   only what building the two programs needs (the image's build stage)
set -euo pipefail

# What building vantrell and vantrell-preflight needs.
packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  libcurl4-openssl-dev libssl-dev openssl zlib1g-dev
  libsimdjson-dev libyaml-cpp-dev libyaml-dev libre2-dev libfmt-dev
)
if [ "${1:-}" != "--build-only" ]; then
  packages+=(
    libcpp-httplib-dev nlohmann-json3-dev
    libgtest-dev libgmock-dev googletest libbenchmark-dev
    python3 python3-yaml python3-kubernetes util-linux man-db time curl
    # The sanitizer builds and fuzzing; llvm-19 for its symbolizer (names and lines in reports:
    # the default one, version 14, fails on clang-19's objects); the one format of the code.
    clang-19 libclang-rt-19-dev llvm-19 clang-format-19
    # The image: its build (scripts/build-image.sh, the Debian base made with mmdebstrap)
    # and its test (scripts/image-test.sh). runc, since crun refuses hybrid cgroup hosts.
    podman runc buildah mmdebstrap uidmap fuse-overlayfs debian-archive-keyring
  )
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "installing: ${missing[*]}" >&2
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
