#!/usr/bin/env bash
# Builds the ARMv4T C library for the board programs: musl from Debian's source package,
# compiled with the ARM cross compiler for the ARM7TDMI (-march=armv4t -marm, soft float),
# with the ARM7TDMI build of libgcc from Debian's bare-metal ARM compiler as its run-time
# support (Debian's armel libgcc uses CLZ in its division helpers). Installs a sysroot:
#
#   DIR/sysroot/usr/include, usr/lib (crt*.o, libc.a, libc.so), lib/ld-musl-arm.so.1
#   DIR/sysroot/gcc.specs   compile and link against it: PREFIXgcc -specs=... -mmusl
#
#   scripts/arm-musl.sh DIR [PREFIX]       PREFIX: the cross compiler's, arm-linux-gnueabi-
#
# The source is Debian's source package in the repository's cache folder, cache/musl/source,
# where scripts/setup.sh --tests puts it: this script never fetches anything.
# Built once: a second run with the same inputs does nothing.
#
# Exit status: 0 the sysroot is ready, 1 the build failed, 2 bad use, 77 it cannot be built
# on this machine (a tool or the source is missing; the message says which).
set -euo pipefail
prog=arm-musl

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $prog DIR [PREFIX]" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$1"
dir=$(cd "$1" && pwd)
prefix=${2:-arm-linux-gnueabi-}
sysroot=$dir/sysroot
source=$here/../cache/musl/source
# The ARMv4T patch (no VFP instructions) and the no-MMU board's (thread pointer, flat entry).
patch_files=("$here/musl-armv4t.patch" "$here/musl-board.patch")

cannot() {
  echo "$prog: cannot build the ARMv4T C library: $*" >&2
  exit 77
}

for tool in "${prefix}gcc" arm-none-eabi-gcc make patch flock sha256sum; do
  command -v "$tool" >/dev/null 2>&1 || cannot "$tool is not installed (scripts/setup.sh --tests installs it)"
done

# The ARM7TDMI libgcc: the bare-metal compiler's default multilib is ARMv4T, ARM state, soft float.
libgcc=$(arm-none-eabi-gcc -marm -march=armv4t -mfloat-abi=soft -print-libgcc-file-name)
[ -f "$libgcc" ] || cannot "arm-none-eabi-gcc has no libgcc.a for ARMv4T"
# Its crtbegin.o and crtend.o (the C++ start-up and __dso_handle) go into static programs:
# the cross compiler's own are built for ARMv5TE and would mark the board image so.
crtbegin=$(arm-none-eabi-gcc -marm -march=armv4t -mfloat-abi=soft -print-file-name=crtbegin.o)
crtend=$(arm-none-eabi-gcc -marm -march=armv4t -mfloat-abi=soft -print-file-name=crtend.o)
[ -f "$crtbegin" ] && [ -f "$crtend" ] || cannot "arm-none-eabi-gcc has no crtbegin.o for ARMv4T"

[ -f "$source/VERSION" ] ||
  cannot "musl's source package is not in the cache folder (scripts/setup.sh --tests fetches it)"

# What the sysroot is made of: when none of it changed, there is nothing to do.
key=$( {
  echo "prefix=$prefix libgcc=$libgcc crtbegin=$crtbegin crtend=$crtend"
  "${prefix}gcc" --version | head -1
  sha256sum "$0" "${patch_files[@]}" | cut -d' ' -f1
  cat "$source/VERSION"
} | sha256sum | cut -d' ' -f1)
stamp=$sysroot/.built
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$key" ]; then
  exit 0
fi

# One build at a time in DIR (host and sanitizer test builds share it).
exec 9>"$dir/.lock"
flock 9
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$key" ]; then
  exit 0
fi

version=$(cat "$source/VERSION")
echo "$prog: building musl $version for ARMv4T into $sysroot" >&2

# The patched tree: the source with the patches, built out of tree.
rm -rf "$dir/patched" "$dir/objects" "$sysroot.new"
cp -a "$source" "$dir/patched"
for patch_file in "${patch_files[@]}"; do
  patch -s -d "$dir/patched" -p1 <"$patch_file"
done
mkdir -p "$dir/objects"
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
(
  cd "$dir/objects"
  # The linker warns that libgcc's objects use the bare-metal ABI's small enums; the helpers
  # that get linked (division, soft float) pass no enum. Their assembly has no stack note,
  # which would make the stack executable. Each function's stack use goes beside its object
  # (.su), for the stack report. The static library is not position-independent: its code
  # reaches data through absolute addresses, which a flat binary's loader relocates, and
  # not PC-relatively across the gap the loader puts between code and data (the shared
  # library's objects are built with -fPIC all the same).
  ../patched/configure --target=arm-linux-gnueabi --prefix=/usr --syslibdir=/lib \
    --disable-wrapper CROSS_COMPILE="$prefix" CC="${prefix}gcc" \
    CFLAGS="-march=armv4t -marm -mfloat-abi=soft -mno-unaligned-access -fno-pie -fstack-usage" \
    LDFLAGS="-Wl,--no-enum-size-warning -Wl,-z,noexecstack" LIBCC="$libgcc"
  make -j"$jobs"
  make install DESTDIR="$sysroot.new"
) >"$dir/build.log" 2>&1 || {
  tail -n 40 "$dir/build.log" >&2
  echo "$prog: the musl build failed (log: $dir/build.log)" >&2
  exit 1
}

# The loader is libc.so itself; install links it by an absolute path, which qemu-arm -L
# would look up on the host. A relative link works inside the sysroot and on a board.
ln -sfn ../usr/lib/libc.so "$sysroot.new/lib/ld-musl-arm.so.1"

# GCC specs: musl's headers instead of the cross compiler's C library, musl's start files,
# the ARMv4T libgcc, the ARMv4T crtbegin.o and crtend.o for static and non-PIE programs (the
# cross compiler's crtbeginS.o and crtendS.o for the others, which run on the virtual board
# only), and nothing from the cross compiler's own C library directory. With
# -mmusl the driver names musl's loader as the program interpreter.
cat >"$sysroot.new/gcc.specs" <<EOF
%rename cpp_options old_cpp_options

*cpp_options:
-nostdinc -isystem $sysroot/usr/include -isystem include%s %(old_cpp_options)

*cc1:
%(cc1_cpu) -nostdinc -isystem $sysroot/usr/include -isystem include%s

*link_libgcc:
-L$sysroot/usr/lib

*libgcc:
$libgcc

*startfile:
%{!shared:%{static|no-pie:$sysroot/usr/lib/crt1.o;:$sysroot/usr/lib/Scrt1.o}} $sysroot/usr/lib/crti.o %{static|no-pie:$crtbegin;shared|!no-pie:crtbeginS.o%s}

*endfile:
%{static|no-pie:$crtend;shared|!no-pie:crtendS.o%s} $sysroot/usr/lib/crtn.o

%rename link old_link

*link:
%(old_link) --no-enum-size-warning -z noexecstack

EOF
echo "musl $version" >"$sysroot.new/.version"
echo "$key" >"$sysroot.new/.built"
rm -rf "$sysroot" "$dir/patched"
mv "$sysroot.new" "$sysroot"
echo "$prog: musl $version ready in $sysroot" >&2
