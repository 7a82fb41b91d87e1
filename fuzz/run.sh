#!/bin/sh
# Runs one fuzz target briefly for the test suite: its seed corpus (regression inputs
# included), then new inputs for a bounded number of runs and seconds. New corpus entries and
# any crash go to WORK, never to the seed folder.
#   fuzz/run.sh TARGET_BINARY SEED_DIR WORK_DIR RUNS SECONDS
set -eu
binary=$1 seeds=$2 work=$3 runs=$4 seconds=$5
if [ ! -x "$binary" ]; then
    echo "skipped: $binary was not built (the fuzz build needs clang-16 and libFuzzer; see fuzz.build)"
    exit 77
fi
rm -rf "$work"
mkdir -p "$work/corpus"
# The target's own options (fuzz/TARGET/options: a size cap, a dictionary).
options=$("$(dirname "$0")/options.sh" "$(dirname "$seeds")")
# shellcheck disable=SC2086 # one option a word
exec "$binary" -runs="$runs" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$work/" -print_final_stats=1 $options "$work/corpus" "$seeds"
