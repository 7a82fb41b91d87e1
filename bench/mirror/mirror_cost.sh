#!/usr/bin/env bash
# What the mirror costs the board: frames a second of vemo's PC stream on the virtual board,
# vemo and vemo-mirror (vboard mirror listening) taking turns, ROUNDS rounds of FRAMES frames.
# The camera hands out a new frame at every status request (--camera-fps 0), so the stream
# goes as fast as the program, the shim and the PC App let it: the ratio is the layer's cost.
#
#   bench/mirror/mirror_cost.sh BUILD_DIR [ROUNDS] [FRAMES]     (a release build: build/release)
#
# The PC App's port 20000 and the mirror's 20001 are fixed: run it where they are free (as
# root: unshare --net sh -c 'ip link set lo up && bench/mirror/mirror_cost.sh build/release').
set -euo pipefail

build=${1:?usage: mirror_cost.sh BUILD_DIR [ROUNDS] [FRAMES]}
rounds=${2:-5}
frames=${3:-300}
vboard=$build/src/vboard/cli/vboard
pcapp=$build/src/pcapp/pcapp
for program in "$vboard" "$pcapp" "$build/src/vemo/vemo" "$build/src/vemo/vemo-mirror"; do
  [ -x "$program" ] || { echo "mirror_cost: no $program (build vemo-mirror with -DTOBRIN_MIRROR=ON)" >&2; exit 2; }
done
work=$(mktemp -d)
mirror=
cleanup() {
  [ -n "$mirror" ] && kill "$mirror" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

"$vboard" mirror --listen 127.0.0.1:20001 2>"$work/mirror.err" &
mirror=$!
sleep 0.5

# One stream of the program: its frames a second as the PC App measured them.
stream_fps() {
  "$pcapp" --listen 127.0.0.1:20000 --frames "$frames" --checks none --report "$work/report.json" \
    >/dev/null 2>&1 &
  local pc=$!
  sleep 0.3
  printf '1\n2\n1\n0\n5\n#\n' | "$vboard" run --camera-fps 0 -- "$1" >/dev/null 2>&1
  wait "$pc"
  python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["fps"])' "$work/report.json"
}

for ((round = 1; round <= rounds; ++round)); do
  echo "$(stream_fps "$build/src/vemo/vemo") $(stream_fps "$build/src/vemo/vemo-mirror")"
done >"$work/rounds.txt"

python3 - "$work/rounds.txt" "$frames" <<'PY'
import statistics, sys
rows = [tuple(map(float, line.split())) for line in open(sys.argv[1])]
def stats(xs):
    return f"min {min(xs):.1f}  median {statistics.median(xs):.1f}  max {max(xs):.1f}"
plain = [p for p, _ in rows]
mirrored = [m for _, m in rows]
ratios = [m / p for p, m in rows]
print(f"{len(rows)} rounds of {sys.argv[2]} frames, frames a second of the PC stream")
print(f"  vemo         {stats(plain)}")
print(f"  vemo-mirror  {stats(mirrored)}")
print(f"  ratio (mirror / plain, each round): min {min(ratios):.3f}  median {statistics.median(ratios):.3f}  max {max(ratios):.3f}")
PY
grep "ended" "$work/mirror.err" | tail -1 | sed 's/^/  last mirror: /'
