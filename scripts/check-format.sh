#!/usr/bin/env bash
# Checks that every tracked .cpp and .h file is formatted as .clang-format says, with
# clang-format-19 (scripts/install-deps.sh installs it; other versions format differently).
# Files listed in .clang-format-ignore are left out. Exits 1 and names the files (with the
# difference) when any is not.
#
#   scripts/check-format.sh          check
#   scripts/check-format.sh --fix    rewrite the files that are not formatted
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

formatter="${CLANG_FORMAT:-clang-format-19}"
if ! command -v "$formatter" >/dev/null; then
  echo "check-format: $formatter not found (bash scripts/install-deps.sh installs it)" >&2
  exit 2
fi
fix=0
if [ "${1:-}" = "--fix" ]; then fix=1; elif [ $# -gt 0 ]; then
  echo "usage: scripts/check-format.sh [--fix]" >&2
  exit 2
fi

ignored=()
if [ -f .clang-format-ignore ]; then mapfile -t ignored < <(grep -v -e '^#' -e '^$' .clang-format-ignore); fi
files=()
while IFS= read -r -d '' f; do
  skip=0
  for i in "${ignored[@]}"; do [ "$f" = "$i" ] && skip=1; done
  [ "$skip" -eq 0 ] && files+=("$f")
done < <(git ls-files -z -- '*.cpp' '*.h')

if [ "$fix" -eq 1 ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 16 -P "$(nproc)" "$formatter" -i --style=file
  exit 0
fi

status=0
for f in "${files[@]}"; do
  if ! "$formatter" --style=file "$f" | diff -u --label "$f" --label "$f (formatted)" "$f" -; then
    echo "not formatted: $f" >&2
    status=1
  fi
done
if [ "$status" -ne 0 ]; then echo "check-format: run scripts/check-format.sh --fix" >&2; fi
exit "$status"
