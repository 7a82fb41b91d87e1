#!/bin/sh
# The arm tests' set-up: the ARMv4T C library, then the ARM builds.
#
#   build_boards.sh MUSL_SCRIPT MUSL_DIR PREFIX UNAVAILABLE_FILE CMAKE HOST_BUILD TARGET
#
# When musl cannot be built on this machine (a tool or its source is missing), the reason
# goes to UNAVAILABLE_FILE, where the other arm tests find it, and the set-up is skipped (77).
musl_script=$1 musl_dir=$2 prefix=$3 unavailable=$4 cmake=$5 host_build=$6 target=$7
rm -f "$unavailable"
log=$(mktemp)
"$musl_script" "$musl_dir" "$prefix" 2>"$log"
status=$?
cat "$log" >&2
if [ $status -eq 77 ]; then
  grep "cannot build" "$log" >"$unavailable" || cp "$log" "$unavailable"
  rm -f "$log"
  exit 77
fi
rm -f "$log"
[ $status -eq 0 ] || exit $status
exec "$cmake" --build "$host_build" --target "$target"
