#!/usr/bin/env bash
# The set-up's two sets: what running needs (the main job's) and, with --tests, what the
# tests need on top, and the source packages each fetches into the cache folder; checked with
# stand-ins for dpkg-query, apt-get, npm and the fetch scripts that record how they were
# called, every package taken as missing, then every package present.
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
for script in httplib-header debian-source; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\n' "$script" "$work" >"$work/repo/scripts/$script.sh"
done
chmod +x "$work/repo/scripts/"*.sh "$work/bin/"*

fail() { echo "FAIL: $*"; cat "$work/calls" 2>/dev/null; exit 1; }

# The packages of the one install call (every package is missing, so all of them).
installed() { grep '^apt-get install' "$work/calls" | tr ' ' '\n'; }

PATH="$work/bin:$PATH" "$work/repo/scripts/setup.sh" >/dev/null
for p in cmake ninja-build libcli11-dev libcpp-httplib-dev libpng-dev python3; do
  installed | grep -qx "$p" || fail "running needs $p"
done
for p in qemu-user g++-arm-linux-gnueabi gcc-arm-none-eabi chromium nodejs npm libgtest-dev \
  libbenchmark-dev valgrind help2man vde2; do
  installed | grep -qx "$p" && fail "the run set installs the test-only $p"
done
grep -q '^npm ' "$work/calls" && fail "the run set installs npm packages"
grep -qx "httplib-header $work/repo/cache/cpp-httplib" "$work/calls" ||
  fail "the run set does not fetch cpp-httplib's header into the cache folder"
grep -q '^debian-source musl' "$work/calls" && fail "the run set fetches musl's source"

rm "$work/calls"
PATH="$work/bin:$PATH" "$work/repo/scripts/setup.sh" --tests >/dev/null
for p in cmake python3 qemu-user gcc-arm-none-eabi chromium libgtest-dev help2man vde2; do
  installed | grep -qx "$p" || fail "--tests does not install $p"
done
grep -q '^npm ci --prefix .*/tests/browser' "$work/calls" ||
  fail "--tests installs no playwright-core"
grep -qx "debian-source musl $work/repo/cache/musl" "$work/calls" ||
  fail "--tests does not fetch musl's source into the cache folder"

# Everything present: nothing installed, the count said; a source in the cache stays.
rm "$work/calls"
printf '#!/bin/sh\necho "install ok installed"\n' >"$work/bin/dpkg-query"
mkdir -p "$work/repo/cache/musl/source"
echo 1.2.3 >"$work/repo/cache/musl/source/VERSION"
out=$(PATH="$work/bin:$PATH" "$work/repo/scripts/setup.sh" --tests)
echo "$out" | grep -qE '^setup: all [0-9]+ packages present$' || fail "no count of present packages: $out"
grep -q '^apt-get' "$work/calls" && fail "apt-get ran with every package present"
grep -q '^debian-source' "$work/calls" && fail "musl's source was fetched again"

status=0
PATH="$work/bin:$PATH" "$work/repo/scripts/setup.sh" --everything >/dev/null 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "an unknown option gave status $status"
echo "setup: the run set and the test set as expected"
