#!/usr/bin/env bash
# Builds and runs the whole test suite in the host and host-asan presets.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

# Sanitizer builds of the Asio and HTTP sources take over a gigabyte a compiler: keep the
# number of parallel jobs within the memory of the machine.
cores=$(nproc)
mem_kb=$(awk '/MemAvailable/ {print $2}' /proc/meminfo)
jobs=$(( mem_kb / (1536 * 1024) ))
[ "$jobs" -lt 1 ] && jobs=1
[ "$jobs" -gt "$cores" ] && jobs=$cores

status=0
for preset in host host-asan; do
  echo "== $preset =="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" || status=1
done
exit $status
