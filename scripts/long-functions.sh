#!/usr/bin/env bash
# Lists the functions of the C and C++ sources below the given folders (default: src) that
# are longer than a limit (default 80 lines, from the line of the name to the closing
# brace), longest first, and exits 1 if there is one. A function that is a data table says
# so with a comment holding "data table" on one of the three lines above its name.
# Needs universal-ctags; exits 77 (a skip for CTest) without it.
#   scripts/long-functions.sh [--max N] [DIR...]
set -euo pipefail

max=80
if [ "${1:-}" = "--max" ]; then
  max=$2
  shift 2
fi
[ $# -eq 0 ] && set -- src

if ! ctags --version 2>/dev/null | grep -q 'Universal Ctags'; then
  echo "long-functions: universal-ctags is not installed (scripts/setup.sh --tests installs it)" >&2
  exit 77
fi

# One row a function: length, file, first line, name. Lambdas are part of their function.
found=$(ctags -R --languages=C,C++ --kinds-C=f --kinds-C++=f --fields=+ne -o - "$@" |
  awk -F'\t' -v max="$max" '
    $1 ~ /^__anon/ { next }
    {
      first = 0; last = 0
      for (i = 4; i <= NF; i++) {
        if ($i ~ /^line:/) first = substr($i, 6)
        if ($i ~ /^end:/) last = substr($i, 5)
      }
      if (last - first + 1 <= max) next
      exempt = 0
      for (k = first - 3; k < first; k++) {
        if (k < 1) continue
        line = ""
        cmd = "sed -n " k "p \"" $2 "\""
        cmd | getline line
        close(cmd)
        if (line ~ /data table/) exempt = 1
      }
      if (!exempt) print last - first + 1 "\t" $2 ":" first "\t" $1
    }' |
  sort -t$'\t' -k1,1nr -k2,2)

if [ -n "$found" ]; then
  echo "functions longer than $max lines:"
  echo "$found"
  exit 1
fi
