#!/usr/bin/env bash
# Configuring fetches nothing: a copy of the repository configured with the network absent
# (a namespace of its own, when this runs as root) and every fetch tool made unavailable
# (stand-ins that record a call and fail). With the cache folder in place the `run` preset
# takes cpp-httplib's single header from it, without a warning; without the cache folder the
# configure still succeeds and names the set-up command, and an ARM preset stops with the
# set-up command that fetches musl's source. No host preset warns with the cache in place.
#
#   offline_configure_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
if [ ! -f "$source_dir/cache/cpp-httplib/include/httplib.h" ]; then
  echo "skipped: cpp-httplib's header is not in the cache folder (scripts/setup.sh fetches it)"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/bin"
for tool in apt-get apt apt-src dget dpkg-source curl wget git npm; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\nexit 1\n' "$tool" "$work" >"$work/bin/$tool"
done
chmod +x "$work/bin/"*
offline=()
if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null 2>&1 && unshare --net true 2>/dev/null; then
  offline=(unshare --net)
fi

fail() {
  echo "FAIL: $*"
  cat "$work/calls" 2>/dev/null || true
  exit 1
}

# The repository's own files, without build trees or caches.
copy() {
  mkdir -p "$1"
  tar -C "$source_dir" --exclude=./build --exclude=./cache --exclude=./.git \
    --exclude=node_modules -cf - . | tar -C "$1" -xf -
}

configure() { # REPO PRESET: its output in REPO/configure-PRESET.log
  (cd "$1" && PATH="$work/bin:$PATH" "${offline[@]}" cmake --preset "$2") >"$1/configure-$2.log" 2>&1
}

# The cache in place: the header-only build, no warning at all (no unused preset variable).
copy "$work/cached"
mkdir -p "$work/cached/cache"
cp -a "$source_dir/cache/cpp-httplib" "$work/cached/cache/"
configure "$work/cached" run || fail "the run preset does not configure offline: $(cat "$work/cached/configure-run.log")"
grep -q 'TOBRIN_HTTPLIB_HEADER_ONLY:INTERNAL=ON' "$work/cached/build/run/CMakeCache.txt" ||
  fail "the run preset did not take the header from the cache folder"
# No host preset warns (a variable it sets and its build does not use, say).
for preset in run install release host; do
  [ "$preset" = run ] || configure "$work/cached" "$preset" ||
    fail "the $preset preset does not configure offline: $(tail -5 "$work/cached/configure-$preset.log")"
  if grep -q 'Warning' "$work/cached/configure-$preset.log"; then
    fail "the $preset preset warns: $(cat "$work/cached/configure-$preset.log")"
  fi
done

# No cache folder: the packaged library, and the set-up command named.
copy "$work/fresh"
configure "$work/fresh" run || fail "without the cache the run preset fails: $(cat "$work/fresh/configure-run.log")"
grep -q 'scripts/setup.sh fetches the header' "$work/fresh/configure-run.log" ||
  fail "the run preset does not name the set-up: $(cat "$work/fresh/configure-run.log")"
if command -v arm-linux-gnueabi-gcc >/dev/null && command -v arm-none-eabi-gcc >/dev/null; then
  if configure "$work/fresh" arm; then
    fail "the arm preset configured without musl's source"
  fi
  grep -q "musl's source package is not in the cache folder (scripts/setup.sh --tests fetches it)" \
    "$work/fresh/configure-arm.log" || fail "the arm preset does not name the set-up: $(cat "$work/fresh/configure-arm.log")"
else
  echo "the ARM compilers are not installed: the arm preset's case is left out"
fi

[ ! -s "$work/calls" ] || fail "a fetch tool ran while configuring"
echo "offline configure: ${offline[*]:-fetch tools unavailable} as expected"
