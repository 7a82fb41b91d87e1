#!/usr/bin/env bash
# Instructions of one DrawRawDataToLCD call on ARM, beside the per-dot form of the same
# renderer, counted under qemu-arm with the qemu-insn-count plugin: the driver program runs
# each form N times and 0 times; the difference over N is one 320 x 240 frame.
#
#   scripts/arm-insn-count.sh ARM_TEST_BUILD_DIR PLUGIN [N]
#
# ARM_TEST_BUILD_DIR is the ARM build that the arm tests make (it holds arm-manifest.txt),
# PLUGIN the built libqemu-insn-count.so.
set -euo pipefail
prog=arm-insn-count
if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "usage: $prog ARM_TEST_BUILD_DIR PLUGIN [N]" >&2
  exit 2
fi
manifest=$1/arm-manifest.txt
plugin=$2
calls=${3:-8}
aim=40000

entry() { sed -n "s/^$1=//p" "$manifest"; }
if [ ! -f "$manifest" ] || [ -z "$(entry draw_count)" ]; then
  echo "$prog: no ARM test build with draw_count in $1" >&2
  exit 2
fi
if [ ! -f "$plugin" ]; then
  echo "$prog: no plugin $plugin" >&2
  exit 2
fi
qemu=(qemu-arm -cpu "$(entry qemu_cpu)" -L "$(entry sysroot)")
driver=$(entry draw_count)
nm=$(entry objdump); nm=${nm%objdump}nm
out=$(mktemp)
trap 'rm -f "$out"' EXIT

count() { # count PLUGIN_ARGS FORM N
  "${qemu[@]}" -plugin "$plugin,out=$out$1" "$driver" "$2" "$3"
  sed -n 's/^insns //p' "$out"
}
# The address range of a function, for a count of its own instructions only.
range() {
  local addr size
  read -r addr size < <("$nm" -S "$driver" | awk -v f="$1" '$4 == f { print $1, $2 }')
  [ -n "$addr" ] && printf ',lo=%d,hi=%d' $((16#$addr)) $((16#$addr + 16#$size))
}

echo "instructions per 320 x 240 frame on ARM (ARMv4T code, -Os), $calls calls:"
declare -A per_frame
for form in table per-dot; do
  zero=$(count "" "$form" 0)
  many=$(count "" "$form" "$calls")
  per_frame[$form]=$(( (many - zero) / calls ))
  echo "  $form: ${per_frame[$form]}"
done
own=$(range _Z16DrawRawDataToLCDiPKhS0_)
if [ -n "$own" ]; then
  inside=$(count "$own" table "$calls")
  echo "  DrawRawDataToLCD's own instructions (without the C library): $(( inside / calls ))"
fi
table=${per_frame[table]}
if [ "$table" -le "$aim" ]; then
  echo "  aim of $aim instructions a frame: met"
else
  echo "  aim of $aim instructions a frame: not met ($table)"
fi
