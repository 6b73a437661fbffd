#!/usr/bin/env bash
# Checks (--check, the default) or applies (--fix) .clang-format to the tree's C and C++ sources, with
# clang-format 14: another version formats differently. Generated sources (tests/engine/hand_vectors.inc,
# written by its script, which the freshness test compares byte for byte) stay as their generator writes them.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:---check}
case $mode in
--check | --fix) ;;
*)
  echo "usage: $0 [--check | --fix]" >&2
  exit 2
  ;;
esac
tool=$(command -v clang-format-14 || true)
if [[ -z "$tool" ]]; then
  echo "format: clang-format-14 is missing (scripts/install-deps.sh installs it)" >&2
  exit 1
fi
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -co --exclude-standard -- '*.c' '*.h' '*.cpp')
else
  mapfile -t files < <(find . -path ./build -prune -o -path ./dist -prune -o \
    -type f \( -name '*.c' -o -name '*.h' -o -name '*.cpp' \) -print | sed 's|^\./||' | sort)
fi
if [[ $mode == --fix ]]; then
  "$tool" -i "${files[@]}"
  echo "format: ${#files[@]} files formatted"
  exit 0
fi
bad=()
for f in "${files[@]}"; do
  "$tool" --dry-run -Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done
if ((${#bad[@]})); then
  printf 'format: not as .clang-format says: %s\n' "${bad[@]}"
  echo "format: ${#bad[@]} of ${#files[@]} files differ; scripts/format.sh --fix formats them"
  exit 1
fi
echo "format: all ${#files[@]} files as .clang-format says"
