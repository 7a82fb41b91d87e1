#!/usr/bin/env bash
# Installs the Debian packages the project needs.
#
#   scripts/setup.sh           what building and running the three programs needs (the main
#                              job, scripts/run.sh, calls this)
#   scripts/setup.sh --tests   that, and what the tests need on top: GoogleTest and Google
#                              Benchmark, the ARM compilers and qemu, chromium and node with
#                              playwright-core for the browser tests, the tools of the script
#                              checks and of the install test, vde2 for the board's network
#                              test (scripts/test.sh calls this)
#
# Both also fetch the Debian source packages the build takes pieces from into the repository's
# cache folder, cache/, once: cpp-httplib's (its single header, for the pages) and, with
# --tests, musl's (the board's C library, which the ARM presets and the arm tests build).
# Configuring and building never fetch anything: they use what is on the machine and name
# this script when something is missing.
#
# Idempotent: packages already present are left alone, apt-get update runs only when
# something is missing, and a source already in the cache is not fetched again.
set -euo pipefail

tests=false
case "${1:-}" in
  "") ;;
  --tests) tests=true ;;
  *)
    echo "setup: unknown option '$1' (scripts/setup.sh [--tests])" >&2
    exit 2
    ;;
esac

# Building and running vemo, vboard and pcapp; python3 reads pcapp's report in the main job.
packages=(
  build-essential cmake ninja-build pkg-config
  libasio-dev libcpp-httplib-dev nlohmann-json3-dev libcli11-dev
  libstb-dev libpng-dev libsndfile1-dev zlib1g-dev libtomlplusplus-dev libpugixml-dev libre2-dev
  python3
)
if $tests; then
  packages+=(
    git libgtest-dev libgmock-dev libbenchmark-dev
    valgrind universal-ctags help2man dpkg-dev python3-jsonschema
    g++-arm-linux-gnueabi qemu-user
    chromium nodejs
    # Another user's requests to the pages (setpriv to nobody, then curl).
    curl
  )
  # The board's C library is musl built from Debian's source package (apt-get source, which
  # needs dpkg-dev's dpkg-source) with the ARM7TDMI libgcc of the bare-metal ARM compiler.
  packages+=(gcc-arm-none-eabi)
  # The fuzz targets (the fuzz preset) need clang with libFuzzer and its runtimes.
  packages+=(clang-16 libfuzzer-16-dev libclang-rt-16-dev)
  # The format check runs Debian's clang-format.
  packages+=(clang-format)
  # The board's network test joins two network namespaces through VDE switches and a wire
  # with delay and loss (vde_switch, wirefilter).
  packages+=(vde2)
  # A Node.js from NodeSource carries its own npm and conflicts with Debian's npm package.
  if ! command -v npm >/dev/null 2>&1; then
    packages+=(npm)
  fi
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -ne 0 ]; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
  fi
  echo "setup: installing ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "setup: all ${#packages[@]} packages present"
fi

root="$(cd "$(dirname "$0")/.." && pwd)"
cache=$root/cache
# A source that cannot be had here (no deb-src reachable) costs the build a choice, not the
# set-up: the pages link Debian's cpp-httplib library instead, the arm tests are skipped.
if ! "$root/scripts/httplib-header.sh" "$cache/cpp-httplib"; then
  echo "setup: without cpp-httplib's single header the pages link Debian's cpp-httplib library" >&2
fi
if $tests; then
  if [ -f "$cache/musl/source/VERSION" ]; then
    echo "setup: musl $(cat "$cache/musl/source/VERSION")'s source present in cache/musl"
  else
    echo "setup: fetching musl's source package into cache/musl"
    "$root/scripts/debian-source.sh" musl "$cache/musl" ||
      echo "setup: without musl's source the ARM presets cannot be configured and the arm tests are skipped" >&2
  fi
fi

# The browser tests drive Debian's chromium with playwright-core, pinned by the lock file;
# it never downloads a browser of its own.
browser_tests=$root/tests/browser
if $tests && [ ! -f "$browser_tests/node_modules/playwright-core/package.json" ]; then
  echo "setup: installing playwright-core for the browser tests"
  npm ci --prefix "$browser_tests" --no-audit --no-fund --loglevel=error
fi
