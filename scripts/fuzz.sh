#!/usr/bin/env bash
# Runs one fuzz target for long: builds the fuzz preset (clang with libFuzzer and the
# sanitizers) if need be, then fuzzes TARGET for SECONDS over its seed corpus and a working
# corpus of its own. A crash is written to build/fuzz/crashes/; once it is fixed, keep the
# input as fuzz/TARGET/corpus/regression-<what> so that every test run replays it.
#   scripts/fuzz.sh TARGET SECONDS [libFuzzer options...]
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -lt 2 ]; then
    echo "usage: scripts/fuzz.sh TARGET SECONDS [libFuzzer options...]" >&2
    echo "targets: $(sed -n 's/^  \([a-z_]*\)$/\1/p; s/^  \([a-z_]*\))$/\1/p' fuzz/targets.cmake | tr '\n' ' ')" >&2
    exit 2
fi
target=$1 seconds=$2
shift 2
if [ ! -d "fuzz/$target/corpus" ]; then
    echo "scripts/fuzz.sh: no fuzz target '$target' (fuzz/$target/corpus is missing)" >&2
    exit 2
fi
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -eq 0 ]; then
    echo "scripts/fuzz.sh: '$seconds' is not a number of seconds" >&2
    exit 2
fi
[ -f build/fuzz/build.ninja ] || cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "$target"
mkdir -p "build/fuzz/corpus/$target" build/fuzz/crashes
# Absolute paths: a target may run in a folder of its own.
root=$PWD
# The target's own options (fuzz/TARGET/options: a size cap, a dictionary), before those given.
mapfile -t options < <(fuzz/options.sh "$root/fuzz/$target")
exec "$root/build/fuzz/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$root/build/fuzz/crashes/$target-" -print_final_stats=1 "${options[@]}" "$@" \
    "$root/build/fuzz/corpus/$target" "$root/fuzz/$target/corpus"
