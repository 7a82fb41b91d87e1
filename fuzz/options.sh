#!/bin/sh
# The libFuzzer options of a target: its folder's file `options`, one NAME=VALUE a line
# ("#" starts a comment), printed as -NAME=VALUE, one a line; a `dict` is a file of the
# target's folder. Nothing for a target without the file.
#   fuzz/options.sh TARGET_FOLDER
set -eu
folder=$1
[ -f "$folder/options" ] || exit 0
grep -v '^[[:space:]]*\(#\|$\)' "$folder/options" | while IFS='=' read -r name value; do
    case $name in
        dict) echo "-dict=$folder/$value" ;;
        *) echo "-$name=$value" ;;
    esac
done
