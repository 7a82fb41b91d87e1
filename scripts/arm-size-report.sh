#!/usr/bin/env bash
# Size report of the board program for the ARM board: text, data and bss of vemo's own
# objects (no C library), and the size of the statically linked vemo (the board image).
#
#   scripts/arm-size-report.sh [ARM_BUILD_DIR STATIC_ARM_BUILD_DIR]
#
# Without arguments it configures and builds the arm and arm-static presets first.
set -euo pipefail
prog=arm-size-report

if [ $# -eq 0 ]; then
  cd "$(dirname "$0")/.."
  for preset in arm arm-static; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" --target vemo >/dev/null
  done
  set -- build/arm build/arm-static
elif [ $# -ne 2 ]; then
  echo "usage: $prog [ARM_BUILD_DIR STATIC_ARM_BUILD_DIR]" >&2
  exit 2
fi
dynamic=$1
static=$2

# The toolchain's size and strip, beside the objdump that CMake found for the build.
objdump=$(sed -n 's/^CMAKE_OBJDUMP:[A-Z]*=//p' "$dynamic/CMakeCache.txt" 2>/dev/null || true)
if [ -z "$objdump" ]; then
  echo "$prog: $dynamic is not a configured ARM build" >&2
  exit 2
fi
size=${objdump%objdump}size
strip=${objdump%objdump}strip
for tool in "$size" "$strip"; do
  if ! command -v "$tool" >/dev/null; then
    echo "$prog: no $tool beside $objdump" >&2
    exit 2
  fi
done

shopt -s nullglob
objects=("$dynamic"/src/vemo/CMakeFiles/vemo.dir/*.o "$dynamic"/src/vemo/CMakeFiles/vemo_core.dir/*.o)
image="$static/src/vemo/vemo"
if [ ${#objects[@]} -eq 0 ] || [ ! -f "$image" ]; then
  echo "$prog: build vemo in $dynamic and $static first" >&2
  exit 2
fi

echo "vemo's own code (ARMv4T, -Os), bytes:"
echo
echo "| object | text | data | bss |"
echo "|---|---:|---:|---:|"
"$size" "${objects[@]}" | awk 'NR > 1 {
    n = split($6, parts, "/"); name = parts[n]; sub(/\.o$/, "", name)
    printf "| %s | %d | %d | %d |\n", name, $1, $2, $3
    t += $1; d += $2; b += $3
  }
  END { printf "| total | %d | %d | %d |\n", t, d, b }'
echo
read -r text data bss _ < <("$size" "$image" | awk 'NR == 2')
bytes=$(stat -c %s "$image")
stripped=$(mktemp)
trap 'rm -f "$stripped"' EXIT
"$strip" -o "$stripped" "$image"
echo "static vemo (C library included): text $text, data $data, bss $bss;" \
  "file $bytes bytes, stripped $(stat -c %s "$stripped") bytes"
