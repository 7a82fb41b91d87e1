#!/usr/bin/env bash
# The flat binary of a static ARM program, with the stack its deepest path needs: the stack
# tool's figure for the program's own code plus MARGIN bytes, rounded up to whole KiB.
#
#   scripts/arm-flat-image.sh ELF2BFLT STACK_DEPTH READELF MARGIN PROGRAM OUTPUT OBJECT...
#
# OBJECT: the program's objects, each with GCC's call graph (.ci) beside it.
# Exit status: 0 written, 1 the stack or the conversion failed, 2 bad use.
set -euo pipefail
prog=arm-flat-image

if [ $# -lt 7 ]; then
  echo "usage: $prog ELF2BFLT STACK_DEPTH READELF MARGIN PROGRAM OUTPUT OBJECT..." >&2
  exit 2
fi
elf2bflt=$1 stack_depth=$2 readelf=$3 margin=$4 program=$5 output=$6
shift 6
case $margin in
  '' | *[!0-9]*) echo "$prog: bad margin '$margin'" >&2; exit 2 ;;
esac

report=$("$stack_depth" --readelf "$readelf" "$@") || {
  echo "$prog: the deepest stack of $program is not known" >&2
  exit 1
}
deepest=$(sed -n 's/^deepest stack: \([0-9]*\) bytes.*/\1/p' <<<"$report")
if [ -z "$deepest" ]; then
  echo "$prog: the stack tool gave no figure for $program" >&2
  exit 1
fi
stack=$(( (deepest + margin + 1023) / 1024 * 1024 ))
"$elf2bflt" --stack "$stack" "$program" "$output"
