#!/bin/sh
# Builds the three shipped flavours of the plugin and packs them:
#   gcf-wcx-VERSION.zip                    32- and 64-bit Windows DLLs, pluginst.inf, readme
#   gcf-wcx-VERSION-linux-x86_64.tar.gz    the Unix-host Linux plugin and a readme
# The builds go to build/pkg-win32, build/pkg-win64 and build/pkg-unixhost.
#
# Usage: packaging/make-packages.sh [--output DIR]    (default: build/dist)
#        packaging/make-packages.sh --date            prints the packages' date and stops
#
# The packages' time stamps and the build date inside the plugin:
# SOURCE_DATE_EPOCH when it is set, else the date of the last commit when the
# sources are a git work tree, else the time of the newest file of the
# sources (build/ left out), as in an export that `git archive` made.
set -eu

Root=$(cd "$(dirname "$0")/.." && pwd -P)
Output=$Root/build/dist
DateOnly=no
while [ $# -gt 0 ]; do
    case $1 in
    --output) Output=$2; shift 2 ;;
    --date) DateOnly=yes; shift ;;
    *) echo "usage: $0 [--output DIR] | --date" >&2; exit 2 ;;
    esac
done

# Only a work tree whose top is Root itself: an export unpacked inside some
# other work tree must not take that tree's commit.
if [ -z "${SOURCE_DATE_EPOCH:-}" ] &&
    [ "$(git -C "$Root" rev-parse --show-toplevel 2>/dev/null)" = "$Root" ]; then
    SOURCE_DATE_EPOCH=$(git -C "$Root" log -1 --format=%ct 2>/dev/null || true)
fi
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(find "$Root" -path "$Root/build" -prune -o -name .git -prune -o \
        -type f -printf '%T@\n' | sed 's/\..*//' | sort -n | tail -n 1)
fi
case ${SOURCE_DATE_EPOCH:-} in
'' | *[!0-9]*)
    echo "make-packages: no date for the packages (SOURCE_DATE_EPOCH='${SOURCE_DATE_EPOCH:-}')" >&2
    exit 1
    ;;
esac
export SOURCE_DATE_EPOCH
if [ "$DateOnly" = yes ]; then
    echo "$SOURCE_DATE_EPOCH"
    exit 0
fi

for Tool in cmake ninja zip tar gzip i686-w64-mingw32-g++ x86_64-w64-mingw32-g++; do
    if ! command -v "$Tool" >/dev/null 2>&1; then
        echo "make-packages: $Tool is missing (Debian: cmake ninja-build zip mingw-w64)" >&2
        exit 1
    fi
done
Version=$(sed -n 's/^project(gcf_wcx VERSION \([0-9][0-9.]*\).*/\1/p' "$Root/CMakeLists.txt")
[ -n "$Version" ] || { echo "make-packages: no VERSION in CMakeLists.txt" >&2; exit 1; }

# The same sources give the same bytes: the build date inside the plugin and
# every time stamp in the archives come from the date chosen above.
Build() { # NAME [CMAKE ARGS...]
    Name=$1
    shift
    cmake -S "$Root" -B "$Root/build/pkg-$Name" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DGCF_BUILD_TESTS=OFF -DGCF_WERROR=ON "$@" >/dev/null
    cmake --build "$Root/build/pkg-$Name" --target gcf_wcx
}
Build win32 -DCMAKE_TOOLCHAIN_FILE="$Root/cmake/i686-w64-mingw32.cmake"
Build win64 -DCMAKE_TOOLCHAIN_FILE="$Root/cmake/x86_64-w64-mingw32.cmake"
Build unixhost -DGCF_HOST_CONVENTIONS=Unix

Stage=$(mktemp -d)
trap 'rm -rf "$Stage"' EXIT
WithVersion() { sed "s/@VERSION@/$Version/g" "$1"; }
CrLf() { sed 's/$/\r/'; }

mkdir -p "$Stage/windows"
i686-w64-mingw32-strip -o "$Stage/windows/gcf.wcx" "$Root/build/pkg-win32/gcf.wcx"
x86_64-w64-mingw32-strip -o "$Stage/windows/gcf.wcx64" "$Root/build/pkg-win64/gcf.wcx64"
CrLf <"$Root/packaging/pluginst.inf" >"$Stage/windows/pluginst.inf"
WithVersion "$Root/packaging/readme-windows.txt" | CrLf >"$Stage/windows/readme.txt"

Linux=gcf-wcx-$Version-linux-x86_64
mkdir -p "$Stage/$Linux"
strip --strip-unneeded -o "$Stage/$Linux/gcf.wcx" "$Root/build/pkg-unixhost/gcf.wcx"
WithVersion "$Root/packaging/readme-linux.txt" >"$Stage/$Linux/README.txt"

find "$Stage" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
chmod 0644 "$Stage/windows/"* "$Stage/$Linux/README.txt"
chmod 0755 "$Stage/$Linux/gcf.wcx"

mkdir -p "$Output"
Zip=$Output/gcf-wcx-$Version.zip
Tarball=$Output/$Linux.tar.gz
rm -f "$Zip" "$Tarball"
(cd "$Stage/windows" && TZ=UTC zip -q -X -D "$Zip" gcf.wcx gcf.wcx64 pluginst.inf readme.txt)
tar -C "$Stage" --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$SOURCE_DATE_EPOCH" \
    -cf - "$Linux" | gzip -9 -n >"$Tarball"
echo "make-packages: $Zip"
echo "make-packages: $Tarball"
