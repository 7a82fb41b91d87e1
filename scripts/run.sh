#!/usr/bin/env bash
# The main job: the board program vemo on the virtual board, streaming camera frames to the
# PC App on loopback, with the board's front panel served for a browser.
#
# With a terminal on standard input the run is interactive: answer vemo's prompts, press keys
# on the panel page or with `vboard press` from another terminal. Otherwise a short scripted
# tour visits every test (LED/DIP switches, codec, the PC stream twice, the LCD viewer), prints
# what it shows, and ends with status 0.
#
# Environment: PANEL (default 127.0.0.1:8080) is where the front panel is served, OUT (default
# build/main-job) where the frames and reports go.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh >&2
cmake --preset release >/dev/null
cmake --build --preset release --target vemo vboard vboard-shim pcapp >/dev/null
bin=build/release/src
vemo=$bin/vemo/vemo
vboard=$bin/vboard/cli/vboard
pcapp=$bin/pcapp/pcapp

panel=${PANEL:-127.0.0.1:8080}
out=${OUT:-build/main-job}
rm -rf "$out"
mkdir -p "$out"

pcapp_pid=""
cleanup() {
  if [ -n "$pcapp_pid" ] && kill -0 "$pcapp_pid" 2>/dev/null; then
    kill -TERM "$pcapp_pid" 2>/dev/null || true
    wait "$pcapp_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT

# The board connects to the PC App on port 20000; wait until it listens. The PC App writes
# to files, so that its messages do not run through the board's console; its summary is
# shown at the end.
start_pcapp() {
  "$pcapp" --listen 127.0.0.1:20000 --out "$out/frames" --format png \
    --report "$out/pcapp-report.json" "$@" >"$out/pcapp.out" 2>"$out/pcapp.err" &
  pcapp_pid=$!
  for _ in $(seq 100); do
    grep -q "listening on" "$out/pcapp.err" 2>/dev/null && return 0
    kill -0 "$pcapp_pid" 2>/dev/null || { echo "main: pcapp did not start" >&2; exit 1; }
    sleep 0.1
  done
  echo "main: pcapp is not listening on 127.0.0.1:20000" >&2
  exit 1
}

echo "main: front panel at http://$panel/ (open it in a browser to watch the board)"

if [ -t 0 ]; then
  start_pcapp --boards 1000 --frames 300
  echo "main: the PC App serves camera streams on 127.0.0.1:20000; frames go to $out/frames"
  echo "main: in vemo, 0 runs the LED test, 1 the camera menu, 2 the codec test, # quits"
  echo "main: end a running test with a key: the panel's keypad, or '$vboard press' elsewhere"
  status=0
  "$vboard" run --panel "$panel" --camera-source moving --trace "$out/trace.jsonl" \
    --lcd-png "$out/lcd.png" --codec-out "$out/codec-out.wav" -- "$vemo" || status=$?
  cleanup
  pcapp_pid=""
  echo "main: the PC App's summary:"
  cat "$out/pcapp.out" "$out/pcapp.err"
  exit $status
fi

# The scripted tour, on the virtual clock: a key at 2.5 s ends the LED test, the PC App takes
# five frames from each of the two PC streams, and a key after the twentieth frame ends the
# LCD viewer.
start_pcapp --boards 2 --frames 5
tour=(
  0          # LED/DIP_SW test
  5          # acknowledge
  2 1 2 3 0  # codec: record, play, stop both, quit
  5          # acknowledge
  1          # camera menu
  2 1        # ETH to PC: start
  3 1        # PC and LCD: start
  1 1        # to LCD: start
  0          # leave the camera menu
  5          # acknowledge
  '#'        # quit
)
status=0
printf '%s\n' "${tour[@]}" | "$vboard" run --panel "$panel" --clock virtual \
  --key 2.5 --key-after-frames 20 --camera-source moving --trace "$out/trace.jsonl" \
  --lcd-png "$out/lcd.png" --codec-out "$out/codec-out.wav" -- "$vemo" || status=$?
wait "$pcapp_pid" || status=$?
pcapp_pid=""
echo "main: the PC App's summary:"
cat "$out/pcapp.out"
echo "main: vemo and pcapp ended with status $status; frames in $out/frames, trace in $out/trace.jsonl"
exit $status
