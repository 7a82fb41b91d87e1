#!/usr/bin/env bash
# The performance figures of docs/performance.md, measured: each pair side by side in the same
# run, several rounds, and every ratio with its minimum, median and maximum beside its aim.
# Release build. The machine may be busy: a ratio compares the two figures of one round only.
#
#   scripts/bench.sh [--rounds N]      N rounds of each pair (default 5)
#
# Exit status: 0 every figure was measured (whether or not it meets its aim), 1 a benchmark
# failed or gave no figure, 2 bad use.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=5
usage() {
  echo "usage: scripts/bench.sh [--rounds N]" >&2
  exit 2
}
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds)
      [ $# -ge 2 ] && [[ "$2" =~ ^[1-9][0-9]{0,2}$ ]] || usage
      rounds=$2
      shift 2
      ;;
    *) usage ;;
  esac
done

scripts/setup.sh --tests
cmake --preset release >/dev/null
cmake --build --preset release --target pcapp_stream_bench pcapp_save_bench \
  pcapp_frame_checks_bench vboard_startup_bench vboard_stream_bench vboard_allocation_bench
bench=build/release/bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# One figure of one benchmark's rounds: its minimum, median and maximum, whether the median
# meets the aim ("at least X" or "at most X"; "none" for a figure without one), and the
# medians of the benchmark's other
# figures (the two sides of a ratio, and what bounds it where the benchmark measures that).
summarise() {
  python3 - "$@" <<'EOF'
import json, statistics, sys
path, name, counter, kind, aim = sys.argv[1:6]
runs = [b for b in json.load(open(path))["benchmarks"]
        if b.get("run_type", "iteration") == "iteration" and
        (b["name"] == name or b["name"].startswith(name + "/"))]
errors = [b.get("error_message", "") for b in runs if b.get("error_occurred")]
values = sorted(b[counter] for b in runs if not b.get("error_occurred") and counter in b)
if errors or not values:
    print("failed: " + (errors[0] if errors else "no " + counter + " in the output"))
    sys.exit(1)
median = statistics.median(values)
if kind == "none":
    verdict = ""
else:
    meets = median >= float(aim) if kind == "at least" else median <= float(aim)
    verdict = "meets" if meets else "MISSES"
others = sorted({k for b in runs for k, v in b.items()
                 if isinstance(v, (int, float)) and k != counter and k not in (
                     "family_index", "per_family_instance_index", "repetitions",
                     "repetition_index", "threads", "iterations", "real_time", "cpu_time")})
sides = ", ".join("%s %.4g" % (k, statistics.median(b[k] for b in runs if k in b))
                  for k in others)
aim_text = "-" if kind == "none" else kind + " " + aim
print("%-8.3g %-8.3g %-8.3g %-15s %-7s %s" % (values[0], median, values[-1], aim_text, verdict,
                                             sides))
EOF
}

# row LABEL PROGRAM BENCHMARK COUNTER KIND AIM: runs the benchmark for every round and prints
# one line of the table.
row() {
  local label=$1 program=$2 benchmark=$3 counter=$4 kind=$5 aim=$6 line
  local out=$work/${benchmark}.json
  if ! "$program" --benchmark_filter="^${benchmark}(/|\$)" --benchmark_repetitions="$rounds" \
    --benchmark_format=json >"$out" 2>"$work/${benchmark}.err"; then
    printf '%-62s failed: %s\n' "$label" "$(tail -n 1 "$work/${benchmark}.err")"
    failed=1
    return
  fi
  if ! line=$(summarise "$out" "$benchmark" "$counter" "$kind" "$aim"); then
    failed=1
  fi
  printf '%-62s %s\n' "$label" "$line"
}

# board_row LABEL PROGRAM [ARGS...]: a figure of one of the virtual board's benchmarks, which
# take --rounds, measure their pairs themselves and end with the line
#   NAME: min X, median Y, max Z (aim: AIM) met|missed
# after a line "medians: ..." of the figure's two sides where it has them.
board_row() {
  local label=$1 program=$2 out=$work/$(basename "$2").out line
  shift 2
  if ! "$program" --rounds "$rounds" "$@" >"$out" 2>&1; then
    printf '%-62s failed: %s\n' "$label" "$(tail -n 1 "$out")"
    failed=1
    return
  fi
  line=$(sed -nE 's/^.*: min ([^,]+), median ([^,]+), max ([^ ]+) \(aim: (.*)\) (met|missed)$/\1 \2 \3 \4|\5/p' \
    "$out" | tail -n 1)
  if [ -z "$line" ]; then
    printf '%-62s failed: no figure in its output\n' "$label"
    failed=1
    return
  fi
  local figures=${line%|*} verdict=${line##*|} sides
  sides=$(sed -n 's/^medians: //p' "$out" | tail -n 1)
  read -r min median max aim <<<"$figures"
  if [ "$aim" = - ]; then
    verdict=
  elif [ "$verdict" = met ]; then
    verdict=meets
  else
    verdict=MISSES
  fi
  printf '%-62s %-8s %-8s %-8s %-15s %-7s %s\n' "$label" "$min" "$median" "$max" "$aim" "$verdict" \
    "$sides"
}

echo "bench: rounds of each pair: $rounds; load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-62s %-8s %-8s %-8s %-23s %s\n' "figure (a ratio is the first over the second)" min median \
  max aim "medians of its figures"
board_row "CPU of vboard + vemo streaming at 30 frames/s, real clock" \
  "$bench/vboard/vboard_stream_bench" --only cpu
board_row "frames/s, vemo on vboard vs the models in its own process" \
  "$bench/vboard/vboard_stream_bench" --only fps
row "frames/s, vemo on vboard vs the minimal board client, to pcapp" \
  "$bench/pcapp/pcapp_stream_bench" BM_VemoVsMinimalClient ratio "at least" 0.7
row "frames/s, pcapp from the minimal board client vs the raw loop" \
  "$bench/pcapp/pcapp_stream_bench" BM_PcappVsRawLoop ratio "at least" 0.8
row "pcapp saving PNG vs libpng at compression level 1" \
  "$bench/pcapp/pcapp_save_bench" BM_SavePngVsLibpng ratio "at least" 0.8
row "pcapp saving PGM vs bare file writes" \
  "$bench/pcapp/pcapp_save_bench" BM_SavePgmVsBareWrites ratio "at least" 0.8
row "--view with 300 boards: stream throughput vs without" \
  "$bench/pcapp/pcapp_stream_bench" BM_ViewWith300Boards ratio "at least" 0.9
board_row "allocations per frame in the daemon without a trace" \
  "$bench/vboard/vboard_allocation_bench"
echo "beside the table:"
row "pcapp's frame checks: a one-pass reference's time vs theirs" \
  "$bench/pcapp/pcapp_frame_checks_bench" BM_FrameChecksVsOnePass ratio "at least" 0.8
row "frames/s, pcapp from the minimal board client saving PGM vs not" \
  "$bench/pcapp/pcapp_stream_bench" BM_SavingVsNot ratio none -
board_row "vboard run -- true vs an empty program with its libraries" \
  "$bench/vboard/vboard_startup_bench"
echo "scale: boards streaming to one pcapp at once, on vboard (--camera-fps 0) beside as many"
echo "in-process boards; the medians give the aggregate frames/s and the CPU (us) a frame of each:"
for boards in 1 4 16 64; do
  board_row "aggregate frames/s, $boards boards on vboard vs in-process" \
    "$bench/vboard/vboard_stream_bench" --only scale --boards "$boards"
done
echo "bench: load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
exit $failed
