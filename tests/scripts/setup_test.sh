#!/usr/bin/env bash
# The set-up's two sets: what running needs (the main job's) and, with --tests, what the
# tests need on top; checked with stand-ins for dpkg-query, apt-get and npm that record how
# they were called, every package taken as missing.
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/repo/scripts" "$work/repo/tests/browser" "$work/bin"
cp "$source_dir/scripts/setup.sh" "$work/repo/scripts/"
printf '#!/bin/sh\nexit 1\n' >"$work/bin/dpkg-query"
for tool in apt-get npm; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\n' "$tool" "$work" >"$work/bin/$tool"
done
printf '#!/bin/sh\nexec "$@"\n' >"$work/bin/sudo"
chmod +x "$work/repo/scripts/setup.sh" "$work/bin/"*

fail() { echo "FAIL: $*"; cat "$work/calls" 2>/dev/null; exit 1; }

# The packages of the one install call (every package is missing, so all of them).
installed() { grep '^apt-get install' "$work/calls" | tr ' ' '\n'; }

PATH="$work/bin:$PATH" "$work/repo/scripts/setup.sh" >/dev/null
for p in cmake ninja-build libcli11-dev libcpp-httplib-dev libpng-dev python3; do
  installed | grep -qx "$p" || fail "running needs $p"
done
for p in qemu-user g++-arm-linux-gnueabi gcc-arm-none-eabi chromium nodejs npm libgtest-dev \
  libbenchmark-dev valgrind help2man; do
  installed | grep -qx "$p" && fail "the run set installs the test-only $p"
done
grep -q '^npm ' "$work/calls" && fail "the run set installs npm packages"

rm "$work/calls"
PATH="$work/bin:$PATH" "$work/repo/scripts/setup.sh" --tests >/dev/null
for p in cmake python3 qemu-user gcc-arm-none-eabi chromium libgtest-dev help2man; do
  installed | grep -qx "$p" || fail "--tests does not install $p"
done
grep -q '^npm ci --prefix .*/tests/browser' "$work/calls" ||
  fail "--tests installs no playwright-core"

status=0
PATH="$work/bin:$PATH" "$work/repo/scripts/setup.sh" --everything >/dev/null 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "an unknown option gave status $status"
echo "setup: the run set and the test set as expected"
