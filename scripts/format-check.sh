#!/usr/bin/env bash
# Checks that the C and C++ files below src, include, tests, bench, fuzz and tools are as the
# project's .clang-format writes them: names each file that differs and exits 1 if there is
# one. In a git checkout the files are those git tracks and the new ones it does not ignore;
# elsewhere every such file below those folders. Needs clang-format; exits 77 (a skip for
# CTest) without it.
#   scripts/format-check.sh [ROOT]      (default: the repository this script is in)
set -euo pipefail

root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
if ! command -v clang-format >/dev/null 2>&1; then
  echo "format-check: clang-format is not installed (scripts/setup.sh --tests installs it)" >&2
  exit 77
fi
cd "$root"

folders=()
for d in src include tests bench fuzz tools; do
  [ -d "$d" ] && folders+=("$d")
done
sources='\.(c|cc|cpp|cxx|h|hh|hpp)$'
if [ -e .git ]; then
  mapfile -t files < <(git ls-files --cached --others --exclude-standard -- "${folders[@]}" |
    grep -E "$sources" || true)
else
  mapfile -t files < <(find "${folders[@]}" -type f -not -path '*/node_modules/*' |
    grep -E "$sources" | sort || true)
fi
[ ${#files[@]} -eq 0 ] && exit 0

# clang-format names every place that differs; one line a file is enough here.
status=0
out=$(clang-format --dry-run --Werror "${files[@]}" 2>&1) || status=$?
differ=$(printf '%s\n' "$out" | sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' |
  sort -u)
if [ -n "$differ" ]; then
  echo "format-check: these files differ from what clang-format writes (clang-format -i FILE...):"
  printf '%s\n' "$differ" | sed 's/^/  /'
  exit 1
fi
if [ "$status" -ne 0 ]; then
  echo "format-check: clang-format failed:"
  echo "$out"
  exit 1
fi
