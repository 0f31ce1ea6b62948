#!/usr/bin/env bash
# Formats every C++ source of the project with clang-format 14 and the project's .clang-format.
#   bash scripts/format.sh          rewrites the files in place
#   bash scripts/format.sh check    changes nothing; lists the files that differ and fails
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

mode=${1:-fix}
mapfile -d '' files < <(find src tests tools fuzz bench -type f \( -name '*.cpp' -o -name '*.h' \) \
  -print0 | sort -z)

case "$mode" in
  fix)
    clang-format-14 -i "${files[@]}"
    ;;
  check)
    differ=()
    for f in "${files[@]}"; do
      if ! clang-format-14 "$f" | cmp -s - "$f"; then differ+=("$f"); fi
    done
    if [ "${#differ[@]}" -gt 0 ]; then
      printf 'not formatted (bash scripts/format.sh fixes it):\n' >&2
      printf '  %s\n' "${differ[@]}" >&2
      exit 1
    fi
    echo "format: ${#files[@]} files as clang-format-14 writes them"
    ;;
  *)
    echo "usage: bash scripts/format.sh [check]" >&2
    exit 2
    ;;
esac
