#!/bin/bash
# Installs what a fresh Debian 12 machine lacks for the tests, then builds and
# tests every flavour: Linux, Unix-host, 32- and 64-bit Windows under Wine,
# AddressSanitizer with UndefinedBehaviorSanitizer, ThreadSanitizer, bounded
# fuzzing, the release packages and the lint checks.
#
#   tools/test-all.sh            everything
#   tools/test-all.sh linux asan only the named flavours
set -euo pipefail
cd "$(dirname "$0")/.."

Packages=(cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libbenchmark-dev valgrind
    cppcheck clang-tidy clang-format g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine64 wine32:i386
    doublecmd-plugins cpio zip unzip binutils-mingw-w64-i686 binutils-mingw-w64-x86-64 file
    hyperfine gnuplot-nox time python3 libfuse3-dev fuse3 pkg-config libdeflate-dev dpkg-dev)

InstallMissing() {
    local Missing=()
    for Package in "${Packages[@]}"; do
        dpkg-query -W -f='${Status}' "$Package" 2>/dev/null | grep -q "install ok installed" ||
            Missing+=("$Package")
    done
    if [ ${#Missing[@]} -eq 0 ]; then
        return
    fi
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing packages: ${Missing[*]}; run as root to install them." >&2
        exit 1
    fi
    echo "Installing: ${Missing[*]}"
    dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${Missing[@]}"
}

InstallMissing

Flavours=("$@")
if [ ${#Flavours[@]} -eq 0 ]; then
    Flavours=(linux unixhost win32 win64 asan tsan fuzz packages lint)
fi

# Debian has no libdeflate for MinGW: the Windows builds take one made from
# its source package.
for Flavour in "${Flavours[@]}"; do
    case "$Flavour" in
        win32 | win64 | packages)
            tools/mingw-libdeflate.sh
            break
            ;;
    esac
done

Failed=()
for Flavour in "${Flavours[@]}"; do
    echo "=== $Flavour ==="
    Start=$(date +%s)
    case "$Flavour" in
        lint) Command=(tools/lint.sh) ;;
        *) Command=(cmake --workflow --preset "$Flavour") ;;
    esac
    if "${Command[@]}"; then
        echo "=== $Flavour passed in $(( $(date +%s) - Start )) s ==="
    else
        echo "=== $Flavour FAILED ==="
        Failed+=("$Flavour")
    fi
done

if [ ${#Failed[@]} -ne 0 ]; then
    echo "Failed: ${Failed[*]}" >&2
    exit 1
fi
echo "All flavours passed: ${Flavours[*]}"
