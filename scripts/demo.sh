#!/usr/bin/env bash
# The main job: installs what is missing, builds the release binary and shows it at work.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/install-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j"$(nproc)" --target vantrell >/dev/null

bin=build/release/vantrell/vantrell

# Runs vantrell with the given arguments, showing the command, its output and exit status.
run() {
  echo "\$ vantrell $*"
  local status=0
  "$bin" "$@" || status=$?
  echo "(exit status $status)"
  echo
}

run --help
run --version
run --fn-pod-namespace=korvane-function
