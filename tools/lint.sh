#!/bin/bash
# Static checks: clang-format on every C++ source, cppcheck on every C++
# source, clang-tidy on the plugin's own code, the tools and the benchmarks,
# and the layers: which folders each folder's sources include.
# Exits non-zero when any check finds something.
#
#   tools/lint.sh                  all four
#   tools/lint.sh format layers    only the named ones (format, layers, cppcheck, tidy)
#
# clang-tidy needs a compile_commands.json; it comes from a Debug build tree
# under build/lint (GCF_LINT_BUILD_DIR), configured here and never built.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
Root=$(pwd)
BuildDir=${GCF_LINT_BUILD_DIR:-$Root/build/lint}
Jobs=$(nproc 2>/dev/null || echo 2)

# Every folder that may hold C++ sources; build trees and hidden files
# (editors' temporary copies) are not sources.
AllFolders=(writer cache platform plugin wcx tools tests bench fuzz packaging)
TidyFolders=(writer cache platform plugin wcx tools bench)

Existing() {
    local Folder
    for Folder in "$@"; do
        [ -d "$Folder" ] && echo "$Folder"
    done
}

SourcesIn() {
    local Folders
    mapfile -t Folders < <(Existing "$@")
    [ ${#Folders[@]} -eq 0 ] && return
    find "${Folders[@]}" -type f \( -name '*.cpp' -o -name '*.h' \) -not -name '.*' | sort
}

CheckFormat() {
    local Sources
    mapfile -t Sources < <(SourcesIn "${AllFolders[@]}")
    [ ${#Sources[@]} -eq 0 ] && return 0
    clang-format --dry-run --Werror "${Sources[@]}"
}

# The folders of ours that each folder builds on, besides itself: a folder
# includes only those below it. The writer may take the reader's checksum
# from cache/ so that both compute it one way. tests/ is on top of all.
declare -A BuildsOn=(
    [platform]=""
    [cache]="platform"
    [writer]="platform cache"
    [wcx]=""
    [plugin]="platform cache wcx"
    [tools]="platform cache wcx plugin writer"
    [bench]="platform cache wcx plugin writer tools"
    [fuzz]="platform cache wcx plugin writer tools"
    [tests]="platform cache wcx plugin writer tools"
)

# Prints "FILE:LINE: includes HEADER" for every include of one of our
# folders that FILE's folder does not build on.
LayerFindings() {
    local Folder Source Line Included
    for Folder in "${!BuildsOn[@]}"; do
        local Allowed=" $Folder ${BuildsOn[$Folder]} "
        while IFS= read -r Source; do
            while IFS=: read -r Line Included; do
                local Top=${Included%%/*}
                [ -n "${BuildsOn[$Top]+set}" ] || continue
                [[ "$Allowed" == *" $Top "* ]] && continue
                echo "$Source:$Line: includes $Included, but $Folder/ builds only on: ${BuildsOn[$Folder]:-nothing of ours}"
            done < <(grep -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<][a-z_]+/' "$Source" |
                sed -E 's|^([0-9]+):.*include[[:space:]]*["<]([^">]*)[">].*|\1:\2|')
        done < <(SourcesIn "$Folder")
    done
}

# Files that must not include a header their folder may: the item list that
# gcfmount uses too knows nothing of the host interface's records.
KeptApart=(
    "plugin/host_item_list.h wcx/wcx_interface.h"
    "plugin/host_item_list.cpp wcx/wcx_interface.h"
)

KeptApartFindings() {
    local Pair Source Header
    for Pair in "${KeptApart[@]}"; do
        read -r Source Header <<<"$Pair"
        [ -f "$Source" ] || continue
        grep -n -E "^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"<]$Header[\">]" "$Source" |
            sed -E "s|^([0-9]+):.*|$Source:\1: includes $Header, which it is kept apart from|"
    done
}

CheckLayers() {
    local Findings
    Findings=$( (LayerFindings; KeptApartFindings) | sort)
    [ -z "$Findings" ] && return 0
    echo "$Findings"
    return 1
}

CheckCppcheck() {
    local Folders
    mapfile -t Folders < <(Existing "${AllFolders[@]}")
    mkdir -p "$BuildDir/cppcheck"
    # googletest teaches cppcheck the test macros. Test code fills records
    # byte by byte to see what a call leaves in them, and a test harness may
    # load a library again without unloading it; cppcheck cannot follow
    # either, so those two are quiet under tests/. readdir_r, which it
    # suggests for readdir, is deprecated.
    cppcheck --quiet --error-exitcode=1 --inline-suppr \
        --enable=warning,performance,portability \
        --std=c++17 --language=c++ --library=googletest --library=posix \
        --cppcheck-build-dir="$BuildDir/cppcheck" -j "$Jobs" \
        -I "$Root" \
        --suppress='uninitvar:tests/*' \
        --suppress='publicAllocationError:tests/*' \
        --suppress='readdirCalled' \
        "${Folders[@]}"
}

ConfigureLintTree() {
    local Compiler=()
    if command -v clang++ >/dev/null; then
        Compiler=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
    fi
    local Common=(-S "$Root" -B "$BuildDir" -G Ninja -DCMAKE_BUILD_TYPE=Debug
        -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DGCF_BUILD_TESTS=OFF "${Compiler[@]}")
    # The benchmarks need Google Benchmark; without it the rest is still checked.
    cmake "${Common[@]}" -DGCF_BUILD_BENCH=ON >"$BuildDir/configure.log" 2>&1 ||
        cmake "${Common[@]}" -DGCF_BUILD_BENCH=OFF >"$BuildDir/configure.log" 2>&1
}

CheckTidy() {
    mkdir -p "$BuildDir"
    # Configured every time, so that sources added since are in the database.
    if ! ConfigureLintTree; then
        cat "$BuildDir/configure.log" >&2
        echo "lint: could not configure $BuildDir" >&2
        return 1
    fi
    local Database=$BuildDir/compile_commands.json
    local Wanted
    Wanted=$(printf '%s|' "${TidyFolders[@]}")
    Wanted="^$Root/(${Wanted%|})/"
    # Only the translation units of this platform's build: the Win32 mapping
    # has no entry on Linux and is left to the Windows builds' warnings.
    local Units
    mapfile -t Units < <(sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$Database" |
        grep -E "$Wanted" | sort -u)
    if [ ${#Units[@]} -eq 0 ]; then
        echo "lint: no translation units for clang-tidy in $Database" >&2
        return 1
    fi
    local Logs
    Logs=$(mktemp -d)
    # The inner script expands its own arguments, hence the single quotes.
    # shellcheck disable=SC2016
    printf '%s\n' "${Units[@]}" |
        xargs -P "$Jobs" -I{} sh -c 'clang-tidy -p "$1" --quiet --warnings-as-errors="*" "$2" \
            >"$3/$(echo "$2" | tr / _).log" 2>&1 || touch "$3/failed"' \
            sh "$BuildDir" {} "$Logs"
    # clang-tidy prints "N warnings generated." for system headers it hides.
    cat "$Logs"/*.log | grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$'
    local Result=0
    [ -e "$Logs/failed" ] && Result=1
    rm -rf "$Logs"
    return $Result
}

Checks=("$@")
if [ ${#Checks[@]} -eq 0 ]; then
    Checks=(format layers cppcheck tidy)
fi

Failed=()
for Check in "${Checks[@]}"; do
    echo "--- $Check ---"
    case "$Check" in
        format) CheckFormat ;;
        layers) CheckLayers ;;
        cppcheck) CheckCppcheck ;;
        tidy) CheckTidy ;;
        *)
            echo "lint: unknown check '$Check' (format, layers, cppcheck, tidy)" >&2
            false
            ;;
    esac || Failed+=("$Check")
done

if [ ${#Failed[@]} -ne 0 ]; then
    echo "lint: findings from: ${Failed[*]}" >&2
    exit 1
fi
echo "lint: clean (${Checks[*]})"
