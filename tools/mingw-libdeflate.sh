#!/bin/bash
# Builds libdeflate's static library for both MinGW targets from Debian's
# source package, since Debian ships it for Linux only, and installs it where
# the Windows toolchain files look: /usr/local/TRIPLE/{include,lib}. The
# Windows DLLs link it in, so they stay one self-contained file each.
#
# Adds a deb-src entry for the mirror of the machine's Debian sources when
# apt has none. Does nothing for a target that already has the library.
# Needs root (tools/test-all.sh runs it), dpkg-dev and the MinGW compilers.
#
#   tools/mingw-libdeflate.sh
set -euo pipefail

Targets=(i686-w64-mingw32 x86_64-w64-mingw32)
Prefix=/usr/local

Missing=()
for Target in "${Targets[@]}"; do
    if [ ! -f "$Prefix/$Target/lib/libdeflate.a" ] || [ ! -f "$Prefix/$Target/include/libdeflate.h" ]; then
        Missing+=("$Target")
    fi
done
if [ ${#Missing[@]} -eq 0 ]; then
    exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
    echo "libdeflate for ${Missing[*]} is missing; run $0 as root to build it." >&2
    exit 1
fi

# The same mirrors, suites and keys as the binary packages, for sources.
SourceList=/etc/apt/sources.list.d/deb-src.sources
if ! apt-cache showsrc libdeflate 2>/dev/null | grep -q '^Package: libdeflate'; then
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$SourceList"
    elif [ -f /etc/apt/sources.list ]; then
        sed -n 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list >/etc/apt/sources.list.d/deb-src.list
    else
        echo "No Debian sources found to add a deb-src entry to." >&2
        exit 1
    fi
    apt-get update -qq
fi

Work=$(mktemp -d)
trap 'rm -rf "$Work"' EXIT
chmod 755 "$Work" # apt fetches as its own user
(cd "$Work" && apt-get source -qq libdeflate >/dev/null)
Source=$(find "$Work" -mindepth 1 -maxdepth 1 -type d -name 'libdeflate-*' | head -n 1)
if [ -z "$Source" ]; then
    echo "apt-get source libdeflate unpacked no source tree." >&2
    exit 1
fi

for Target in "${Missing[@]}"; do
    make -s -C "$Source" clean
    # The static library alone: its Makefile names it so for MinGW.
    make -s -C "$Source" -j"$(nproc)" CC="$Target-gcc" AR="$Target-ar" libdeflatestatic.lib
    install -D -m 644 "$Source/libdeflate.h" "$Prefix/$Target/include/libdeflate.h"
    install -D -m 644 "$Source/libdeflatestatic.lib" "$Prefix/$Target/lib/libdeflate.a"
    install -D -m 644 "$Source/COPYING" "$Prefix/$Target/share/doc/libdeflate/COPYING"
    echo "libdeflate $(basename "$Source" | sed 's/^libdeflate-//') built for $Target in $Prefix/$Target"
done
