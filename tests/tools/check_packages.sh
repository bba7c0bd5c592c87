#!/bin/sh
# Unpacks the release packages and checks what is in them: the files, the
# install file, each DLL's export table and imports, the shared object's
# dynamic symbols, that the Linux plugin reports the Unix convention, and
# that every entry carries the date that make-packages.sh takes for SOURCE,
# the sources the packages were made from.
#
# Usage: check_packages.sh DIST VERSION WCXTOOL SAMPLE.gcf SOURCE
set -eu

Dist=$1
Version=$2
WcxTool=$3
Sample=$4
Source=$5
Zip=$Dist/gcf-wcx-$Version.zip
Linux=gcf-wcx-$Version-linux-x86_64
Tarball=$Dist/$Linux.tar.gz

if [ ! -f "$Zip" ] || [ ! -f "$Tarball" ]; then
    echo "SKIP: no packages in $Dist; build the \"packages\" target first"
    exit 77
fi

Work=$(mktemp -d)
trap 'rm -rf "$Work"' EXIT
Status=0
Fail() {
    echo "FAIL: $*"
    Status=1
}

Exports='CloseArchive
GetPackerCaps
OpenArchive
ProcessFile
ReadHeader
SetChangeVolProc
SetProcessDataProc'

# The release zip: exactly four files at its root.
Listed=$(unzip -Z1 "$Zip" | LC_ALL=C sort | tr '\n' ' ')
[ "$Listed" = "gcf.wcx gcf.wcx64 pluginst.inf readme.txt " ] || Fail "zip holds: $Listed"
mkdir "$Work/zip"
unzip -q "$Zip" -d "$Work/zip"

Inf=$(tr -d '\r' <"$Work/zip/pluginst.inf")
for Line in '[plugininstall]' 'type=wcx' 'file=gcf.wcx' 'defaultdir=gcf' 'defaultextension=gcf'; do
    printf '%s\n' "$Inf" | grep -qxF "$Line" || Fail "pluginst.inf lacks the line $Line"
done
printf '%s\n' "$Inf" | grep -q '^description=..*' || Fail "pluginst.inf has no description"
grep -q "$Version" "$Work/zip/readme.txt" || Fail "readme.txt does not name version $Version"

# Each DLL: its machine, the seven exports at ordinals 1 to 7 in name order,
# and no import beyond the system's own DLLs.
CheckDll() { # FILE OBJDUMP FORMAT
    Dump=$("$2" -p "$1") || { Fail "$2 cannot read $1"; return; }
    printf '%s\n' "$Dump" | grep -q "file format $3\$" || Fail "$1 is not $3"
    printf '%s\n' "$Dump" | grep -q 'Ordinal Base 1$' || Fail "$1: ordinals do not start at 1"
    Table=$(printf '%s\n' "$Dump" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
        sed -n 's/^[[:space:]]*\[ *\([0-9]*\)\] \(.*\)$/\1 \2/p')
    Expected=$(printf '%s\n' "$Exports" | awk '{ print NR - 1, $0 }')
    [ "$Table" = "$Expected" ] || Fail "$1 exports, by ordinal - 1:
$Table"
    # Every export has a body in the code: an export that the linker kept
    # by name alone points outside it.
    Base=$(printf '%s\n' "$Dump" | sed -n 's/^ImageBase[[:space:]]*//p')
    Code=$("$2" -h "$1" | awk '$2 == ".text" { print $4, $3 }')
    CodeStart=$((0x${Code% *}))
    CodeEnd=$((CodeStart + 0x${Code#* }))
    for Rva in $(printf '%s\n' "$Dump" | sed -n 's/.*+base\[ *[0-9]*\] \([0-9a-f]*\) Export RVA$/\1/p'); do
        Address=$((0x$Base + 0x$Rva))
        if [ "$Address" -lt "$CodeStart" ] || [ "$Address" -ge "$CodeEnd" ]; then
            Fail "$1: the export at RVA $Rva lies outside the code"
        fi
    done
    Imports=$(printf '%s\n' "$Dump" | sed -n 's/^[[:space:]]*DLL Name: //p' | LC_ALL=C sort | tr '\n' ' ')
    [ "$Imports" = "KERNEL32.dll msvcrt.dll " ] || Fail "$1 imports $Imports"
}
CheckDll "$Work/zip/gcf.wcx" i686-w64-mingw32-objdump pei-i386
CheckDll "$Work/zip/gcf.wcx64" x86_64-w64-mingw32-objdump pei-x86-64

# The Linux tarball: one folder with the plugin and its readme.
Listed=$(tar -tzf "$Tarball" | LC_ALL=C sort | tr '\n' ' ')
[ "$Listed" = "$Linux/ $Linux/README.txt $Linux/gcf.wcx " ] || Fail "tarball holds: $Listed"
tar -xzf "$Tarball" -C "$Work"
So=$Work/$Linux/gcf.wcx
readelf -h "$So" | grep -q 'Type:.*DYN' || Fail "$So is not a shared object"
readelf -h "$So" | grep -q 'Machine:.*X86-64' || Fail "$So is not for x86-64"
Symbols=$(nm -D --defined-only "$So" | awk '{ print $3 }' | LC_ALL=C sort)
[ "$Symbols" = "$Exports" ] || Fail "$So defines the dynamic symbols:
$Symbols"
Needed=$(readelf -d "$So" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p' | LC_ALL=C sort | tr '\n' ' ')
for Library in $Needed; do
    case $Library in
    libc.so.6 | libm.so.6 | libgcc_s.so.1 | libstdc++.so.6) ;;
    *) Fail "$So needs $Library" ;;
    esac
done
for Word in Options Plugins WCX Add gcf; do
    grep -q "$Word" "$Work/$Linux/README.txt" || Fail "README.txt does not say $Word"
done

# What the Linux package ships is the Unix-host flavour: '/' and file modes.
if [ -f "$Sample" ]; then
    "$WcxTool" --plugin "$So" list --json "$Sample" >"$Work/sample.json" ||
        Fail "wcxtool cannot list the sample with the packaged plugin"
    grep -q '"convention": "windows"' "$Work/sample.json" &&
        Fail "the packaged Linux plugin reports Windows attributes"
    grep -q '"convention": "unix"' "$Work/sample.json" ||
        Fail "the packaged Linux plugin reports no Unix modes"
    "$WcxTool" --plugin "$So" test "$Sample" >/dev/null ||
        Fail "wcxtool cannot test the sample with the packaged plugin"
fi

# Every entry's time: the zip's in DOS time (UTC when packed, odd seconds
# rounded up), the tarball's to the second.
Epoch=$("$Source/packaging/make-packages.sh" --date) || Fail "make-packages.sh --date failed"
DosTime=$(TZ=UTC date -d "@$(((Epoch + 1) / 2 * 2))" +%Y%m%d.%H%M%S)
TarTime=$(TZ=UTC date -d "@$Epoch" '+%Y-%m-%d %H:%M:%S')
Dates=$(TZ=UTC unzip -Z -T "$Zip" | awk 'NF >= 8 && $1 ~ /^-/ { print $7 }' | sort -u)
[ "$Dates" = "$DosTime" ] || Fail "zip entries dated $Dates, not $DosTime (@$Epoch)"
Dates=$(TZ=UTC tar --full-time -tvzf "$Tarball" | awk '{ print $4, $5 }' | sort -u)
[ "$Dates" = "$TarTime" ] || Fail "tarball entries dated $Dates, not $TarTime (@$Epoch)"

[ "$Status" -ne 0 ] || echo "packages for $Version are complete"
exit "$Status"
