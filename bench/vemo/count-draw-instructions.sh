#!/usr/bin/env bash
# Counts the instructions one frame costs in the board's renderer and in the per-dot form,
# with callgrind, and prints both and their ratio; and the board's renderer on a frame whose
# width is not a multiple of four (its rows go byte by byte).
# usage: count-draw-instructions.sh PATH-TO-draw_instruction_count [FRAMES]
set -euo pipefail
prog=${1:?usage: count-draw-instructions.sh PATH-TO-draw_instruction_count [FRAMES]}
frames=${2:-50}
if ! command -v valgrind >/dev/null; then
  echo "count-draw-instructions: valgrind is not installed" >&2
  exit 77
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

count() { # form function-pattern
  valgrind --tool=callgrind --callgrind-out-file="$dir/$1.out" \
    --toggle-collect="$2" "$prog" "$1" "$frames" >/dev/null 2>"$dir/$1.log"
  local total
  total=$(awk '/^(summary|totals):/ {print $2; exit}' "$dir/$1.out")
  echo $((total / frames))
}

table=$(count table '*DrawRawDataToLCD*')
odd=$(count odd-width '*DrawRawDataToLCD*')
perdot=$(count per-dot '*draw_per_dot*')
echo "instructions per frame, $frames frames:"
echo "  DrawRawDataToLCD, 320x240 (four dots a word load): $table"
echo "  per-dot form, 320x240:                             $perdot"
awk -v a="$perdot" -v b="$table" 'BEGIN { printf "  ratio: %.2fx fewer\n", a / b }'
echo "  DrawRawDataToLCD, 321x239 (byte by byte):          $odd"
