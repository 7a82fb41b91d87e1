#!/usr/bin/env bash
# The benchmark command's table, checked with stand-ins for setup, cmake and the benchmark
# programs: each figure's minimum, median and maximum over the rounds, its aim and verdict,
# a benchmark that fails, the virtual board's own figures, and its options.
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

repo=$work/repo
bench=$repo/build/release/bench/pcapp
mkdir -p "$repo/scripts" "$work/bin" "$bench"
cp "$source_dir/scripts/bench.sh" "$repo/scripts/"
printf '#!/bin/sh\necho "setup $*" >>"%s/calls"\n' "$work" >"$repo/scripts/setup.sh"
printf '#!/bin/sh\necho "cmake $*" >>"%s/calls"\n' "$work" >"$work/bin/cmake"

# A benchmark program that prints, in Google Benchmark's JSON, one repetition of the benchmark
# asked for with each value of its table, in turn (rounds beyond the table repeat its last).
# A value "error" is a repetition that failed.
stand_in() {
  local program=$1
  shift
  {
    echo '#!/usr/bin/env bash'
    echo "echo \"\$(basename \"\$0\") \$*\" >>\"$work/calls\""
    echo 'filter=${1#--benchmark_filter=^}; filter=${filter%%(*}; reps=${2#--benchmark_repetitions=}'
    echo 'declare -A table'
    for entry in "$@"; do
      echo "table[${entry%%=*}]='${entry#*=}'"
    done
    cat <<'EOS'
read -r -a values <<<"${table[$filter]}"
echo '{"context": {}, "benchmarks": ['
for ((i = 0; i < reps; ++i)); do
  v=${values[$((i < ${#values[@]} ? i : ${#values[@]} - 1))]}
  [ $i -gt 0 ] && echo ','
  if [ "$v" = error ]; then
    echo "{\"name\": \"$filter/iterations:1/manual_time\", \"run_type\": \"iteration\", \"error_occurred\": true, \"error_message\": \"pcapp did not start\"}"
  else
    echo "{\"name\": \"$filter/iterations:1/manual_time\", \"run_type\": \"iteration\", \"repetitions\": $reps, \"real_time\": 1, \"ratio\": $v, \"side_fps\": 100}"
  fi
done
echo ", {\"name\": \"${filter}_median\", \"run_type\": \"aggregate\", \"ratio\": 99}]}"
EOS
  } >"$bench/$program"
  chmod +x "$bench/$program"
}
stand_in pcapp_stream_bench "BM_PcappVsRawLoop=0.9 0.7 1.0" "BM_ViewWith300Boards=0.5 0.95 0.6" \
  "BM_VemoVsMinimalClient=0.75 0.8 0.71" "BM_SavingVsNot=0.6 0.4 0.5"
stand_in pcapp_save_bench "BM_SavePngVsLibpng=0.85" "BM_SavePgmVsBareWrites=0.81 0.79 0.8"
stand_in pcapp_frame_checks_bench "BM_FrameChecksVsOnePass=1.5 1.25 1.75"
# The virtual board's benchmarks measure their own rounds and end with a line of their own.
mkdir -p "$repo/build/release/bench/vboard"
cat >"$repo/build/release/bench/vboard/vboard_startup_bench" <<EOS
#!/bin/sh
echo "vboard_startup_bench \$*" >>"$work/calls"
echo "round 1: 1.41"
echo "vboard run -- true / empty program with the same libraries: min 1.2, median 1.41, max 2.5 (aim: at most 2) met"
EOS
chmod +x "$repo/build/release/bench/vboard/vboard_startup_bench"
cat >"$repo/build/release/bench/vboard/vboard_stream_bench" <<EOS
#!/bin/sh
echo "vboard_stream_bench \$*" >>"$work/calls"
case "\$*" in
*"--only cpu"*)
  echo "round 1: vboard + vemo 0.0100 cores"
  echo "CPU of vboard + vemo streaming the default camera (30 frames/s, real clock), cores: min 0.008, median 0.01, max 0.02 (aim: at most 0.03) met" ;;
*"--only fps"*)
  echo "medians: vboard_fps 10000, in_process_fps 25000"
  echo "frames/s, vemo on vboard (--camera-fps 0) / the same vemo on the in-process board: min 0.38, median 0.4, max 0.41 (aim: at least 0.8) missed" ;;
*"--only scale"*)
  echo "medians: vboard_fps 20000, in_process_fps 25000, vboard_cpu_us_a_frame 50.0, in_process_cpu_us_a_frame 40.0"
  echo "aggregate frames/s, N boards on vboard / as many in-process boards: min 0.7, median 0.8, max 0.9 (aim: -) met" ;;
esac
EOS
cat >"$repo/build/release/bench/vboard/vboard_allocation_bench" <<EOS
#!/bin/sh
echo "vboard_allocation_bench \$*" >>"$work/calls"
echo "allocations a frame in the daemon without a trace: min 0, median 0, max 0 (aim: at most 0) met"
echo "allocations a frame in the daemon with a trace (for reading): min 71, median 71, max 71"
EOS
chmod +x "$repo/build/release/bench/vboard/"*
chmod +x "$repo/scripts/"*.sh "$work/bin/"*

fail() {
  echo "FAIL: $*"
  echo "--- output"
  cat "$work/out"
  echo "--- calls"
  cat "$work/calls"
  exit 1
}
# expect LABEL-START MIN MEDIAN MAX AIM VERDICT: the row of that figure reads so.
expect() {
  grep -E "^$1.* $2 +$3 +$4 +at least $5 +$6 " "$work/out" >/dev/null ||
    fail "row '$1' is not '$2 $3 $4 at least $5 $6'"
}

PATH="$work/bin:$PATH" "$repo/scripts/bench.sh" --rounds 3 >"$work/out" 2>&1 ||
  fail "exit status $? with every figure measured"
grep -q '^setup --tests$' "$work/calls" || fail "the benchmarks' packages are not set up"
grep -q '^cmake --build --preset release ' "$work/calls" || fail "no release build"
grep -q 'pcapp_stream_bench --benchmark_filter=^BM_PcappVsRawLoop(/|\$) --benchmark_repetitions=3 ' \
  "$work/calls" || fail "the rounds are not the benchmark's repetitions"
expect "frames/s, pcapp from the minimal board client vs the raw loop" 0.7 0.9 1 0.8 meets
expect "--view with 300 boards" 0.5 0.6 0.95 0.9 MISSES
expect "frames/s, vemo on vboard vs the minimal board client" 0.71 0.75 0.8 0.7 meets
expect "pcapp saving PNG" 0.85 0.85 0.85 0.8 meets
expect "pcapp saving PGM" 0.79 0.8 0.81 0.8 meets
expect "pcapp's frame checks" 1.25 1.5 1.75 0.8 meets
grep -q 'side_fps 100' "$work/out" || fail "the sides of a ratio are not shown"
grep -Eq '^frames/s, pcapp from the minimal board client saving PGM vs not +0.4 +0.5 +0.6 +- +side_fps' \
  "$work/out" || fail "a figure without an aim is not shown as such"
grep -Eq '^vboard run -- true vs an empty program.* 1.2 +1.41 +2.5 +at most 2 +meets' "$work/out" ||
  fail "the virtual board's figure is not in the table"
grep -q '^vboard_startup_bench --rounds 3$' "$work/calls" || fail "the board's benchmark got no rounds"
grep -Eq '^CPU of vboard \+ vemo.* 0.008 +0.01 +0.02 +at most 0.03 +meets' "$work/out" ||
  fail "the CPU figure is not in the table"
grep -Eq '^frames/s, vemo on vboard vs the models.* 0.38 +0.4 +0.41 +at least 0.8 +MISSES +vboard_fps 10000, in_process_fps 25000$' \
  "$work/out" || fail "the in-process ratio, or its sides, is not in the table"
grep -Eq '^allocations per frame.* 0 +0 +0 +at most 0 +meets' "$work/out" ||
  fail "the allocation figure is not in the table"
grep -Eq '^aggregate frames/s, 64 boards on vboard vs in-process +0.7 +0.8 +0.9 +- +vboard_fps 20000, in_process_fps 25000, vboard_cpu_us_a_frame 50.0, in_process_cpu_us_a_frame 40.0$' \
  "$work/out" || fail "the 64-board scale figure is not in the table"
for call in "vboard_stream_bench --rounds 3 --only cpu" "vboard_stream_bench --rounds 3 --only fps" \
  "vboard_stream_bench --rounds 3 --only scale --boards 1" \
  "vboard_stream_bench --rounds 3 --only scale --boards 64" \
  "vboard_allocation_bench --rounds 3"; do
  grep -qx "$call" "$work/calls" || fail "no call '$call'"
done

# A round that fails makes the figure a failure and the command's status 1.
stand_in pcapp_stream_bench "BM_PcappVsRawLoop=0.9 error" "BM_ViewWith300Boards=0.95" \
  "BM_VemoVsMinimalClient=0.8" "BM_SavingVsNot=0.5"
status=0
PATH="$work/bin:$PATH" "$repo/scripts/bench.sh" --rounds 2 >"$work/out" 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "exit status $status with a failed benchmark, not 1"
grep -q "^frames/s, pcapp from the minimal board client vs the raw loop.*failed: pcapp did not start" \
  "$work/out" || fail "the failure is not shown"
expect "--view with 300 boards" 0.95 0.95 0.95 0.9 meets

for bad in "--rounds 0" "--rounds x" "--rounds" "--fast"; do
  status=0
  # shellcheck disable=SC2086
  PATH="$work/bin:$PATH" "$repo/scripts/bench.sh" $bad >"$work/out" 2>&1 || status=$?
  [ "$status" -eq 2 ] || fail "'$bad' gave status $status, not 2"
  grep -q "usage: scripts/bench.sh" "$work/out" || fail "'$bad' gave no usage line"
done
echo "bench command: table, failures and options as expected"
