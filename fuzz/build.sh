#!/bin/sh
# Builds the fuzz targets for the test suite in a tree of their own, configured as the fuzz
# preset is (cmake/toolchains/clang-fuzz.cmake), with nothing of the calling build's flags.
# Exit 77 (skipped) when clang-16 or libFuzzer is missing.
#   fuzz/build.sh SOURCE_DIR BINARY_DIR CMAKE [COMPILER_LAUNCHER]
set -eu
source_dir=$1 binary_dir=$2 cmake=$3 launcher=${4:-}
for tool in clang-16 clang++-16; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "skipped: $tool is not installed (scripts/setup.sh installs clang-16, libfuzzer-16-dev and libclang-rt-16-dev)"
        exit 77
    fi
done
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }\n' \
    >"$probe/probe.cpp"
if ! clang++-16 -fsanitize=fuzzer,address "$probe/probe.cpp" -o "$probe/probe" 2>"$probe/log"; then
    echo "skipped: clang++-16 cannot link a libFuzzer target (libfuzzer-16-dev and libclang-rt-16-dev missing?):"
    cat "$probe/log"
    exit 77
fi
set -- -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/toolchains/clang-fuzz.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOBRIN_FUZZ=ON -DTOBRIN_SANITIZE=ON -DTOBRIN_TESTS=OFF \
    -DTOBRIN_BENCHMARKS=OFF -DTOBRIN_WERROR=ON
if [ -n "$launcher" ]; then
    set -- "$@" -DCMAKE_C_COMPILER_LAUNCHER="$launcher" -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher"
fi
env -u CFLAGS -u CXXFLAGS -u CPPFLAGS -u LDFLAGS -u LD_PRELOAD \
    "$cmake" -S "$source_dir" -B "$binary_dir" -G Ninja "$@" >"$binary_dir.configure.log" 2>&1 || {
    cat "$binary_dir.configure.log"
    exit 1
}
exec "$cmake" --build "$binary_dir" --target fuzz-targets
