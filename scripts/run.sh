#!/usr/bin/env bash
# The main job: the board program vemo on the virtual board, streaming camera frames to the
# PC App on loopback, with the board's front panel served for a browser.
#
# With a terminal on standard input the run is interactive: answer vemo's prompts, press keys
# on the panel page or with `vboard press` from another terminal. Otherwise it runs the
# factory scenario (scenarios/factory.toml, docs/scenarios.md): every test of vemo with a
# verdict, a line per test, and the scenario's exit status (0 when every test passed).
#
# Environment:
#   PANEL      where the front panel is served (default 127.0.0.1:8080)
#   PC         where the PC App listens in the interactive run (default 127.0.0.1:20000; port
#              0 picks a free port); the board's connection to the PC App's port goes there.
#              Without a terminal the factory scenario's PC App takes a free port of its own.
#   OUT        where the run's files go (default build/main-job in the repository; a relative
#              path starts from the current folder). A folder the main job made itself (it
#              holds the file .tobrin-main-job) is emptied first; any other folder that is not
#              empty is refused and left as it is.
#   BUILD_DIR  run the programs of this build tree as they are (build/host, say): nothing is
#              installed or built. Default: scripts/setup.sh, then the `run` preset's build.
set -euo pipefail

caller_dir=$PWD
root=$(cd "$(dirname "$0")/.." && pwd)
marker=.tobrin-main-job

# A path as the caller meant it: a relative one starts from the caller's folder.
absolute() {
  case $1 in
    /*) printf '%s\n' "$1" ;;
    *) printf '%s\n' "$caller_dir/$1" ;;
  esac
}

panel=${PANEL:-127.0.0.1:8080}
pc=${PC:-127.0.0.1:20000}
out=$(absolute "${OUT:-$root/build/main-job}")
pcapp_pid=""
pcapp_status=0

# The output folder: made new, or emptied when the main job made it; never another's files.
prepare_out() {
  if [ -e "$out" ] && [ ! -d "$out" ]; then
    echo "main: OUT=$out is not a folder; give a new or empty folder" >&2
    exit 2
  fi
  if [ -d "$out" ] && [ ! -f "$out/$marker" ] && [ -n "$(ls -A "$out")" ]; then
    echo "main: OUT=$out holds files the main job did not make; it is left alone." >&2
    echo "main: give a new or empty folder as OUT, or empty this one yourself" >&2
    exit 2
  fi
  if [ -d "$out" ]; then
    find "$out" -mindepth 1 -maxdepth 1 ! -name "$marker" -exec rm -rf -- {} +
  fi
  mkdir -p "$out"
  echo "This folder was made by scripts/run.sh, which empties it at its next run." >"$out/$marker"
}

# The three programs: those of BUILD_DIR, or the run preset's, set up and built here with
# the build's progress on standard error.
build_programs() {
  local build
  if [ -n "${BUILD_DIR:-}" ]; then
    build=$(absolute "$BUILD_DIR")
  else
    build=$root/build/run
    echo "main: installing what the build needs (scripts/setup.sh)" >&2
    "$root/scripts/setup.sh" >&2
    echo "main: building vemo, vboard and pcapp in $build (a few minutes the first time)" >&2
    (cd "$root" && cmake --preset run >/dev/null &&
      cmake --build --preset run --target vemo vboard vboard-shim pcapp) >&2
  fi
  vemo=$build/src/vemo/vemo
  vboard=$build/src/vboard/cli/vboard
  pcapp=$build/src/pcapp/pcapp
  for program in "$vemo" "$vboard" "$pcapp"; do
    if [ ! -x "$program" ]; then
      echo "main: $program is missing (is $build a build tree of this project?)" >&2
      exit 1
    fi
  done
}

# The PC App listens at $pc; wait until it does, and keep where (its port, when $pc asks for
# a free one) in $pc: the board's connection to the PC App's port goes there. The PC App
# writes to files, so that its messages do not run through the board's console; its summary
# is shown at the end. When it cannot start, its own message says why, and the run ends.
start_pcapp() {
  "$pcapp" --listen "$pc" --out "$out/frames" --format png \
    --report "$out/pcapp-report.json" "$@" >"$out/pcapp.out" 2>"$out/pcapp.err" &
  pcapp_pid=$!
  local listening
  for _ in $(seq 100); do
    listening=$(sed -n 's/^pcapp: listening on //p' "$out/pcapp.err" 2>/dev/null)
    if [ -n "$listening" ]; then
      pc=$listening
      return 0
    fi
    if ! kill -0 "$pcapp_pid" 2>/dev/null; then
      local status=0
      wait "$pcapp_pid" || status=$?
      pcapp_pid=""
      echo "main: the PC App did not start (status $status):" >&2
      cat "$out/pcapp.err" >&2
      exit $((status == 0 ? 1 : status))
    fi
    sleep 0.1
  done
  echo "main: the PC App is not listening on $pc after 10 s; the run ends" >&2
  exit 1
}

# Ends the PC App (it finishes the frame in flight) and keeps its exit status.
stop_pcapp() {
  [ -n "$pcapp_pid" ] || return 0
  kill -TERM "$pcapp_pid" 2>/dev/null || true
  pcapp_status=0
  wait "$pcapp_pid" || pcapp_status=$?
  pcapp_pid=""
}

# Waits up to $1 seconds for the PC App to end by itself (its boards done), then ends it.
await_pcapp() {
  for _ in $(seq $(($1 * 10))); do
    kill -0 "$pcapp_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pcapp_pid" 2>/dev/null; then
    echo "main: the PC App still waits for boards after $1 s; it is stopped" >&2
  fi
  stop_pcapp
}

# The PC App's verdict on an interactive run, from its report, as a status and a sentence:
# a stream that the operator ended with a key (the board closed it before the last frame:
# "vanished") is no failure; a failed frame check is 1, frames that could not be saved 2, a
# protocol fault or a board too slow for the deadline 3. No stream at all is no failure
# either. Without a readable report: the PC App's own status.
interactive_verdict() {
  python3 - "$1" 2>/dev/null <<'EOF' || echo "$pcapp_status the PC App left no readable report"
import json, sys
boards = json.load(open(sys.argv[1]))["boards"]
worst, why = 0, ""
for b in boards:
    if b["outcome"] in ("protocol", "timeout") and worst < 3:
        worst, why = 3, "a stream broke (%s)" % b["outcome"]
    elif b["outcome"] == "output" and worst < 2:
        worst, why = 2, "frames could not be saved"
    elif any(b["check_failures"].values()) and worst < 1:
        worst, why = 1, "a frame check failed"
if not boards:
    why = "no PC stream ran"
elif worst == 0:
    ended = sum(b["outcome"] == "vanished" for b in boards)
    streams = "1 PC stream" if len(boards) == 1 else "%d PC streams" % len(boards)
    if ended == 0:
        why = "%s passed" % streams
    elif len(boards) == 1:
        why = "%s passed, ended by a key" % streams
    else:
        why = "%s passed, %d of them ended by a key" % (streams, ended)
print(worst, why)
EOF
}

# What the LCD pictures' folder holds, from its index: a picture each time the LCD changed,
# and how many draws they stand for.
lcd_frames_text() {
  local index=$1/index.jsonl pictures draws
  pictures=$(grep -c '"file"' "$index" 2>/dev/null || true)
  draws=$(tail -n 1 "$index" 2>/dev/null | sed -n 's/.*"last_draw":\([0-9]*\).*/\1/p')
  if [ -z "$draws" ]; then
    echo "the pictures the program drew on the LCD: none"
  else
    local p=pictures d=draws
    [ "$pictures" -ne 1 ] || p=picture
    [ "$draws" -ne 1 ] || d=draw
    echo "$pictures distinct $p of $draws LCD $d, in order (index.jsonl: which draws each is)"
  fi
}

# Every file and folder of the run, with what it holds.
list_outputs() {
  echo "main: the run wrote, in $out:"
  local path name what
  for path in "$out"/*; do
    [ -e "$path" ] || continue
    name=$(basename "$path")
    case $name in
      trace.jsonl) what="the board's trace, one device operation a line, repeated polls once" ;;
      lcd.png) what="the LCD as the program left it" ;;
      lcd-frames) what=$(lcd_frames_text "$path") ;;
      codec-out.wav) what="what the codec played" ;;
      frames) what="the camera frames the PC App received" ;;
      pcapp-report.json) what="the PC App's report of every frame" ;;
      pcapp.out) what="the PC App's summary" ;;
      pcapp.err) what="the PC App's messages" ;;
      console.log) what="everything vemo wrote on its console" ;;
      junit.xml) what="the scenario's verdicts as JUnit XML" ;;
      report.json) what="the scenario's tests, steps and measurements (docs/scenarios.md)" ;;
      pc-*) what="one run of the PC App: its report, frames and messages" ;;
      test-*-lcd.png) what="the LCD when a test failed" ;;
      *) what="" ;;
    esac
    if [ -d "$path" ]; then
      printf '  %-20s %6s files  %s\n' "$name/" "$(find "$path" -type f | wc -l)" "$what"
    else
      printf '  %-20s %6s        %s\n' "$name" "$(du -h --apparent-size "$path" | cut -f1)" "$what"
    fi
  done
}

# The board's options in the interactive mode: the panel, the moving camera pattern, and the
# files. The trace writes a run of repeated polls once: a menu waiting for a key polls the
# keypad thousands of times a second.
board_options=()
set_board_options() {
  board_options=(--panel "$panel" --camera-source moving
    --trace "$out/trace.jsonl" --trace-collapse
    --lcd-png "$out/lcd.png" --lcd-frames "$out/lcd-frames" --codec-out "$out/codec-out.wav")
}

run_interactive() {
  start_pcapp --boards 512 --frames 300
  echo "main: the PC App serves camera streams on $pc; frames go to $out/frames"
  echo "main: vemo's prompts take two kinds of input:"
  echo "main:   \"Input Test Num:\", \"Any : Stop\", the codec menu and \"Any Key To Ret:\": a number typed here and Enter (0 LED test, 1 camera menu, 2 codec test, # quits)"
  echo "main:   \"Any Key to stop\" (the LED test) and running pictures (\"Image to ...\"): a keypad key, on the panel page (click, or 0-9/A-F on the PC keyboard) or '$vboard press 5' from another terminal"
  # Ctrl-C goes to vboard, which ends vemo with it; the run then ends as after vemo's own
  # end, with the PC App's summary and the list of files. vemo's console is kept in
  # console.log as it goes to the terminal (tee -i: Ctrl-C leaves the copy running).
  local interrupted=false status=0
  trap 'interrupted=true' INT
  set +e
  "$vboard" run "${board_options[@]}" --pc "$pc" -- "$vemo" | tee -i "$out/console.log"
  status=${PIPESTATUS[0]}
  set -e
  trap 'exit 130' INT
  ! $interrupted || echo # the terminal's ^C ends no line
  stop_pcapp
  echo "main: the PC App's summary:"
  cat "$out/pcapp.out" "$out/pcapp.err"
  list_outputs
  if $interrupted; then
    echo "main: the run was ended with Ctrl-C (vemo's status $status)"
    exit 130
  fi
  if [ $status -ne 0 ]; then
    echo "main: vemo on the virtual board ended with status $status"
    exit $status
  fi
  local verdict
  verdict=$(interactive_verdict "$out/pcapp-report.json")
  echo "main: vemo ended with status 0; the PC App's verdict: ${verdict#* } (status ${verdict%% *})"
  exit "${verdict%% *}"
}

# Without a terminal: the factory scenario (scenarios/factory.toml) on the virtual clock,
# every test of vemo with a verdict, a line per test as it ends. vboard test starts the PC
# App itself, once for each PC stream. The exit status is the scenario's: 0 every test
# passed, 1 one failed, 2 a bad scenario, 124 its time limit passed.
run_scenario() {
  local status=0
  "$vboard" test "$root/scenarios/factory.toml" --panel "$panel" \
    --lcd-frames "$out/lcd-frames" --out "$out" \
    --junit "$out/junit.xml" --json "$out/report.json" || status=$?
  local summary
  for summary in "$out"/pc-*/pcapp.out; do
    # The PC App that waited for a stream that never came (the last one) has nothing to say.
    [ -s "$summary" ] && ! grep -Eq '^overall: 0 (of [0-9]+ )?boards' "$summary" || continue
    echo "main: the PC App's summary ($(basename "$(dirname "$summary")")):"
    cat "$summary"
  done
  list_outputs
  echo "main: the factory scenario ended with status $status"
  exit $status
}

main() {
  prepare_out
  build_programs
  set_board_options
  trap stop_pcapp EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  echo "main: front panel on http://$panel/ (open the address vboard prints, with its key, to watch the board)"
  if [ -t 0 ]; then
    run_interactive
  else
    run_scenario
  fi
}

# Sourced (by its test), it only defines its functions.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  main
fi
