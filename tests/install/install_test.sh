#!/usr/bin/env bash
# The installation: `cmake --install` into a temporary DESTDIR, the installed vboard running
# the installed vemo through the installed shim, the installed factory scenario found by its
# name and passing with the installed programs, the docs, the man pages and the bash
# completion, the Debian package that CPack builds, and the install preset, which builds
# what is installed and no tests or benchmarks. A part that needs a missing tool is left out
# with a message, and the test then counts as skipped (77).
# Usage: install_test.sh SOURCE_DIR BUILD_DIR HELP2MAN(empty when not found)
set -euo pipefail
source_dir=$1
build=$2
help2man=$3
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
  share/bash-completion/completions/vboard share/bash-completion/completions/pcapp \
  share/tobrin/scenarios/factory.toml share/tobrin/scenarios/factory/chirp.wav \
  share/tobrin/scenarios/factory/ramp-lcd.png share/doc/tobrin-board-tools/README.md \
  share/doc/tobrin-board-tools/docs/scenarios.md share/doc/tobrin-board-tools/docs/images/front-panel.png; do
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

# The factory scenario by its installed name, from another folder: its fixtures beside it,
# the installed vemo and pcapp, every test passing.
mkdir "$work/elsewhere"
status=0
(cd "$work/elsewhere" && "$usr/bin/vboard" test factory --out run >"$work/factory.out" 2>&1) ||
  status=$?
[ "$status" -eq 0 ] || fail "the installed factory scenario gave $status: $(tail -5 "$work/factory.out")"
grep -q "^vboard test: $usr/share/tobrin/scenarios/factory.toml: 6 tests" "$work/factory.out" ||
  fail "not the installed scenario: $(head -1 "$work/factory.out")"
grep -q "6 passed, 0 failed" "$work/factory.out" || fail "$(tail -3 "$work/factory.out")"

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
[[ $(completions vboard "") == *"dip list mirror press run"* ]] || fail "vboard's subcommands"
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
    usr/share/bash-completion/completions/vboard usr/share/tobrin/scenarios/factory.toml \
    usr/share/tobrin/scenarios/factory/chirp.wav usr/share/doc/tobrin-board-tools/docs/vboard.md; do
    grep -q " \./$f\$" "$work/contents" || fail "the package lacks /$f"
  done
  dpkg-deb -f "$deb" Package | grep -qx tobrin-board-tools || fail "the package's name"
else
  skipped+=("the Debian package (cpack or dpkg-deb is not installed)")
fi

# The install preset configures what is installed, and no test or benchmark to build.
(cd "$source_dir" && cmake --preset install -B "$work/preset" -DCMAKE_INSTALL_PREFIX=/usr) \
  >"$work/preset.log" 2>&1 || fail "the install preset does not configure: $(tail -5 "$work/preset.log")"
# What it links: the programs, the shim and their libraries, nothing else.
ninja -C "$work/preset" -t targets all | grep -E '_LINKER__' | cut -d: -f1 | xargs -n1 basename |
  sort >"$work/linked" || fail "no target list of the install preset"
for target in vboard pcapp vemo libvboard-shim.so; do
  grep -qx "$target" "$work/linked" || fail "the install preset does not build $target"
done
others=$(grep -Evx 'vboard|pcapp|vemo|lib[a-z_-]+\.(a|so)' "$work/linked" || true)
[ -z "$others" ] || fail "the install preset builds more than it installs: $others"
if grep -Eq '(test|bench|fuzz)' "$work/linked"; then
  fail "the install preset builds tests or benchmarks: $(grep -E '(test|bench|fuzz)' "$work/linked")"
fi

if [ ${#skipped[@]} -ne 0 ]; then
  printf 'skipped: %s\n' "${skipped[@]}"
  exit 77
fi
echo "install: programs, shim, man pages, completion and package as expected"
