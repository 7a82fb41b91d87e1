#!/bin/sh
# Stands in for objdump in the instruction-set check's tests: "-d FILE" prints FILE, a
# listing written by the test.
[ "$1" = "-d" ] && shift
exec cat "$@"
