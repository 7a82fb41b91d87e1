#!/usr/bin/env bash
# The installation: `cmake --install` into a temporary DESTDIR, the installed vboard running
# the installed vemo through the installed shim, the man pages and the bash completion, and
# the Debian package that CPack builds. A part that needs a missing tool is left out with a
# message, and the test then counts as skipped (77).
# Usage: install_test.sh BUILD_DIR HELP2MAN(empty when not found)
set -euo pipefail
build=$1
help2man=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
skipped=()

fail() {
  echo "FAIL: $*"
  exit 1
}

dest=$work/dest
DESTDIR=$dest cmake --install "$build" --prefix /usr >"$work/install.log" ||
  fail "cmake --install failed: $(cat "$work/install.log")"
usr=$dest/usr
for f in bin/vboard bin/pcapp bin/vemo lib/tobrin/libvboard-shim.so \
  share/bash-completion/completions/vboard share/bash-completion/completions/pcapp; do
  [ -f "$usr/$f" ] || fail "not installed: /usr/$f"
done

# The installed vboard preloads the installed shim, found relative to itself, and the
# installed vemo runs on it to its end.
preload=$("$usr/bin/vboard" run -- sh -c 'echo "$LD_PRELOAD"')
[ "${preload##*:}" = "$usr/lib/tobrin/libvboard-shim.so" ] || fail "the shim preloaded: $preload"
out=$(printf '#\n' | "$usr/bin/vboard" run --trace "$work/t.jsonl" -- "$usr/bin/vemo")
grep -q "Quit Test Prog" <<<"$out" || fail "vemo did not run to its end: $out"
grep -q '"dev":"lcd","op":"open","ret":0' "$work/t.jsonl" || fail "vemo's panel did not open"
"$usr/bin/pcapp" --version | grep -q '^pcapp ' || fail "the installed pcapp does not run"

# Man pages, from each program's help and the hand-written part.
if [ -n "$help2man" ]; then
  for page in vboard pcapp vemo; do
    f=$usr/share/man/man1/$page.1.gz
    [ -f "$f" ] || fail "no man page $page.1"
    gzip -dc "$f" >"$work/$page.1" || fail "$page.1.gz is not gzip"
    grep -q '^\.TH '"${page^^}"' "1"' "$work/$page.1" || fail "$page.1 is not in section 1"
    grep -q '^\.SH "EXIT STATUS"' "$work/$page.1" || fail "$page.1 has no hand-written part"
  done
  grep -q 'lcd\\-frames' "$work/vboard.1" || fail "vboard.1 lacks the options of vboard run"
  grep -q 'Options of dip' "$work/vboard.1" || fail "vboard.1 lacks vboard dip"
  grep -q 'min\\-contrast' "$work/pcapp.1" || fail "pcapp.1 lacks pcapp's options"
else
  skipped+=("the man pages (help2man is not installed)")
fi

# Bash completion: subcommands, options from the help, values by the kind the help names.
# The words offered for the command line "$@" of program $program (the last word is the one
# completed), sorted, on one line.
completions() {
  bash -c 'source "$1"; complete_function=$2; shift 2
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); "$complete_function"
    printf "%s\n" "${COMPREPLY[@]}"' _ "$usr/share/bash-completion/completions/$1" "_$1" "$@" |
    sort | tr '\n' ' '
}
PATH=$usr/bin:$PATH
[[ $(completions vboard "") == *"dip list press run"* ]] || fail "vboard's subcommands"
[ "$(completions vboard run --lcd-f)" = "--lcd-frames " ] || fail "run's options"
[ "$(completions vboard run --clock "")" = "real virtual " ] || fail "--clock's values"
[ "$(completions vboard run --absent c)" = "cmos codec " ] || fail "--absent's values"
[[ $(completions vboard run --camera-source mo) == "moving "* ]] || fail "the camera patterns"
[ "$(completions vboard press --bo)" = "--board " ] || fail "press's options"
[ "$(completions pcapp --format "")" = "pgm png " ] || fail "--format's values"
[[ $(completions pcapp --rep) == "--report "* ]] || fail "pcapp's options"

# The Debian package of the host tools.
if command -v cpack >/dev/null && command -v dpkg-deb >/dev/null; then
  cpack --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
    fail "cpack failed: $(tail -5 "$work/cpack.log")"
  deb=$(ls "$work"/package/*.deb)
  dpkg-deb -c "$deb" >"$work/contents"
  for f in usr/bin/vboard usr/bin/pcapp usr/bin/vemo usr/lib/tobrin/libvboard-shim.so \
    usr/share/bash-completion/completions/vboard; do
    grep -q " \./$f\$" "$work/contents" || fail "the package lacks /$f"
  done
  dpkg-deb -f "$deb" Package | grep -qx tobrin-board-tools || fail "the package's name"
else
  skipped+=("the Debian package (cpack or dpkg-deb is not installed)")
fi

if [ ${#skipped[@]} -ne 0 ]; then
  printf 'skipped: %s\n' "${skipped[@]}"
  exit 77
fi
echo "install: programs, shim, man pages, completion and package as expected"
