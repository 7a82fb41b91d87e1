#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the main job need.
# Idempotent: packages already present are left alone, and apt-get update runs only
# when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libasio-dev libcpp-httplib-dev nlohmann-json3-dev libcli11-dev
  libstb-dev libpng-dev libsndfile1-dev zlib1g-dev
  valgrind python3 universal-ctags
  g++-arm-linux-gnueabi qemu-user
  chromium nodejs
)
# Test-only: the board's C library is musl built from Debian's source package (apt-get
# source, which needs dpkg-dev's dpkg-source) with the ARM7TDMI libgcc of the bare-metal
# ARM compiler.
packages+=(gcc-arm-none-eabi dpkg-dev)
# Test-only: the fuzz targets (the fuzz preset) need clang with libFuzzer and its runtimes.
packages+=(clang-16 libfuzzer-16-dev libclang-rt-16-dev)
# Test-only: the format check runs Debian's clang-format.
packages+=(clang-format)
# A Node.js from NodeSource carries its own npm and conflicts with Debian's npm package.
if ! command -v npm >/dev/null 2>&1; then
  packages+=(npm)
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
fi

# The browser tests drive Debian's chromium with playwright-core, pinned by the lock file;
# it never downloads a browser of its own.
browser_tests="$(cd "$(dirname "$0")/.." && pwd)/tests/browser"
if [ ! -f "$browser_tests/node_modules/playwright-core/package.json" ]; then
  echo "setup: installing playwright-core for the browser tests"
  npm ci --prefix "$browser_tests" --no-audit --no-fund --loglevel=error
fi
