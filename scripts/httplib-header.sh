#!/usr/bin/env bash
# Puts cpp-httplib's single header into DIR/include/httplib.h, for a header-only build:
#
#   scripts/httplib-header.sh DIR
#
# Debian's libcpp-httplib-dev ships the split header and a library built with OpenSSL, zlib
# and brotli, so a program linked with it loads all three for plain HTTP. The source package
# of the installed version (Debian's patches applied) holds the single header, which builds
# without any of them. Fetched once (scripts/setup.sh runs this into cache/cpp-httplib): a
# second run finds it in place and says so.
#
# Exit status: 0 the header is in place, 2 bad use, 77 it cannot be had here (the message
# says why).
set -euo pipefail
prog=httplib-header

if [ $# -ne 1 ]; then
  echo "usage: $prog DIR" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$1"
dir=$(cd "$1" && pwd)

version=$(dpkg-query -W -f='${Version}' libcpp-httplib-dev 2>/dev/null || true)
[ -n "$version" ] || {
  echo "$prog: libcpp-httplib-dev is not installed (scripts/setup.sh installs it)" >&2
  exit 77
}
header=$dir/include/httplib.h
present() {
  [ -f "$header" ] && [ "$(cat "$dir/include/.version" 2>/dev/null)" = "$version" ] || return 1
  echo "$prog: cpp-httplib $version's single header present"
}
present && exit 0

# One fetch at a time in DIR (the presets of one tree share it).
exec 9>"$dir/.lock"
flock 9
present && exit 0
echo "$prog: fetching cpp-httplib $version's source package" >&2
"$here/debian-source.sh" "cpp-httplib=$version" "$dir"
[ -f "$dir/source/httplib.h" ] || {
  echo "$prog: the source package of cpp-httplib $version has no httplib.h" >&2
  exit 77
}
rm -rf "$dir/include"
mkdir -p "$dir/include"
cp "$dir/source/httplib.h" "$dir/source/LICENSE" "$dir/include/"
echo "$version" >"$dir/include/.version"
rm -rf "$dir/source"
