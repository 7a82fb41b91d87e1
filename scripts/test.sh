#!/usr/bin/env bash
# Builds and runs the whole test suite in the host and host-asan presets.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh --tests

# A cap the user set (CMAKE_BUILD_PARALLEL_LEVEL) is kept. Otherwise: sanitizer builds of the
# Asio and HTTP sources take over a gigabyte a compiler, so the number of parallel jobs stays
# within the memory of the machine.
if [ -n "${CMAKE_BUILD_PARALLEL_LEVEL:-}" ]; then
  jobs=$CMAKE_BUILD_PARALLEL_LEVEL
else
  cores=$(nproc)
  mem_kb=$(awk '/MemAvailable/ {print $2}' /proc/meminfo)
  jobs=$(( mem_kb / (1536 * 1024) ))
  [ "$jobs" -lt 1 ] && jobs=1
  [ "$jobs" -gt "$cores" ] && jobs=$cores
fi

status=0
for preset in host host-asan; do
  echo "== $preset =="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  # JUnit results for CI, one file a preset.
  ctest --preset "$preset" --output-junit "$PWD/build/$preset/junit.xml" || status=1
done
exit $status
