#!/usr/bin/env bash
# Size report of the board program for the ARM board: text, data and bss of vemo's own
# objects (no C library), the board image (vemo static against musl) beside the same program
# static against Debian's armel glibc, the board image's flat binary (its parts, relocations
# and stack), and, given the stack tool, the deepest stack of vemo's own code.
#
#   scripts/arm-size-report.sh [ARM_BUILD_DIR STATIC_BUILD_DIR GLIBC_STATIC_BUILD_DIR [STACK_DEPTH]]
#
# Without arguments it configures and builds the arm, arm-static and arm-glibc-static presets
# first. STACK_DEPTH is the stack-depth tool of a host build (tools/stack-depth).
set -euo pipefail
prog=arm-size-report

stack_depth=""
if [ $# -eq 0 ]; then
  cd "$(dirname "$0")/.."
  for preset in arm arm-static arm-glibc-static; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" --target vemo >/dev/null
  done
  set -- build/arm build/arm-static build/arm-glibc-static
elif [ $# -eq 4 ]; then
  stack_depth=$4
elif [ $# -ne 3 ]; then
  echo "usage: $prog [ARM_BUILD_DIR STATIC_BUILD_DIR GLIBC_STATIC_BUILD_DIR [STACK_DEPTH]]" >&2
  exit 2
fi
dynamic=$1
static=$2
glibc_static=$3

# The toolchain's size, strip and readelf, beside the objdump that CMake found for the build.
objdump=$(sed -n 's/^CMAKE_OBJDUMP:[A-Z]*=//p' "$dynamic/CMakeCache.txt" 2>/dev/null || true)
if [ -z "$objdump" ]; then
  echo "$prog: $dynamic is not a configured ARM build" >&2
  exit 2
fi
size=${objdump%objdump}size
strip=${objdump%objdump}strip
readelf=${objdump%objdump}readelf
for tool in "$size" "$strip" "$readelf"; do
  if ! command -v "$tool" >/dev/null; then
    echo "$prog: no $tool beside $objdump" >&2
    exit 2
  fi
done

shopt -s nullglob
objects=("$dynamic"/src/vemo/CMakeFiles/vemo.dir/*.o "$dynamic"/src/vemo/CMakeFiles/vemo_core.dir/*.o)
if [ ${#objects[@]} -eq 0 ] || [ ! -f "$static/src/vemo/vemo" ] || [ ! -f "$glibc_static/src/vemo/vemo" ]; then
  echo "$prog: build vemo in $dynamic, $static and $glibc_static first" >&2
  exit 2
fi

echo "vemo's own code (ARMv4T, -Os), bytes:"
echo
echo "| object | text | data | bss |"
echo "|---|---:|---:|---:|"
"$size" "${objects[@]}" | awk 'NR > 1 {
    n = split($6, parts, "/"); name = parts[n]; sub(/\.cpp\.o$/, "", name); sub(/\.o$/, "", name)
    printf "| %s | %d | %d | %d |\n", name, $1, $2, $3
    t += $1; d += $2; b += $3
  }
  END { printf "| total | %d | %d | %d |\n", t, d, b }'
echo

stripped=$(mktemp)
trap 'rm -f "$stripped"' EXIT
echo "vemo, static, C library included, bytes:"
echo
echo "| image | text | data | bss | file | stripped |"
echo "|---|---:|---:|---:|---:|---:|"
for pair in "musl (the board image):$static" "glibc (Debian armel, ARMv5TE):$glibc_static"; do
  image="${pair#*:}/src/vemo/vemo"
  read -r text data bss _ < <("$size" "$image" | awk 'NR == 2')
  "$strip" -o "$stripped" "$image"
  echo "| ${pair%%:*} | $text | $data | $bss | $(stat -c %s "$image") | $(stat -c %s "$stripped") |"
done

# The flat binary of the board image (vemo.bflt beside it): its parts and stack from its
# header (bFLT version 4, big-endian words: data start at byte 12, data end 16, bss end 20,
# stack 24, relocation count 32; the parts' offsets count from the file's start).
flat="$static/src/vemo/vemo.bflt"
if [ -f "$flat" ]; then
  be32() { od -An -tu1 -j "$1" -N 4 "$flat" | awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4 }'; }
  data_start=$(be32 12) data_end=$(be32 16) bss_end=$(be32 20)
  echo
  echo "vemo as uClinux loads it, the flat binary made from the board image, bytes:"
  echo
  echo "| image | text | data | bss | relocations | file | stack |"
  echo "|---|---:|---:|---:|---:|---:|---:|"
  echo "| vemo.bflt (bFLT 4, RAM) | $((data_start - 64)) | $((data_end - data_start)) |" \
    "$((bss_end - data_end)) | $(be32 32) | $(stat -c %s "$flat") | $(be32 24) |"
fi

if [ -n "$stack_depth" ]; then
  echo
  echo "vemo's deepest stack (its own code, -fstack-usage -fcallgraph-info=su):"
  echo
  static_objects=("$static"/src/vemo/CMakeFiles/vemo.dir/*.o "$static"/src/vemo/CMakeFiles/vemo_core.dir/*.o)
  "$stack_depth" --readelf "$readelf" "${static_objects[@]}"
fi
