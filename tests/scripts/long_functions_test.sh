#!/usr/bin/env bash
# The function-length check: a function one line over the limit is listed and fails the
# check, one at the limit passes, one marked as a data table passes; a lambda counts
# toward its function. Skipped (77) without universal-ctags.
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A function of $2 lines in all, named $1, with an optional comment line before it.
function_of() {
  local name=$1 lines=$2 comment=${3:-}
  [ -n "$comment" ] && echo "$comment"
  echo "int $name(int x)"
  echo "{"
  for ((i = 0; i < lines - 4; i++)); do echo "    x += $i;"; done
  echo "    return x;"
  echo "}"
  echo
}

{
  function_of at_limit 80
  function_of over_limit 81
  function_of table_of_values 120 "// A data table: one entry a line."
  echo "int with_lambda(int x)"
  echo "{"
  echo "    auto f = [](int y) {"
  for ((i = 0; i < 80; i++)); do echo "        y += $i;"; done
  echo "        return y;"
  echo "    };"
  echo "    return f(x);"
  echo "}"
} >"$work/sample.cpp"

status=0
out=$("$source_dir/scripts/long-functions.sh" "$work") || status=$?
[ "$status" -eq 77 ] && { echo "$out"; exit 77; }
fail() { echo "FAIL: $*"; echo "$out"; exit 1; }
[ "$status" -eq 1 ] || fail "status $status, not 1"
echo "$out" | grep -q $'^81\t.*sample.cpp:.*\tover_limit$' || fail "over_limit not listed with 81 lines"
echo "$out" | grep -q $'\twith_lambda$' || fail "the lambda's lines are not its function's"
echo "$out" | grep -q 'at_limit' && fail "a function of 80 lines listed"
echo "$out" | grep -q 'table_of_values' && fail "a marked data table listed"

# The limit can be given.
"$source_dir/scripts/long-functions.sh" --max 200 "$work" >/dev/null || fail "--max 200 still fails"
echo "ok"
