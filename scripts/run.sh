#!/usr/bin/env bash
# The main job: the board program vemo on the virtual board, streaming camera frames to the
# PC App on loopback. Interactive when standard input is a terminal; otherwise a short
# scripted tour through every test that ends with status 0.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target vemo vboard pcapp vboard-shim >/dev/null
bin=build/release
echo "main: built vemo, vboard and pcapp"
