#!/bin/bash
# The factory scenario on a board across a network: the board's side (192.168.0.20) and the
# PC's (192.168.0.10, the board program's built-in PC address) are two network namespaces,
# each with a VDE switch on a tap device, the switches joined by a wire with 20 ms delay and
# 1% loss. The board is the stand-in (its console a pseudo-terminal, so it crosses the
# namespaces); vboard test runs on the PC's side. Every frame must arrive whole, the checks
# pass; the stream's rate is reported.
#
#   board_network_test.sh SOURCE_DIR VBOARD VEMO_BOARD_NETWORK STAND_IN_BOARD
set -u
source_dir=$1 vboard=$2 vemo=$3 stand_in=$4

skip() { echo "skipped: $1"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "network namespaces need root"
for tool in ip vde_switch wirefilter python3; do
  command -v "$tool" >/dev/null 2>&1 ||
    skip "$tool is missing (scripts/setup.sh --tests installs vde2)"
done
[ -c /dev/net/tun ] || skip "no /dev/net/tun for the tap devices"

work=$(mktemp -d)
pc_ns=tobrin-pc-$$ board_ns=tobrin-board-$$
board_pid=""
cleanup() {
  [ -n "$board_pid" ] && kill "$board_pid" 2>/dev/null
  for f in "$work"/*.pid; do [ -f "$f" ] && kill "$(cat "$f")" 2>/dev/null; done
  sleep 0.2
  ip netns delete "$pc_ns" 2>/dev/null
  ip netns delete "$board_ns" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "board_network_test: $1" >&2; exit 1; }

# One side: its namespace, its switch on tap0, its address.
side() {
  local ns=$1 address=$2
  ip netns add "$ns" || skip "cannot make network namespaces here"
  ip netns exec "$ns" ip link set lo up
  ip netns exec "$ns" vde_switch --daemon --sock "$work/$ns.ctl" --tap tap0 \
    --pidfile "$work/$ns.pid" || fail "vde_switch in $ns did not start"
  for _ in $(seq 50); do
    ip netns exec "$ns" ip link show tap0 >/dev/null 2>&1 && break
    sleep 0.1
  done
  ip netns exec "$ns" ip addr add "$address/24" dev tap0 || fail "no tap0 in $ns"
  ip netns exec "$ns" ip link set tap0 up
}
side "$pc_ns" 192.168.0.10
side "$board_ns" 192.168.0.20
wirefilter --vde-plug "$work/$pc_ns.ctl:$work/$board_ns.ctl" --delay 20 --loss 1 \
  --daemon --pidfile "$work/wire.pid" || fail "wirefilter did not start"

# The board: vemo unmodified (no -i) on a virtual board of its own.
mkdir -p "$work/bin" "$work/run"
cat >"$work/bin/vemo" <<WRAPPER
#!/bin/sh
exec $vboard run --name board --camera-source ramp --codec-in $source_dir/scenarios/factory/chirp.wav -- $vemo "\$@"
WRAPPER
chmod +x "$work/bin/vemo"
XDG_RUNTIME_DIR="$work/run" ip netns exec "$board_ns" "$stand_in" --pty --path "$work/bin" \
  >"$work/console-name" 2>"$work/stand-in.err" &
board_pid=$!
for _ in $(seq 50); do [ -s "$work/console-name" ] && break; sleep 0.1; done
console=$(head -1 "$work/console-name")
[ -n "$console" ] || fail "the stand-in board gave no console: $(cat "$work/stand-in.err")"

ip netns exec "$pc_ns" "$vboard" test "$source_dir/scenarios/factory.toml" \
  --target "serial:$console" --pc-address 192.168.0.10 --json "$work/report.json" \
  --out "$work/out" >"$work/test.out" 2>&1
status=$?
cat "$work/test.out"

python3 - "$work/report.json" "$work/out" <<'CHECK' || exit 1
import glob, json, sys
report = json.load(open(sys.argv[1]))
verdicts = {t["name"]: t["verdict"] for t in report["tests"]}
problems = [f"{name}: {verdicts.get(name)}" for name in ("PC stream", "quit")
            if verdicts.get(name) != "passed"]
runs = sorted(glob.glob(sys.argv[2] + "/pc-*/report.json"))
streams = [json.load(open(r)) for r in runs]
streams = [s for s in streams if s.get("frames", 0) > 0]
if not streams:
    problems.append("no PC stream reached the PC App")
for s in streams:
    if s["result"] != "passed":
        problems.append(f"a PC App run: {s['result']}")
    for b in s["boards"]:
        if not b["peer"].startswith("192.168.0.20:"):
            problems.append(f"a stream from {b['peer']}, not the board's address")
        if b["bytes"] != b["frames"] * 320 * 240 or b["outcome"] != "completed":
            problems.append(f"{b['frames']} frames in {b['bytes']} bytes, {b['outcome']}")
        print(f"board_network_test: {b['frames']} whole frames of 320x240 in "
              f"{b['seconds']:.3f} s: {b['fps']:.1f} frames/s, "
              f"{b['bytes'] / b['seconds'] / 1e6:.2f} MB/s (20 ms delay, 1% loss)")
if problems:
    sys.exit("board_network_test: " + "; ".join(problems))
CHECK
[ "$status" -eq 0 ] || fail "vboard test exited $status"
echo "board_network_test: passed"
