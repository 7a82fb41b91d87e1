#!/usr/bin/env bash
# The test command's set-up, build-job cap and JUnit output, checked with stand-ins for
# setup, cmake and ctest that record how they were called.
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/repo/scripts" "$work/bin"
cp "$source_dir/scripts/test.sh" "$work/repo/scripts/"
printf '#!/bin/sh\necho "setup $*" >>"%s/calls"\n' "$work" >"$work/repo/scripts/setup.sh"
for tool in cmake ctest; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\n' "$tool" "$work" >"$work/bin/$tool"
done
chmod +x "$work/repo/scripts/"*.sh "$work/bin/"*

fail() { echo "FAIL: $*"; cat "$work/calls"; exit 1; }

# A cap set by the user is the number of build jobs.
PATH="$work/bin:$PATH" CMAKE_BUILD_PARALLEL_LEVEL=3 "$work/repo/scripts/test.sh" >/dev/null
grep -q '^setup --tests$' "$work/calls" || fail "the tests' packages are not set up"
grep -q '^cmake --build --preset host -j 3$' "$work/calls" || fail "host build not at -j 3"
grep -q '^cmake --build --preset host-asan -j 3$' "$work/calls" || fail "asan build not at -j 3"
for preset in host host-asan; do
  grep -q "^ctest --preset $preset --output-junit $work/repo/build/$preset/junit.xml\$" \
    "$work/calls" || fail "no JUnit output for $preset"
done

# Without a cap the memory-based one applies: some positive number of jobs.
rm "$work/calls"
PATH="$work/bin:$PATH" env -u CMAKE_BUILD_PARALLEL_LEVEL "$work/repo/scripts/test.sh" >/dev/null
grep -Eq '^cmake --build --preset host -j [1-9][0-9]*$' "$work/calls" || fail "no job cap"
echo "test command: job cap and JUnit output as expected"
