#!/usr/bin/env bash
# The main job's safety, run against a finished build tree (BUILD_DIR: nothing installed or
# built): OUT from the caller's folder, a folder of someone else's refused and left alone, a
# folder of its own emptied, and a busy port that ends the run at once with the reason.
# Usage: run_job_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
export BUILD_DIR=$2
work=$(mktemp -d)
holder=""
trap '[ -z "$holder" ] || kill "$holder" 2>/dev/null; rm -rf "$work"' EXIT

if ! command -v python3 >/dev/null; then
  echo "skipped: python3 is not installed (scripts/setup.sh installs it)"
  exit 77
fi

fail() {
  echo "FAIL: $*"
  for f in "$work"/run.out "$work"/run.err; do
    [ -f "$f" ] && { echo "--- $f"; tail -20 "$f"; }
  done
  exit 1
}

# Runs the main job from folder $1 without a terminal, with the rest as its environment;
# a run that has not ended after 60 s is a hang. Leaves the status in $status.
run_job() {
  local dir=$1
  shift
  status=0
  (cd "$dir" && env "$@" timeout 60 "$source_dir/scripts/run.sh" </dev/null \
    >"$work/run.out" 2>"$work/run.err") || status=$?
  [ "$status" -ne 124 ] || fail "the main job did not end within 60 s"
}

# A listening socket on 127.0.0.1:$1 (0: a free port) until the test ends; sets $port.
hold_port() {
  rm -f "$work/port" # the last holder's port must not be read as this one's
  python3 -c '
import socket, sys, time
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen()
print(s.getsockname()[1], flush=True)
time.sleep(600)' "$1" >"$work/port" &
  holder=$!
  for _ in $(seq 50); do
    [ -s "$work/port" ] && break
    sleep 0.1
  done
  port=$(cat "$work/port")
  [ -n "$port" ] || fail "could not hold port $1"
}

release_port() {
  kill "$holder" 2>/dev/null || true
  wait "$holder" 2>/dev/null || true
  holder=""
}

# 1. A folder the main job did not make, not empty: refused, its files kept. OUT=docs from
# another folder is that folder's docs, never the repository's.
mkdir -p "$work/elsewhere/docs"
echo "mine" >"$work/elsewhere/docs/notes.txt"
run_job "$work/elsewhere" OUT=docs PANEL=127.0.0.1:0
[ "$status" -ne 0 ] || fail "a foreign folder was accepted"
grep -q "OUT=$work/elsewhere/docs holds files the main job did not make" "$work/run.err" ||
  fail "no clear refusal"
[ "$(cat "$work/elsewhere/docs/notes.txt")" = "mine" ] || fail "the foreign folder changed"
[ -f "$source_dir/docs/vboard.md" ] || fail "the repository's docs were touched"
echo "x" >"$work/a-file"
run_job "$work" OUT=a-file PANEL=127.0.0.1:0
[ "$status" -ne 0 ] && grep -q "is not a folder" "$work/run.err" || fail "a file taken as OUT"

# 2. A relative OUT from another folder: the run's files land there, with the marker.
mkdir -p "$work/caller"
run_job "$work/caller" OUT=runs/one PANEL=127.0.0.1:0
[ "$status" -eq 0 ] || fail "the scripted run failed ($status)"
out=$work/caller/runs/one
for f in .tobrin-main-job trace.jsonl lcd.png; do
  [ -s "$out/$f" ] || fail "no $f in $out"
done
[ -n "$(ls "$out/lcd-frames")" ] || fail "no LCD pictures kept"
# The listing counts them from their index: the lines, and the draws up to the last line's.
pictures=$(wc -l <"$out/lcd-frames/index.jsonl")
draws=$(tail -n 1 "$out/lcd-frames/index.jsonl" | sed -n 's/.*"last_draw":\([0-9]*\).*/\1/p')
[ "$pictures" -gt 0 ] && [ "$draws" -ge "$pictures" ] || fail "index.jsonl: $pictures, $draws"
[ "$(find "$out/lcd-frames" -name 'lcd-*.png' | wc -l)" -eq "$pictures" ] ||
  fail "the index does not list every picture"
grep -Eq "lcd-frames/ .* $pictures distinct pictures? of $draws LCD draws?," "$work/run.out" ||
  fail "the listing does not count the pictures and draws"
# The codec test records, stops, then plays: what the codec played is more than a WAV header
# (at least half a second at 8000 16-bit samples a second).
[ "$(stat -c %s "$out/codec-out.wav")" -gt 8044 ] || fail "codec-out.wav holds no recording"
grep -q "main: the run wrote, in $out:" "$work/run.out" || fail "no list of what was written"
[ ! -e "$source_dir/runs" ] || fail "the run went into the repository"

# 3. A busy panel port: the board cannot start, the PC App is stopped, the run ends non-zero
# at once. The folder is the main job's own: emptied first, the marker kept.
echo "old" >"$out/stale.txt"
hold_port 0
run_job "$work/caller" OUT=runs/one PANEL="127.0.0.1:$port"
release_port
[ "$status" -ne 0 ] || fail "a busy panel port gave status 0"
grep -- "--panel" "$work/run.err" | grep "127.0.0.1:$port" | grep -q "Address already in use" ||
  fail "no reason given"
[ ! -e "$out/stale.txt" ] && [ -f "$out/.tobrin-main-job" ] || fail "its own folder not emptied"
if pgrep -f -- "--out $out/frames" >/dev/null; then
  fail "the PC App was left running"
fi


# 5. The interactive verdict from the PC App's report: a stream ended by a key (vanished) is
# no failure; a failed check, unsaved frames, a broken stream are.
board() { # outcome, black check failures
  printf '{"outcome": "%s", "check_failures": {"black": %s, "frozen": 0, "contrast": 0}}' "$1" "$2"
}
while read -r expected boards; do
  printf '{"boards": [%s]}' "$boards" >"$work/report.json"
  got=$(source "$source_dir/scripts/run.sh" && interactive_verdict "$work/report.json")
  [ "${got%% *}" = "$expected" ] || fail "verdict '$got' for $boards, not $expected"
done <<EOF
0
0 $(board completed 0), $(board vanished 0)
1 $(board completed 0), $(board vanished 2)
2 $(board output 0), $(board completed 1)
3 $(board vanished 1), $(board timeout 0), $(board output 0)
3 $(board protocol 0)
EOF
got=$(source "$source_dir/scripts/run.sh" && pcapp_status=3 &&
  interactive_verdict "$work/no-such-report.json")
[ "$got" = "3 the PC App left no readable report" ] || fail "no report gave '$got'"

# 6. An interactive run on a terminal (script(1) gives it one): a PC stream that a key ends,
# then quit. The status is 0, and the verdict says why. Each answer waits for what the run
# has shown, so that a slow machine changes nothing. The PC App listens on a free port
# (PC=127.0.0.1:0), where the board's connection goes; a busy one ends the run at once.
if command -v script >/dev/null; then
  # A busy PC App port: the PC App says why, the board never starts.
  hold_port 0
  (cd "$work/caller" && OUT=runs/one PANEL=127.0.0.1:0 PC="127.0.0.1:$port" \
    timeout 60 script -qefc "$source_dir/scripts/run.sh" "$work/typescript" </dev/null >"$work/run.out" 2>&1) &&
    fail "a busy PC App port gave status 0"
  release_port
  grep "pcapp" "$work/run.out" | grep "127.0.0.1:$port" | grep -q "Address already in use" ||
    fail "no reason for the PC App's port"
  grep -q "vboard: front panel at" "$work/run.out" && fail "the board started without its PC App"

  # The test's own boards' folder, so that the press finds this board alone.
  mkdir -m 700 "$work/boards"
  export TMPDIR=$work/boards XDG_RUNTIME_DIR=$work/boards
  vboard=$BUILD_DIR/src/vboard/cli/vboard
  frames=$work/caller/runs/two/frames
  # Waits up to 30 s for the run's output to show $1, or for the first frame to be saved.
  shown() {
    for _ in $(seq 300); do
      grep -qF -- "$1" "$work/run.out" 2>/dev/null && return 0
      sleep 0.1
    done
    return 1
  }
  first_frame() {
    for _ in $(seq 300); do
      [ -n "$(find "$frames" -name 'frame-*' 2>/dev/null | head -n 1)" ] && return 0
      sleep 0.1
    done
    return 1
  }
  rm -f "$work/run.out" # what shown() reads is this run's alone
  {
    shown "Quit Test '#'" && printf '1\n'          # the menu itself, not the hint: camera
    shown "PC and LCD" && printf '2\n'             # ETH to PC
    shown "Image to PC..." && printf '1\n'         # start
    first_frame && "$vboard" press 5 >/dev/null     # a key ends the stream
    shown "EOF CCM to PC" && printf '0\n5\n#\n'    # leave the menu, acknowledge, quit
    shown "verdict"
  } | (cd "$work/caller" && OUT=runs/two PANEL=127.0.0.1:0 PC=127.0.0.1:0 \
    timeout 60 script -qefc "$source_dir/scripts/run.sh" "$work/typescript" >"$work/run.out" 2>&1) ||
    fail "the interactive run ended with status $?"
  grep -q "verdict: 1 PC stream passed, ended by a key (status 0)" "$work/run.out" ||
    fail "no verdict of the stream ended by a key"
  grep -q "^overall: 1 board, " "$work/caller/runs/two/pcapp.out" ||
    fail "the PC App's summary counts the boards asked for: $(cat "$work/caller/runs/two/pcapp.out")"
  # The menus' key polls are written as runs, not a line each.
  grep -q '"repeat":' "$work/caller/runs/two/trace.jsonl" ||
    fail "the interactive run's trace has no collapsed run of polls"
  grep -q "EOF CCM to PC" "$work/caller/runs/two/console.log" || fail "no console.log kept"

  # 7. Ctrl-C at the menu: vemo ends, and the run ends as a normal end does, with the PC
  # App's summary (no board connected) and the list of files, console.log among them.
  status=0
  rm -f "$work/run.out"
  {
    shown "Quit Test '#'" && printf '\003' # at the menu itself, not the hint
    shown "main: the run was ended"
  } | (cd "$work/caller" && OUT=runs/three PANEL=127.0.0.1:0 PC=127.0.0.1:0 \
    timeout 60 script -qefc "$source_dir/scripts/run.sh" "$work/typescript" >"$work/run.out" 2>&1) ||
    status=$?
  [ "$status" -eq 130 ] || fail "Ctrl-C gave status $status, not 130"
  for text in "main: the PC App's summary:" "overall: 0 boards, 0 frames, 0.0 fps; no board connected" \
    "main: the run wrote, in $work/caller/runs/three:" "console.log" \
    "main: the run was ended with Ctrl-C"; do
    grep -qF -- "$text" "$work/run.out" || fail "after Ctrl-C, no '$text'"
  done
  grep -q "Input Test Num:" "$work/caller/runs/three/console.log" || fail "console.log lost its text"
else
  echo "the interactive run is not tried: script(1) is not installed"
fi

echo "main job: OUT, the folder's owner, busy ports and the interactive verdict as expected"
