#!/usr/bin/env bash
# The format check: a file that differs from what clang-format writes is named and fails the
# check, a file as clang-format writes it is not named, files outside the checked folders
# and other languages are left alone; once the file is formatted the check passes. Skipped
# (77) without clang-format.
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cp "$source_dir/.clang-format" "$work/"
mkdir -p "$work/src/part" "$work/include" "$work/other"
printf 'int clean(int x)\n{\n    return x + 1;\n}\n' >"$work/src/part/clean.cpp"
printf 'int  messy( int x ) { return x+1; }\n' >"$work/src/part/messy.cpp"
printf '#pragma once\nint  messy_header( int x );\n' >"$work/include/messy.h"
printf 'int  outside( int x ) { return x+1; }\n' >"$work/other/outside.cpp"
printf 'not  C++ { at all\n' >"$work/src/notes.txt"

status=0
out=$("$source_dir/scripts/format-check.sh" "$work") || status=$?
[ "$status" -eq 77 ] && { echo "$out"; exit 77; }
fail() { echo "FAIL: $*"; echo "$out"; exit 1; }
[ "$status" -eq 1 ] || fail "status $status, not 1"
grep -qx '  src/part/messy.cpp' <<<"$out" || fail "messy.cpp not named"
grep -qx '  include/messy.h' <<<"$out" || fail "messy.h not named"
grep -q 'clean.cpp' <<<"$out" && fail "clean.cpp named"
grep -q 'outside.cpp' <<<"$out" && fail "a file outside the checked folders named"
grep -q 'notes.txt' <<<"$out" && fail "a text file named"

clang-format -i "$work/src/part/messy.cpp" "$work/include/messy.h"
status=0
out=$("$source_dir/scripts/format-check.sh" "$work") || status=$?
[ "$status" -eq 0 ] || fail "status $status after formatting, not 0"
echo "format check: ok"
