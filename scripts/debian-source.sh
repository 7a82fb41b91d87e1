#!/usr/bin/env bash
# Fetches and unpacks a Debian source package (its patches applied) through apt:
#
#   scripts/debian-source.sh PACKAGE[=VERSION] DIR      the tree lands in DIR/source
#
# The machine's own apt sources serve, with deb-src in place of deb, in a private apt state
# under DIR: no root needed, the system's apt is untouched. Logs: DIR/apt-update.log,
# DIR/apt-source.log.
#
# Exit status: 0 the tree is in DIR/source, 2 bad use, 77 the source cannot be had here (the
# message says why).
set -euo pipefail
prog=debian-source

if [ $# -ne 2 ]; then
  echo "usage: $prog PACKAGE[=VERSION] DIR" >&2
  exit 2
fi
package=$1
mkdir -p "$2"
dir=$(cd "$2" && pwd)

cannot() {
  echo "$prog: cannot fetch the source of $package: $*" >&2
  exit 77
}

for tool in apt-get dpkg-source; do
  command -v "$tool" >/dev/null 2>&1 || cannot "$tool is not installed (scripts/setup.sh installs it)"
done

apt=$dir/apt
rm -rf "$apt"
mkdir -p "$apt/sources.list.d" "$apt/state/lists/partial" "$apt/cache/archives/partial"
# One-line format: every "deb" line becomes "deb-src" (the old deb-src lines would be
# duplicates). deb822 format: the Types field becomes deb-src.
for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$list" ] || continue
  sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$list"
done >"$apt/sources.list"
for list in /etc/apt/sources.list.d/*.sources; do
  [ -f "$list" ] || continue
  sed 's/^Types:.*$/Types: deb-src/' "$list" >"$apt/sources.list.d/$(basename "$list")"
done
if [ ! -s "$apt/sources.list" ] && [ -z "$(ls "$apt/sources.list.d")" ]; then
  cannot "this machine has no apt sources"
fi
apt_get=(apt-get -q -o "Dir::Etc::SourceList=$apt/sources.list"
  -o "Dir::Etc::SourceParts=$apt/sources.list.d" -o "Dir::State=$apt/state"
  -o "Dir::Cache=$apt/cache" -o "APT::Sandbox::User=$(id -un)")
# Sources without source indexes (third-party binary repositories) fail here without harm;
# what counts is whether the source package can be had.
"${apt_get[@]}" update >"$dir/apt-update.log" 2>&1 || true
rm -rf "$dir/download"
mkdir -p "$dir/download"
if ! (cd "$dir/download" && "${apt_get[@]}" source "$package") >"$dir/apt-source.log" 2>&1; then
  cat "$dir/apt-update.log" "$dir/apt-source.log" >&2
  cannot "apt-get source failed (no deb-src reachable for the machine's apt sources?)"
fi
name=${package%%=*}
unpacked=$(find "$dir/download" -mindepth 1 -maxdepth 1 -type d -name "$name-*" | head -1)
[ -n "$unpacked" ] || cannot "apt-get source gave no source tree"
rm -rf "$dir/source"
mv "$unpacked" "$dir/source"
rm -rf "$dir/download" "$apt"
