#!/bin/bash
# Times this plugin side by side with other archive readers on the same trees:
# listing and extracting everything, and the peak resident size of each
# listing; and this plugin's OpenArchive + CloseArchive, and wcxtool against
# a bare host loop. Every tree is packed as a cache (gcfwrite), a cpio
# archive, a tar and a stored zip; hyperfine times all readers of one size in
# one run.
#
#   bench/compare.sh [--quick] [--out DIR] [options]
#
#   --quick            1,000 and 10,000 files of a few MB in all, fewer runs
#   --out DIR          results.csv, table.md, *.png and logs (default build/compare)
#   --counts N,N,...   file counts of the trees (default 1000,10000,100000)
#   --mean-size BYTES  mean file size (default 10240, --quick 256)
#   --runs N           N timed runs (and one warm-up) of every command, for a
#                      quick try of the script itself
#   --work DIR         make the scratch folder for trees and archives inside DIR
#                      (default $TMPDIR or /tmp); it is removed at the end
#   --build-dir DIR    take wcxtool, gcf.wcx, gcfwrite, bench/gcf_bare_host
#                      (and gcfmount, when there) from DIR instead of building
#                      the bench preset into build/bench
#   --wcxtool PATH, --plugin PATH, --gcfwrite PATH, --bare-host PATH,
#   --cpio-wcx PATH, --gcfmount PATH
#                      one binary each, over the ones in the build folder;
#                      --gcfmount adds reading every file through a mount
#                      to the extraction (also when DIR/gcfmount exists);
#                      --no-gcfmount leaves that out
#   --no-fragment      leave out the fragmented cache of each tree (by default
#                      each tree is also packed with gcfwrite --fragment, and
#                      its listing, OpenArchive + CloseArchive, memory,
#                      extraction and reading through the mount are timed
#                      beside the back-to-back cache's)
#   --before-plugin PATH
#                      a gcf.wcx built from an earlier commit: its listing,
#                      OpenArchive + CloseArchive, memory, extraction (and
#                      the big file's) on the same caches are measured beside
#                      this build's
#   --before-gcfmount PATH
#                      the gcfmount of that commit: reading every file
#                      through its mount beside this build's
#   --gcfcheck PATH    gcfcheck (default: DIR/gcfcheck when there): gcfcheck
#                      --jobs 8 of each cache beside wcxtool test and unzip -t;
#                      left out with a note when there is none
#   --floor PATH       bench/gcf_checksum_floor (default: in the build folder):
#                      one core's floor for testing the big file's data
#   --core N           the core that the interleaved runs of the small figures
#                      are pinned to (taskset -c N; default the last one)
#   --big-file SIZE    a tree of one file of SIZE bytes (K, M, G suffixes;
#                      random bytes), packed as a cache with and without a
#                      checksum table and as a stored zip: wcxtool test of it
#                      against unzip -t, cat and one core's floor, and
#                      wcxtool extract of it against cp of the file (default
#                      2G, 0 with --quick or --runs; 0 leaves it out; needs
#                      five times SIZE on disk)
#   --wine             also the Windows DLLs under Wine, on the caches without a
#                      checksum table: the 32-bit DLL of this build against the
#                      64-bit DLL of an earlier one (and that one's 32-bit DLL,
#                      which may refuse the caches), listing, testing and
#                      extracting the largest tree and the big file
#   --wine-only        only that: the largest tree and the big file, packed
#                      without a table, and the Wine section
#   --wine-new DIR     the win32 preset's build folder: DIR/gcf.wcx and
#                      DIR/wcxtool.exe (default build/win32)
#   --wine-before64 DLL,EXE, --wine-before32 DLL,EXE
#                      the earlier build's 64-bit (and 32-bit) DLL and the
#                      wcxtool.exe of the same bitness
#   --mount-only       only the mount section (needs gcfmount): the tree, its
#                      cache and stored zip, one check that the mount shows
#                      the tree, then the mount timings; no listing,
#                      extraction, fragmented cache, big file or charts
#
# With gcfmount, a mount section times, each run on a fresh mount, `find MNT |
# wc -l` (and again, on a mount that one find has walked), `du -sb MNT`,
# reading every file with one reader and with 8, and `cp -r` onto a tmpfs
# (/dev/shm), through gcfmount, squashfuse_ll and squashfuse (an uncompressed
# squashfs image, mksquashfs) and fuse-zip (the stored zip), beside the plain
# tree as the kernel has it cached; and each daemon's private memory (RssAnon)
# right after mounting and at its largest over a find and a read of every
# file. Peers that are not installed (squashfuse, squashfs-tools, fuse-zip)
# are left out.
#
# Caches carry a checksum table (gcfwrite's default), so that extraction,
# test and the mount check every chunk they read; each tree and the big file
# are also packed with --no-checksums, so that the path without checks is
# measured beside them. The small figures (listing, OpenArchive +
# CloseArchive, the open list's private memory) of the caches and plugins
# side by side come from interleaved fresh processes on one core, and each
# ratio is printed with the spread of the ratios of the runs taken together.
#
# table.md holds one table per operation, a reader to a row and a file count
# to a column, medians and their ratios to this plugin's; the charts draw the
# same ratios, each with a bar from the first to the third quartile of its
# runs (the peak resident size is measured 5 times, 3 with --quick).
#
# Needs hyperfine, gnuplot (gnuplot-nox), GNU time, cpio, tar, zip, unzip,
# python3 and Double Commander's cpio.wcx (doublecmd-plugins); tools/test-all.sh
# installs them; without one of them the script exits 77.
set -euo pipefail

Root=$(cd "$(dirname "$0")/.." && pwd)

Quick=0
OutDir=$Root/build/compare
Counts=""
MeanSize=""
WorkParent=""
Runs=""
BuildDir=""
WcxTool=""
Plugin=""
GcfWrite=""
BareHost=""
CpioWcx=/usr/lib/doublecmd/plugins/wcx/cpio/cpio.wcx
GcfMount=""
UseGcfMount=auto
Fragment=1
BeforePlugin=""
BigFile=""
MountOnly=0
BeforeGcfMount=""
GcfCheck=""
Floor=""
Core=""
Wine=0
WineOnly=0
WineNew=""
WineBefore64=""
WineBefore32=""

Usage() {
    sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'
}

while [ $# -gt 0 ]; do
    case "$1" in
        --quick) Quick=1 ;;
        --out) OutDir=$2; shift ;;
        --counts) Counts=$2; shift ;;
        --mean-size) MeanSize=$2; shift ;;
        --work) WorkParent=$2; shift ;;
        --runs) Runs=$2; shift ;;
        --build-dir) BuildDir=$2; shift ;;
        --wcxtool) WcxTool=$2; shift ;;
        --plugin) Plugin=$2; shift ;;
        --gcfwrite) GcfWrite=$2; shift ;;
        --bare-host) BareHost=$2; shift ;;
        --cpio-wcx) CpioWcx=$2; shift ;;
        --gcfmount) GcfMount=$2; UseGcfMount=yes; shift ;;
        --no-gcfmount) UseGcfMount=no ;;
        --no-fragment) Fragment=0 ;;
        --before-plugin) BeforePlugin=$2; shift ;;
        --big-file) BigFile=$2; shift ;;
        --mount-only) MountOnly=1 ;;
        --before-gcfmount) BeforeGcfMount=$2; shift ;;
        --gcfcheck) GcfCheck=$2; shift ;;
        --floor) Floor=$2; shift ;;
        --core) Core=$2; shift ;;
        --wine) Wine=1 ;;
        --wine-only) Wine=1; WineOnly=1 ;;
        --wine-new) WineNew=$2; shift ;;
        --wine-before64) WineBefore64=$2; shift ;;
        --wine-before32) WineBefore32=$2; shift ;;
        -h | --help) Usage; exit 0 ;;
        *) echo "compare.sh: unknown option $1" >&2; Usage >&2; exit 2 ;;
    esac
    shift
done

if [ "$Quick" -eq 1 ]; then
    Counts=${Counts:-1000,10000}
    MeanSize=${MeanSize:-256}
else
    Counts=${Counts:-1000,10000,100000}
    MeanSize=${MeanSize:-10240}
fi
IFS=, read -r -a CountList <<<"$Counts"
# Under Wine only the largest tree, as the earlier 32-bit DLL refuses it.
[ "$WineOnly" -eq 0 ] || CountList=("${CountList[-1]}")
if [ -z "$BigFile" ]; then
    if [ "$Quick" -eq 1 ] || [ -n "$Runs" ]; then BigFile=0; else BigFile=2G; fi
fi
BigFile=$(numfmt --from=iec "$BigFile") || { echo "compare.sh: --big-file takes a size" >&2; exit 2; }
[ "$MountOnly" -eq 0 ] || BigFile=0

Missing=()
for Command in hyperfine gnuplot cpio tar zip unzip python3 diff taskset; do
    command -v "$Command" >/dev/null 2>&1 || Missing+=("$Command")
done
[ -x /usr/bin/time ] || Missing+=("/usr/bin/time (package time)")
[ -f "$CpioWcx" ] || Missing+=("$CpioWcx (package doublecmd-plugins)")
[ "$Wine" -eq 0 ] || command -v wine >/dev/null 2>&1 || Missing+=("wine")
if [ ${#Missing[@]} -ne 0 ]; then
    echo "compare.sh: missing: ${Missing[*]}" >&2
    exit 77
fi

# The Release tools: built here unless a build folder or every binary is given.
if [ -z "$BuildDir" ] && { [ -z "$WcxTool" ] || [ -z "$Plugin" ] || [ -z "$GcfWrite" ] ||
    [ -z "$BareHost" ]; }; then
    mkdir -p "$OutDir"
    echo "Building the bench preset into $Root/build/bench (log: $OutDir/build.log)"
    (cd "$Root" && cmake --workflow --preset bench) >"$OutDir/build.log" 2>&1 || {
        tail -20 "$OutDir/build.log" >&2
        exit 1
    }
    BuildDir=$Root/build/bench
fi
WcxTool=${WcxTool:-$BuildDir/wcxtool}
Plugin=${Plugin:-$BuildDir/gcf.wcx}
GcfWrite=${GcfWrite:-$BuildDir/gcfwrite}
BareHost=${BareHost:-$BuildDir/bench/gcf_bare_host}
if [ -z "$GcfMount" ] && [ -n "$BuildDir" ] && [ -x "$BuildDir/gcfmount" ]; then
    GcfMount=$BuildDir/gcfmount
fi
for Binary in "$WcxTool" "$Plugin" "$GcfWrite" "$BareHost"; do
    [ -f "$Binary" ] || { echo "compare.sh: no file at $Binary" >&2; exit 1; }
done
Absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
WcxTool=$(Absolute "$WcxTool")
Plugin=$(Absolute "$Plugin")
GcfWrite=$(Absolute "$GcfWrite")
BareHost=$(Absolute "$BareHost")
CpioWcx=$(Absolute "$CpioWcx")
if [ -n "$BeforePlugin" ]; then
    [ -f "$BeforePlugin" ] || { echo "compare.sh: no file at $BeforePlugin" >&2; exit 1; }
    BeforePlugin=$(Absolute "$BeforePlugin")
fi
# The tools that only some builds have: a note where one is missing.
if [ -z "$GcfCheck" ] && [ -n "$BuildDir" ] && [ -x "$BuildDir/gcfcheck" ]; then
    GcfCheck=$BuildDir/gcfcheck
fi
if [ -n "$GcfCheck" ]; then
    [ -x "$GcfCheck" ] || { echo "compare.sh: no program at $GcfCheck" >&2; exit 1; }
    GcfCheck=$(Absolute "$GcfCheck")
    GcfCheckNote=$GcfCheck
else
    GcfCheckNote="no gcfcheck binary given or built: gcfcheck left out"
fi
if [ -z "$Floor" ] && [ -n "$BuildDir" ] && [ -x "$BuildDir/bench/gcf_checksum_floor" ]; then
    Floor=$BuildDir/bench/gcf_checksum_floor
fi
if [ -n "$Floor" ]; then
    [ -x "$Floor" ] || { echo "compare.sh: no program at $Floor" >&2; exit 1; }
    Floor=$(Absolute "$Floor")
fi
if [ -n "$BeforeGcfMount" ]; then
    [ -x "$BeforeGcfMount" ] || { echo "compare.sh: no program at $BeforeGcfMount" >&2; exit 1; }
    BeforeGcfMount=$(Absolute "$BeforeGcfMount")
fi
Core=${Core:-$(python3 -c 'import os; print(max(os.sched_getaffinity(0)))')}
# Wine: this build's 32-bit DLL and tool, and the earlier build's, each
# given as DLL,EXE.
if [ "$Wine" -eq 1 ]; then
    WineNew=${WineNew:-$Root/build/win32}
    WineNew32=("$(Absolute "$WineNew/gcf.wcx")" "$(Absolute "$WineNew/wcxtool.exe")")
    WineOld64=()
    WineOld32=()
    [ -z "$WineBefore64" ] || IFS=, read -r -a WineOld64 <<<"$WineBefore64"
    [ -z "$WineBefore32" ] || IFS=, read -r -a WineOld32 <<<"$WineBefore32"
    [ ${#WineOld64[@]} -eq 2 ] ||
        { echo "compare.sh: --wine needs --wine-before64 DLL,EXE" >&2; exit 2; }
    for Binary in "${WineNew32[@]}" "${WineOld64[@]}" "${WineOld32[@]}"; do
        [ -f "$Binary" ] || { echo "compare.sh: no file at $Binary" >&2; exit 1; }
    done
    WineOld64=("$(Absolute "${WineOld64[0]}")" "$(Absolute "${WineOld64[1]}")")
    if [ ${#WineOld32[@]} -eq 2 ]; then
        WineOld32=("$(Absolute "${WineOld32[0]}")" "$(Absolute "${WineOld32[1]}")")
    fi
fi

# Reading every file through a FUSE mount of the cache: a column of its own,
# only where a gcfmount binary is given or built and FUSE can be used here.
MountNote=""
if [ "$UseGcfMount" = no ]; then
    GcfMount=""
    MountNote="left out (--no-gcfmount)"
elif [ -z "$GcfMount" ]; then
    MountNote="no gcfmount binary given or built: column left out"
elif [ ! -x "$GcfMount" ]; then
    echo "compare.sh: no program at $GcfMount" >&2
    exit 1
elif [ ! -c /dev/fuse ] || ! command -v fusermount3 >/dev/null 2>&1; then
    MountNote="$GcfMount found, but /dev/fuse or fusermount3 is missing: column left out"
    GcfMount=""
else
    GcfMount=$(Absolute "$GcfMount")
fi
if [ "$MountOnly" -eq 1 ] && [ -z "$GcfMount" ]; then
    echo "compare.sh: --mount-only, but $MountNote" >&2
    exit 77
fi

mkdir -p "$OutDir"
OutDir=$(cd "$OutDir" && pwd)
Work=$(mktemp -d "${WorkParent:-${TMPDIR:-/tmp}}/gcf-compare.XXXXXX")
# Absolute, as the commands run in other folders.
Work=$(cd "$Work" && pwd)
Mounted=""
Shm=/dev/shm
Cleanup() {
    if [ -n "$Mounted" ]; then
        fusermount3 -u "$Mounted" 2>/dev/null || true
    fi
    for Point in "$Work"/mnt-*; do
        if mountpoint -q "$Point" 2>/dev/null; then fusermount3 -u "$Point" || true; fi
    done
    rm -rf "$Work" "$Shm/gcf-compare-copy.$$"
}
trap Cleanup EXIT

# One line per figure: its median (value), the spread of its runs (stddev,
# and q1 and q3, the first and third quartiles, which the charts draw as
# bars; left empty where only one figure is measured), and its ratio to this
# plugin's median.
Csv=$OutDir/results.csv
echo "files,folders,bytes,operation,tool,value,unit,stddev,runs,ratio,q1,q3" >"$Csv"

# The summary of a figure's runs that every line of the CSV gives, for the
# Python steps below (PYTHONPATH=$Work). Quartiles rather than the extremes:
# one run slowed by other work on the machine moves the maximum, not the
# middle half of the runs.
cat >"$Work/figures.py" <<'EOF'
import statistics

def summary(values, digits):
    """median,stddev,runs,q1,q3 of a list of figures, as CSV fields"""
    median = statistics.median(values)
    spread = statistics.stdev(values) if len(values) > 1 else 0
    if len(values) > 1:
        low, _, high = statistics.quantiles(values, n=4, method="inclusive")
    else:
        low = high = values[0]
    return (f"{median:.{digits}f}", f"{spread:.{digits}f}", str(len(values)),
            f"{low:.{digits}f}", f"{high:.{digits}f}")
EOF

# The small figures of several (name, plugin, cache) side by side, from fresh
# processes in turn: in run r the variants start at the r-th one, so that no
# variant always follows the same one. Each run times `wcxtool list` (output
# to /dev/null) from start to exit, and runs the bare host with --times
# --private. CSV lines: each figure's median and quartiles with its ratio to
# the first variant's median, and for every other variant the ratios of its
# runs to the first variant's runs of the same round (layout-*-ratio): their
# median and quartiles are the spread of the ratio. The earlier plugin on the
# cache without a table is held against this plugin on that cache.
cat >"$Work/interleaved.py" <<'EOF'
import statistics, subprocess, sys, time
from figures import summary

wcxtool, bare_host, runs, files, folders, size = sys.argv[1:7]
rest = sys.argv[7:]
variants = [rest[i:i + 3] for i in range(0, len(rest), 3)]
figures = {name: {"list": [], "open-close": [], "private": []} for name, _, _ in variants}
for run in range(int(runs)):
    for turn in range(len(variants)):
        name, plugin, cache = variants[(run + turn) % len(variants)]
        start = time.perf_counter()
        subprocess.run([wcxtool, "--plugin", plugin, "list", cache], check=True,
                       stdout=subprocess.DEVNULL)
        figures[name]["list"].append(time.perf_counter() - start)
        out = subprocess.run([bare_host, "--times", "--private", plugin, cache], check=True,
                             stdout=subprocess.PIPE, text=True).stdout.split()
        figures[name]["open-close"].append(float(out[1]) + float(out[5]))
        figures[name]["private"].append(float(out[7]))
# Each variant's ratio is to the first, the earlier plugin's on the cache
# without a table to this plugin's on that cache.
first = variants[0][0]
reference = {name: first for name in figures}
if "unchecked" in figures:
    reference["before-unchecked"] = "unchecked"
for measure, unit, digits in (("list", "s", 6), ("open-close", "s", 6), ("private", "KiB", 0)):
    for name, _, _ in variants:
        values, theirs = figures[name][measure], figures[reference[name]][measure]
        median, spread, count, low, high = summary(values, digits)
        base = statistics.median(theirs)
        ratio = float(median) / base if base else 0
        print(f"{files},{folders},{size},layout-{measure},{name},{median},{unit},{spread},{count},"
              f"{ratio:.4f},{low},{high}")
        if name == first:
            continue
        pairs = [mine / other for mine, other in zip(values, theirs) if other]
        median, spread, count, low, high = summary(pairs, 4)
        print(f"{files},{folders},{size},layout-{measure}-ratio,{name},{median},x,{spread},{count},"
              f"{median},{low},{high}")
EOF

# Commands timed in turn rather than one after the other, for figures that
# are read as ratios: in round r the commands start at the r-th one, each
# after PREPARE (untimed), so that drift and other work on the machine touch
# all alike; one untimed round first. CSV lines as AppendTimes gives, and
# for every command but the first the ratios of its runs to the first one's
# of the same round (OPERATION-ratio), whose quartiles are the ratio's spread;
# a command named ROW/COLUMN is held against ROW/tree instead.
#   turns.py RUNS OPERATION FILES FOLDERS BYTES PREPARE NAME COMMAND...
cat >"$Work/turns.py" <<'EOF'
import statistics, subprocess, sys, time
from figures import summary

runs, operation, files, folders, size, prepare = sys.argv[1:7]
rest = sys.argv[7:]
commands = [rest[i:i + 2] for i in range(0, len(rest), 2)]
times = {name: [] for name, _ in commands}
for run in range(int(runs) + 1):
    for turn in range(len(commands)):
        name, command = commands[(run + turn) % len(commands)]
        subprocess.run(["sh", "-c", prepare], check=True)
        start = time.perf_counter()
        subprocess.run(["sh", "-c", command], check=True, stdout=subprocess.DEVNULL)
        if run > 0:
            times[name].append(time.perf_counter() - start)
# A command named ROW/COLUMN is held against ROW/tree, any other against the
# first.
first = commands[0][0]
def reference(name):
    row = name.split("/")[0] + "/tree"
    return row if "/" in name and row in times else first
for name, _ in commands:
    theirs = times[reference(name)]
    base = statistics.median(theirs)
    median, spread, count, low, high = summary(times[name], 6)
    print(f"{files},{folders},{size},{operation},{name},{median},s,{spread},{count},"
          f"{float(median) / base:.4f},{low},{high}")
    if reference(name) != name:
        pairs = [mine / other for mine, other in zip(times[name], theirs)]
        median, spread, count, low, high = summary(pairs, 4)
        print(f"{files},{folders},{size},{operation}-ratio,{name},{median},x,{spread},{count},"
              f"{median},{low},{high}")
    mine = statistics.median(times[name])
    print(f"  {name}: {mine:.6f} s ({mine / base:.2f}x {reference(name)})", file=sys.stderr)
EOF
rm -f "$OutDir"/*.png "$OutDir"/hyperfine-*.json "$OutDir"/table.md "$OutDir"/notes.txt

# The machine and every binary, so that figures can be traced to both.
{
    echo "Machine:     $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'), $(free -g | awk '/^Mem:/ {print $2}') GiB"
    echo "Scratch:     $Work on $(findmnt -n -o FSTYPE -T "$Work" 2>/dev/null || stat -f -c %T "$Work")"
    echo "Load:        $(uptime | sed 's/.*load average/load average/')"
    echo "wcxtool:     $WcxTool"
    echo "this plugin: $Plugin"
    echo "bare host:   $BareHost"
    echo "gcfwrite:    $GcfWrite"
    echo "cpio.wcx:    $CpioWcx"
    echo "gcfmount:    ${GcfMount:-$MountNote}"
    echo "before:      ${BeforePlugin:-no earlier plugin given (--before-plugin)}"
    echo "gcfmount before: ${BeforeGcfMount:-no earlier gcfmount given (--before-gcfmount)}"
    echo "gcfcheck:    $GcfCheckNote"
    echo "floor:       ${Floor:-no gcf_checksum_floor given or built: the floor of the big file left out}"
    echo "pinned runs: core $Core (taskset -c $Core)"
    if [ "$Wine" -eq 1 ]; then
        echo "Wine:        $(wine --version 2>/dev/null); this build ${WineNew32[*]}"
        echo "             earlier 64-bit ${WineOld64[*]}"
        echo "             earlier 32-bit ${WineOld32[*]:-not given}"
    fi
    if [ "$Fragment" -eq 1 ]; then echo "fragmented:  every tree also packed with gcfwrite --fragment"; fi
    if [ "$BigFile" -gt 0 ]; then echo "big file:    one file of $BigFile bytes"; fi
    echo "tar:         $(command -v tar), $(tar --version | head -1)"
    echo "unzip:       $(command -v unzip), $(unzip -v | head -1 | cut -c1-40)"
    echo "cp:          $(command -v cp), $(cp --version | head -1)"
    echo "hyperfine:   $(hyperfine --version)"
    echo "Trees:       ${Counts} files, mean file size ${MeanSize} bytes"
} | tee "$OutDir/setup.txt"

# A tree of Count files in about Count/12 folders up to eight deep, every
# folder holding at least one file (cpio.wcx reports no folders, so an empty
# one would not come back), lower-case names of 3-30 characters with common
# extensions, and sizes drawn log-normally around the mean, none empty (a
# cache holds no data for an empty file and cpio.wcx reports none). The same
# arguments always give the same tree.
MakeTree() {
    python3 - "$1" "$2" "$3" <<'EOF'
import math, os, random, sys

target, count, mean = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(count * 7919 + mean)
syllables = ["ka", "lo", "mi", "ra", "tor", "vel", "sen", "du", "qua", "bri", "zen", "ho",
             "ne", "pal", "gri", "fo", "ax", "um", "sty", "wer", "cy", "ion", "mor", "tek"]
extensions = [".vtf", ".vmt", ".mdl", ".vvd", ".phy", ".wav", ".mp3", ".txt", ".cfg",
              ".res", ".bsp", ".nav", ".dll", ".png", ".lua", ".vpk", ".dat", ".bin"]

def word(low, high):
    text = ""
    while len(text) < low:
        text += rng.choice(syllables)
        if rng.random() < 0.15:
            text += rng.choice("_- ")
        if rng.random() < 0.1:
            text += str(rng.randrange(100))
    return text[:high].strip(" _-") or "x"

def unique(taken, make):
    while True:
        name = make()
        if name not in taken:
            taken.add(name)
            return name

folder_count = max(1, count // 12)
paths, depth, taken = [""], [0], [set()]
for _ in range(folder_count - 1):
    parent = rng.randrange(len(paths))
    while depth[parent] >= 8:
        parent = rng.randrange(len(paths))
    name = unique(taken[parent], lambda: word(3, 16))
    paths.append(os.path.join(paths[parent], name))
    depth.append(depth[parent] + 1)
    taken.append(set())
for path in paths:
    os.makedirs(os.path.join(target, path), exist_ok=True)

sigma = 1.6
median = mean / math.exp(sigma * sigma / 2)
pool = rng.randbytes(1 << 22)
total = 0
owners = list(range(len(paths))) + [rng.randrange(len(paths)) for _ in range(count - len(paths))]
for owner in owners:
    name = unique(taken[owner], lambda: word(3, 26) + rng.choice(extensions))
    size = max(1, min(int(rng.lognormvariate(math.log(median), sigma)), 64 << 20))
    with open(os.path.join(target, paths[owner], name), "wb") as out:
        left = size
        while left > 0:
            start = rng.randrange(len(pool))
            piece = pool[start:start + left]
            out.write(piece)
            left -= len(piece)
    total += size
print(len(paths) - 1, total)
EOF
}

# hyperfine's JSON export into CSV lines: one per command, with the ratio of
# its median to the first command's (this plugin's) and the quartiles of its
# runs' times.
AppendTimes() {
    PYTHONPATH=$Work python3 - "$1" "$2" "$3" "$4" "$5" >>"$Csv" <<'EOF'
import json, statistics, sys
from figures import summary
path, files, folders, size, operation = sys.argv[1:]
results = json.load(open(path))["results"]
base = statistics.median(results[0]["times"])
for result in results:
    median, spread, runs, low, high = summary(result["times"], 6)
    print(f'{files},{folders},{size},{operation},{result["command"]},{median},s,{spread},{runs},'
          f'{float(median) / base:.4f},{low},{high}')
EOF
}

# The mount section. Each reader of a mount: its name, the command that
# mounts at the folder given last (every daemon returns once mounted), and
# the file it serves; the plain tree is the floor and the first column.
MountTools() {
    MountNames=(tree gcfmount)
    MountStart=("" "'$GcfMount' '$Work/tree.gcf'")
    if command -v mksquashfs >/dev/null 2>&1; then
        mksquashfs "$Tree" "$Work/tree.sqfs" -noI -noD -noF -noX -no-xattrs -quiet \
            -no-progress >/dev/null
        for Peer in squashfuse_ll squashfuse; do
            if command -v "$Peer" >/dev/null 2>&1; then
                MountNames+=("$Peer")
                MountStart+=("$Peer '$Work/tree.sqfs'")
            fi
        done
    fi
    if command -v fuse-zip >/dev/null 2>&1; then
        MountNames+=(fuse-zip)
        MountStart+=("fuse-zip -r '$Work/tree.zip'")
    fi
}

# The daemon serving the mount at $1: the process whose command line ends
# with it.
DaemonOf() {
    pgrep -n -f -- " $1\$"
}

# Private memory of a daemon in KiB: RssAnon, which counts no file pages.
PrivateKib() {
    awk '/^RssAnon:/ {print $2}' "/proc/$1/status"
}

MountSection() {
    local Count=$1 Folders=$2 Bytes=$3 Index Operation Point Quoted Name Copy Tool
    MountTools
    echo "Mounts: ${MountNames[*]}"
    Copy=$Shm/gcf-compare-copy.$$
    # find-again: a mount that one find has walked already, which shows what
    # a fresh mount costs beside what the kernel keeps afterwards.
    local Operations=(find find-again du cat cat8 cp-tmpfs)
    local Commands=(
        "find MNT | wc -l"
        "find MNT | wc -l"
        "du -sb MNT"
        "find MNT -type f -exec cat {} + >/dev/null"
        "find MNT -type f -print0 | xargs -0 -P 8 -n 64 cat >/dev/null"
        "cp -r MNT '$Copy'")
    local MountRuns=(--warmup 0 --runs "${Runs:-3}")
    for Index in "${!Operations[@]}"; do
        Operation=${Operations[$Index]}
        local Args=() Walked=""
        [ "$Operation" != find-again ] || Walked="; find 'MNT' >/dev/null"
        for Tool in "${!MountNames[@]}"; do
            Name=${MountNames[$Tool]}
            if [ "$Name" = tree ]; then
                Point=$Tree
                Args+=(--prepare "rm -rf '$Copy'${Walked//MNT/$Point}")
            else
                # A fresh mount for every run: the last one's is unmounted
                # by the next run's preparation, or after the runs.
                Point=$Work/mnt-$Name
                mkdir -p "$Point"
                Args+=(--prepare "rm -rf '$Copy'; fusermount3 -u '$Point' 2>/dev/null; ${MountStart[$Tool]} '$Point'${Walked//MNT/$Point}")
            fi
            Quoted="'$Point'"
            Args+=(--command-name "$Name" "${Commands[$Index]//MNT/$Quoted}")
        done
        echo "--- through a mount: ${Commands[$Index]}, $Count files ---"
        hyperfine --style basic --output null "${MountRuns[@]}" \
            --export-json "$OutDir/hyperfine-mount-$Operation-$Count.json" "${Args[@]}"
        AppendTimes "$OutDir/hyperfine-mount-$Operation-$Count.json" "$Count" "$Folders" "$Bytes" \
            "mount-$Operation"
        for Name in "${MountNames[@]}"; do
            Point=$Work/mnt-$Name
            if [ "$Name" != tree ] && mountpoint -q "$Point"; then fusermount3 -u "$Point"; fi
        done
        rm -rf "$Copy"
    done
    # Each daemon's private memory on a fresh mount: right after mounting,
    # and the largest of that, after a find and after reading every file.
    for Tool in "${!MountNames[@]}"; do
        Name=${MountNames[$Tool]}
        [ "$Name" != tree ] || continue
        Point=$Work/mnt-$Name
        sh -c "${MountStart[$Tool]} '$Point'"
        Mounted=$Point
        local Daemon Start Most Now
        Daemon=$(DaemonOf "$Point")
        Start=$(PrivateKib "$Daemon")
        Most=$Start
        find "$Point" >/dev/null
        Now=$(PrivateKib "$Daemon"); [ "$Now" -le "$Most" ] || Most=$Now
        find "$Point" -type f -exec cat {} + >/dev/null
        Now=$(PrivateKib "$Daemon"); [ "$Now" -le "$Most" ] || Most=$Now
        fusermount3 -u "$Point"
        Mounted=""
        echo "$Count,$Folders,$Bytes,mount-memory-start,$Name,$Start,KiB,0,1,1.0000" >>"$Csv"
        echo "$Count,$Folders,$Bytes,mount-memory,$Name,$Most,KiB,0,1,1.0000" >>"$Csv"
        echo "Private memory of $Name (KiB): $Start right after mounting, at most $Most"
    done
    rm -f "$Work/tree.sqfs"
}

# The mount section alone, after one check that the mount shows the tree
# byte for byte (the full run checks it through the extraction).
MountOnlySection() {
    local Point=$Work/mnt-check
    mkdir -p "$Point"
    "$GcfMount" "$Work/tree.gcf" "$Point"
    Mounted=$Point
    if ! diff -r "$Tree" "$Point" >"$Work/diff" 2>&1; then
        head -5 "$Work/diff" >&2
        echo "compare.sh: the mount differs from the tree" >&2
        exit 1
    fi
    fusermount3 -u "$Point"
    Mounted=""
    echo "Checked: the mount shows the tree"
    MountSection "$@"
}

# Under Wine, on a cache without a checksum table (which earlier builds read
# as they read any cache): this build's 32-bit DLL against the earlier
# build's 64-bit DLL, each through the wcxtool.exe of its bitness, listing,
# testing and extracting; the earlier 32-bit DLL too where given, which may
# refuse a cache larger than its address space can map: that is said, not
# timed. Ratios are to this build's 32-bit DLL.
WineSection() { # COUNT FOLDERS BYTES CACHE TREE
    local Count=$1 Folders=$2 Bytes=$3 Cache=$4 Source=$5 Index Name Failed
    local WineNames=(new32 before64) WineDlls=("${WineNew32[0]}" "${WineOld64[0]}")
    local WineTools=("${WineNew32[1]}" "${WineOld64[1]}") Kept=() Extracting=()
    if [ ${#WineOld32[@]} -eq 2 ]; then
        WineNames+=(before32); WineDlls+=("${WineOld32[0]}"); WineTools+=("${WineOld32[1]}")
    fi
    export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEPREFIX=${WINEPREFIX:-$HOME/.wine-gcf-wcx}
    # Wine's server kept between the runs; it leaves by itself 30 s after
    # its last program.
    wine cmd /c exit </dev/null >/dev/null 2>&1
    wineserver -p30 </dev/null >/dev/null 2>&1 || true
    local What="the cache of $Count files"
    [ "$Count" -ne 1 ] || What="the cache of one file of $Bytes bytes"
    echo "--- under Wine, $What, without a checksum table ---"
    for Index in "${!WineNames[@]}"; do
        Name=${WineNames[$Index]}
        rm -rf "$Work/out"
        # A DLL that cannot list the cache is left out; one that lists it
        # but cannot extract it is timed listing and testing only.
        Failed=""
        if ! wine "${WineTools[$Index]}" --plugin "${WineDlls[$Index]}" list "$Cache" \
            >/dev/null 2>"$Work/wine-error"; then
            Failed="cannot list"
        else
            Kept+=("$Index")
            if ! wine "${WineTools[$Index]}" --plugin "${WineDlls[$Index]}" extract "$Cache" \
                -o "$Work/out" >/dev/null 2>"$Work/wine-error"; then
                Failed="lists but cannot extract"
            elif ! diff -r "$Source" "$Work/out" >/dev/null 2>&1; then
                echo "" >"$Work/wine-error"
                Failed="lists but extracts other bytes from"
            else
                Extracting+=("$Index")
            fi
        fi
        if [ -n "$Failed" ]; then
            echo "Under Wine, $Name (${WineDlls[$Index]}) $Failed $What: $(grep -v '^[0-9a-f]*:err:' "$Work/wine-error" | tail -1)" |
                tee -a "$OutDir/notes.txt"
            [ "$Index" -ne 0 ] || { echo "compare.sh: this build's DLL fails under Wine" >&2; exit 1; }
        fi
    done
    rm -rf "$Work/out"
    echo "Checked: under Wine, ${#Extracting[@]} of ${#WineNames[@]} DLLs give the tree back, ${#Kept[@]} list it"
    local Operation Args WineRuns=${Runs:-7}
    [ "$Quick" -eq 0 ] || WineRuns=${Runs:-3}
    # start: `wcxtool.exe --version`, what starting each tool under Wine
    # costs before any DLL is loaded, which the 64-bit one pays more for.
    for Operation in start list test extract; do
        # Extracting 100,000 files under Wine takes about 40 s a run.
        [ "$Operation" != extract ] || [ "$Count" -lt 100000 ] || WineRuns=${Runs:-3}
        Args=()
        local Timed=("${Kept[@]}")
        [ "$Operation" != extract ] || Timed=("${Extracting[@]}")
        for Index in "${Timed[@]}"; do
            Args+=("${WineNames[$Index]}")
            if [ "$Operation" = extract ]; then
                Args+=("wine '${WineTools[$Index]}' --plugin '${WineDlls[$Index]}' extract '$Cache' -o '$Work/out'")
            elif [ "$Operation" = start ]; then
                Args+=("wine '${WineTools[$Index]}' --version")
            else
                Args+=("wine '${WineTools[$Index]}' --plugin '${WineDlls[$Index]}' $Operation '$Cache'")
            fi
        done
        echo "wcxtool.exe ${Operation/start/--version}, $WineRuns runs each in turn:"
        PYTHONPATH=$Work python3 "$Work/turns.py" "$WineRuns" "wine-$Operation" "$Count" "$Folders" \
            "$Bytes" "rm -rf '$Work/out' && sync" "${Args[@]}" >>"$Csv"
    done
    rm -rf "$Work/out"
}

# The WCX plugins' commands are run through the shell that hyperfine starts
# anyway: cpio.wcx ends every list with 18, so wcxtool exits 4 after listing
# or extracting everything; that exit is taken as success.
# shellcheck disable=SC2016 # expanded by the shell that runs each command
CpioOk='rc=$?; [ $rc -eq 0 ] || [ $rc -eq 4 ]'

for Count in "${CountList[@]}"; do
    echo
    echo "=== $Count files ==="
    Tree=$Work/tree
    MakeStart=$(date +%s)
    MakeTree "$Tree" "$Count" "$MeanSize" >"$Work/tree.info"
    read -r Folders Bytes <"$Work/tree.info"
    echo "Tree: $Count files in $Folders folders, $Bytes bytes ($(( $(date +%s) - MakeStart )) s)"
    Items=$((Count + Folders))

    (cd "$Tree" && find . -mindepth 1 -printf '%P\n' | LC_ALL=C sort) >"$Work/names"
    if [ "$WineOnly" -eq 1 ]; then
        "$GcfWrite" --no-checksums "$Tree" "$Work/tree-nosum.gcf"
        WineSection "$Count" "$Folders" "$Bytes" "$Work/tree-nosum.gcf" "$Tree"
        rm -rf "$Tree" "$Work/tree-nosum.gcf"
        continue
    fi
    "$GcfWrite" "$Tree" "$Work/tree.gcf"
    if [ "$MountOnly" -eq 1 ]; then
        (cd "$Tree" && zip -q -0 -@ "$Work/tree.zip" <"$Work/names")
        MountOnlySection "$Count" "$Folders" "$Bytes"
        rm -rf "$Tree" "$Work"/tree.{gcf,zip}
        continue
    fi
    (cd "$Tree" && cpio --quiet -o -H newc <"$Work/names") >"$Work/tree.cpio"
    tar -cf "$Work/tree.tar" -C "$Tree" --no-recursion -T "$Work/names"
    (cd "$Tree" && zip -q -0 -@ "$Work/tree.zip" <"$Work/names")
    # The same tree without a checksum table: what reading costs unchecked.
    "$GcfWrite" --no-checksums "$Tree" "$Work/tree-nosum.gcf"
    (cd "$Work" && stat -c 'Archive: %n %s bytes' tree.gcf tree-nosum.gcf tree.cpio tree.tar tree.zip)
    if [ "$Fragment" -eq 1 ]; then
        # The same tree with its blocks scattered and some files in several
        # records, as in a cache updated in place.
        "$GcfWrite" --fragment "$Tree" "$Work/frag.gcf"
        (cd "$Work" && stat -c 'Archive: %n %s bytes (gcfwrite --fragment)' frag.gcf)
    fi

    # The commands, this plugin's first: ratios are to it.
    ListNames=(gcf cpio.wcx tar unzip)
    ListCommands=(
        "'$WcxTool' --plugin '$Plugin' list '$Work/tree.gcf'"
        "'$WcxTool' --plugin '$CpioWcx' list '$Work/tree.cpio' 2>/dev/null; $CpioOk"
        "tar -tf '$Work/tree.tar'"
        "unzip -Z1 '$Work/tree.zip'")
    Dest=$Work/out
    ExtractNames=(gcf gcf-jobs8 cpio.wcx tar unzip cp)
    ExtractCommands=(
        "'$WcxTool' --plugin '$Plugin' extract '$Work/tree.gcf' -o '$Dest'"
        "'$WcxTool' --plugin '$Plugin' extract '$Work/tree.gcf' -o '$Dest' --jobs 8"
        "'$WcxTool' --plugin '$CpioWcx' extract '$Work/tree.cpio' -o '$Dest' 2>/dev/null; $CpioOk"
        "mkdir '$Dest' && tar -xf '$Work/tree.tar' -C '$Dest'"
        "unzip -q '$Work/tree.zip' -d '$Dest'"
        "cp -r '$Tree' '$Dest'")
    if [ -n "$GcfMount" ]; then
        # Mounted and unmounted within each run, so that no run reads what an
        # earlier one left in the mount's caches. Without -f gcfmount returns
        # once the mount is up and serves it in the background.
        Mount=$Work/mnt
        mkdir -p "$Mount"
        ExtractNames+=(gcfmount)
        ExtractCommands+=("'$GcfMount' '$Work/tree.gcf' '$Mount' && cp -r '$Mount' '$Dest'; rc=\$?; fusermount3 -u '$Mount'; exit \$rc")
        # Reading every file through the mount without writing a copy: what a
        # grep, an indexer or a viewer costs.
        ExtractNames+=(gcfmount-cat)
        ExtractCommands+=("'$GcfMount' '$Work/tree.gcf' '$Mount' && find '$Mount' -type f -exec cat {} + >/dev/null; rc=\$?; fusermount3 -u '$Mount'; exit \$rc")
    fi

    # Once, before timing: every listing names every file and every
    # extraction gives the tree back, byte for byte.
    Expected=$(find "$Tree" -type f | wc -l)
    for Index in "${!ListCommands[@]}"; do
        sh -c "{ ${ListCommands[$Index]}; } >'$Work/listing'" ||
            { echo "compare.sh: ${ListNames[$Index]} cannot list" >&2; exit 1; }
        case "${ListNames[$Index]}" in
            gcf | cpio.wcx) Listed=$(grep -vc -e '<DIR>' -e '^Attr ' -e ' bytes$' "$Work/listing") ;;
            # tar and unzip list folders too, with a trailing '/'.
            *) Listed=$(grep -vc '/$' "$Work/listing") ;;
        esac
        if [ "$Listed" -ne "$Expected" ]; then
            echo "compare.sh: ${ListNames[$Index]} lists $Listed files, the tree has $Expected" >&2
            exit 1
        fi
    done
    for Index in "${!ExtractCommands[@]}"; do
        rm -rf "$Dest"
        # It reads the same bytes as the cp -r through the mount, checked here.
        if [ "${ExtractNames[$Index]}" = gcfmount-cat ]; then continue; fi
        if [ "${ExtractNames[$Index]}" = gcfmount ]; then Mounted=$Mount; fi
        sh -c "{ ${ExtractCommands[$Index]}; } >/dev/null" ||
            { echo "compare.sh: ${ExtractNames[$Index]} failed to extract" >&2; exit 1; }
        Mounted=""
        if ! diff -r "$Tree" "$Dest" >"$Work/diff" 2>&1; then
            head -5 "$Work/diff" >&2
            echo "compare.sh: what ${ExtractNames[$Index]} extracted differs from the tree" >&2
            exit 1
        fi
    done
    echo "Checked: every extraction gives the tree back"
    if [ "$Fragment" -eq 1 ]; then
        "$WcxTool" --plugin "$Plugin" list "$Work/frag.gcf" >"$Work/listing"
        Listed=$(grep -vc -e '<DIR>' -e '^Attr ' -e ' bytes$' "$Work/listing")
        if [ "$Listed" -ne "$Expected" ]; then
            echo "compare.sh: the fragmented cache lists $Listed files, the tree has $Expected" >&2
            exit 1
        fi
        for Jobs in 1 8; do
            rm -rf "$Dest"
            "$WcxTool" --plugin "$Plugin" extract "$Work/frag.gcf" -o "$Dest" --jobs "$Jobs" >/dev/null
            diff -r "$Tree" "$Dest" >"$Work/diff" 2>&1 || {
                head -5 "$Work/diff" >&2
                echo "compare.sh: the fragmented cache (--jobs $Jobs) extracts another tree" >&2
                exit 1
            }
        done
        rm -rf "$Dest"
        if [ -n "$GcfMount" ]; then
            "$GcfMount" "$Work/frag.gcf" "$Mount"
            Mounted=$Mount
            diff -r "$Tree" "$Mount" >"$Work/diff" 2>&1 || {
                head -5 "$Work/diff" >&2
                echo "compare.sh: the fragmented cache's mount differs from the tree" >&2
                exit 1
            }
            fusermount3 -u "$Mount"
            Mounted=""
        fi
        echo "Checked: the fragmented cache lists and extracts the tree (and reads it back through the mount)"
    fi
    # The cache without a table through this plugin, and the cache with one
    # through the earlier plugin (which reads no table) and its mount.
    CheckedPairs=("$Plugin" "$Work/tree-nosum.gcf")
    [ -z "$BeforePlugin" ] || CheckedPairs+=("$BeforePlugin" "$Work/tree.gcf")
    for ((Index = 0; Index < ${#CheckedPairs[@]}; Index += 2)); do
        rm -rf "$Dest"
        "$WcxTool" --plugin "${CheckedPairs[$Index]}" extract "${CheckedPairs[$((Index + 1))]}" \
            -o "$Dest" >/dev/null
        diff -r "$Tree" "$Dest" >"$Work/diff" 2>&1 || {
            head -5 "$Work/diff" >&2
            echo "compare.sh: ${CheckedPairs[$Index]} extracts another tree from ${CheckedPairs[$((Index + 1))]}" >&2
            exit 1
        }
    done
    rm -rf "$Dest"
    if [ -n "$GcfMount" ]; then
        for Cache in tree-nosum.gcf ${BeforeGcfMount:+tree.gcf}; do
            MountWith=$GcfMount
            [ "$Cache" = tree-nosum.gcf ] || MountWith=$BeforeGcfMount
            "$MountWith" "$Work/$Cache" "$Mount"
            Mounted=$Mount
            diff -r "$Tree" "$Mount" >"$Work/diff" 2>&1 || {
                head -5 "$Work/diff" >&2
                echo "compare.sh: the mount of $Cache by $MountWith differs from the tree" >&2
                exit 1
            }
            fusermount3 -u "$Mount"
            Mounted=""
        done
    fi
    # Testing: every file sound, through the plugin and through gcfcheck.
    for Cache in tree.gcf tree-nosum.gcf; do
        "$WcxTool" --plugin "$Plugin" test "$Work/$Cache" >"$Work/tested" 2>&1 &&
            grep -q 'no errors' "$Work/tested" || {
            cat "$Work/tested" >&2
            echo "compare.sh: wcxtool test of $Cache finds errors" >&2
            exit 1
        }
        if [ -n "$GcfCheck" ]; then
            "$GcfCheck" --jobs 8 "$Work/$Cache" >"$Work/tested" 2>&1 || {
                tail -5 "$Work/tested" >&2
                echo "compare.sh: gcfcheck finds $Cache bad" >&2
                exit 1
            }
        fi
    done
    unzip -tq "$Work/tree.zip" >/dev/null
    echo "Checked: the cache without a table and the earlier plugin give the tree back; both caches test sound${GcfCheck:+ (also by gcfcheck)}"

    if [ -n "$Runs" ]; then
        ListRuns=(--warmup 1 --runs "$Runs")
        OpenRuns=$Runs
        RssRuns=$Runs
        ExtractRuns=(--warmup 1 --runs "$Runs")
        TurnRuns=$Runs
    elif [ "$Quick" -eq 1 ]; then
        ListRuns=(--warmup 1 --min-runs 5)
        OpenRuns=11
        RssRuns=3
        ExtractRuns=(--warmup 1 --runs 3)
        TurnRuns=3
    elif [ "$Count" -ge 100000 ]; then
        ListRuns=(--warmup 2 --min-runs 10)
        OpenRuns=31
        RssRuns=5
        ExtractRuns=(--warmup 1 --runs 5)
        TurnRuns=5
    else
        ListRuns=(--warmup 3 --min-runs 10)
        OpenRuns=31
        RssRuns=5
        ExtractRuns=(--warmup 1 --runs 5)
        TurnRuns=5
    fi
    Named() {
        local Index
        local -n Names=$1 Commands=$2
        for Index in "${!Commands[@]}"; do
            printf '%s\0%s\0' --command-name "${Names[$Index]}"
            printf '%s\0' "${Commands[$Index]}"
        done
    }
    mapfile -d '' -t ListArgs < <(Named ListNames ListCommands)
    mapfile -d '' -t ExtractArgs < <(Named ExtractNames ExtractCommands)

    echo "--- list, $Count files ---"
    hyperfine --style basic --output pipe "${ListRuns[@]}" --export-json "$OutDir/hyperfine-list-$Count.json" \
        "${ListArgs[@]}"
    AppendTimes "$OutDir/hyperfine-list-$Count.json" "$Count" "$Folders" "$Bytes" list

    # What wcxtool itself costs beside the least a host does: with standard
    # output to /dev/null, so that only the two programs' own work counts;
    # then into a pipe that hyperfine drains, as in the listing above, where
    # carrying wcxtool's text to the reader counts too.
    echo "--- wcxtool list against a bare host loop, $Count files, output to /dev/null ---"
    hyperfine --style basic --output null "${ListRuns[@]}" --export-json "$OutDir/hyperfine-host-$Count.json" \
        --command-name "wcxtool list" "'$WcxTool' --plugin '$Plugin' list '$Work/tree.gcf'" \
        --command-name "bare host" "'$BareHost' '$Plugin' '$Work/tree.gcf'"
    AppendTimes "$OutDir/hyperfine-host-$Count.json" "$Count" "$Folders" "$Bytes" host-loop
    echo "--- the same into a pipe ---"
    hyperfine --style basic --output pipe "${ListRuns[@]}" --export-json "$OutDir/hyperfine-host-pipe-$Count.json" \
        --command-name "wcxtool list" "'$WcxTool' --plugin '$Plugin' list '$Work/tree.gcf'" \
        --command-name "bare host" "'$BareHost' '$Plugin' '$Work/tree.gcf'"
    AppendTimes "$OutDir/hyperfine-host-pipe-$Count.json" "$Count" "$Folders" "$Bytes" host-loop-pipe

    # Peak resident size of each listing, in KiB, over several runs, which
    # differ by the pages the kernel happens to hold: "reader KiB" lines.
    : >"$Work/rss-runs"
    for Run in $(seq "$RssRuns"); do
        for Index in "${!ListCommands[@]}"; do
            /usr/bin/time -f %M -o "$Work/rss" sh -c "exec ${ListCommands[$Index]%%;*} >/dev/null" \
                2>/dev/null || [ "${ListNames[$Index]}" = cpio.wcx ]
            echo "${ListNames[$Index]} $(tail -1 "$Work/rss")" >>"$Work/rss-runs"
        done
        # The same for the bare host, to tell the plugin's memory from wcxtool's.
        /usr/bin/time -f %M -o "$Work/rss" "$BareHost" "$Plugin" "$Work/tree.gcf"
        echo "bare-host $(tail -1 "$Work/rss")" >>"$Work/rss-runs"
    done
    PYTHONPATH=$Work python3 - "$Work/rss-runs" "$Count" "$Folders" "$Bytes" >>"$Csv" <<'PYEOF'
import sys
from figures import summary
path, files, folders, size = sys.argv[1:]
runs = {}
for line in open(path):
    tool, kib = line.split()
    runs.setdefault(tool.replace("bare-host", "bare host"), []).append(float(kib))
base = float(summary(runs["gcf"], 0)[0])
for tool, values in runs.items():
    median, spread, count, low, high = summary(values, 0)
    print(f"{files},{folders},{size},rss,{tool},{median},KiB,{spread},{count},"
          f"{float(median) / base:.4f},{low},{high}")
PYEOF
    echo "Peak resident size of each listing (KiB): $(grep "^$Count,.*,rss," "$Csv" | cut -d, -f5,6 | tr '\n' ' ')"

    # OpenArchive and CloseArchive on their own, as the bare host times them
    # in fresh processes (each open then pays for its memory afresh), before
    # the extractions churn the machine's memory.
    : >"$Work/open-times"
    for Run in $(seq "$OpenRuns"); do
        "$BareHost" --times "$Plugin" "$Work/tree.gcf" >>"$Work/open-times"
    done
    PYTHONPATH=$Work python3 - "$Work/open-times" "$Count" "$Folders" "$Bytes" >>"$Csv" <<'PYEOF'
import sys
from figures import summary
path, files, folders, size = sys.argv[1:]
runs = [line.split() for line in open(path) if line.startswith("open ")]
both = [float(r[1]) + float(r[5]) for r in runs]
opens = [float(r[1]) for r in runs]
closes = [float(r[5]) for r in runs]
for tool, values in (("open+close", both), ("open", opens), ("close", closes)):
    median, spread, count, low, high = summary(values, 6)
    print(f"{files},{folders},{size},open-close,{tool},{median},s,{spread},{count},1.0000,{low},{high}")
PYEOF
    echo "OpenArchive + CloseArchive (median of $OpenRuns fresh processes, s): $(grep "^$Count,.*,open-close,open+close," "$Csv" | cut -d, -f6)"

    # The small figures of the caches and plugins side by side: listing,
    # OpenArchive + CloseArchive and the open list's private memory, from
    # fresh processes in turn, pinned to one core, so that drift and the
    # other work on the machine touch all alike; then the peak resident
    # size of one listing each.
    LayoutNames=(tree unchecked)
    LayoutPlugins=("$Plugin" "$Plugin")
    LayoutCaches=("$Work/tree.gcf" "$Work/tree-nosum.gcf")
    if [ "$Fragment" -eq 1 ]; then
        LayoutNames+=(fragmented); LayoutPlugins+=("$Plugin"); LayoutCaches+=("$Work/frag.gcf")
    fi
    if [ -n "$BeforePlugin" ]; then
        LayoutNames+=(before before-unchecked)
        LayoutPlugins+=("$BeforePlugin" "$BeforePlugin")
        LayoutCaches+=("$Work/tree.gcf" "$Work/tree-nosum.gcf")
    fi
    LayoutArgs=()
    for Index in "${!LayoutNames[@]}"; do
        LayoutArgs+=("${LayoutNames[$Index]}" "${LayoutPlugins[$Index]}" "${LayoutCaches[$Index]}")
    done
    echo "--- list, OpenArchive + CloseArchive, private memory: ${LayoutNames[*]}; $Count files, $OpenRuns runs each in turn on core $Core ---"
    taskset -c "$Core" env PYTHONPATH="$Work" python3 "$Work/interleaved.py" "$WcxTool" "$BareHost" \
        "$OpenRuns" "$Count" "$Folders" "$Bytes" "${LayoutArgs[@]}" >>"$Csv"
    for Index in "${!LayoutNames[@]}"; do
        /usr/bin/time -f %M -o "$Work/rss" "$WcxTool" --plugin "${LayoutPlugins[$Index]}" list \
            "${LayoutCaches[$Index]}" >/dev/null
        echo "$Count,$Folders,$Bytes,layout-rss,${LayoutNames[$Index]},$(tail -1 "$Work/rss"),KiB,0,1,1.0000,," >>"$Csv"
    done
    grep -E "^$Count,.*,layout-[a-z-]*-ratio," "$Csv" | cut -d, -f4-6,11,12 |
        sed 's/^layout-//; s/-ratio,/: /; s/,\([^,]*\),\([^,]*\)$/ (\1-\2)/' | tr '\n' ' '
    echo

    # Testing every file: wcxtool test of the cache with its table and of
    # the one without, gcfcheck, unzip -t of the stored zip, and cat of the
    # tree's files, all with the files in the page cache.
    TestArgs=(--command-name gcf-test "'$WcxTool' --plugin '$Plugin' test '$Work/tree.gcf'"
        --command-name gcf-test-unchecked "'$WcxTool' --plugin '$Plugin' test '$Work/tree-nosum.gcf'")
    [ -z "$GcfCheck" ] ||
        TestArgs+=(--command-name gcfcheck-jobs8 "'$GcfCheck' --jobs 8 '$Work/tree.gcf'")
    TestArgs+=(--command-name unzip-t "unzip -tq '$Work/tree.zip'"
        --command-name cat "find '$Tree' -type f -exec cat {} + >/dev/null")
    echo "--- test every file, $Count files ---"
    [ -n "$GcfCheck" ] || echo "($GcfCheckNote)"
    hyperfine --style basic --output null "${ExtractRuns[@]}" \
        --export-json "$OutDir/hyperfine-test-$Count.json" "${TestArgs[@]}"
    AppendTimes "$OutDir/hyperfine-test-$Count.json" "$Count" "$Folders" "$Bytes" test

    # Extraction last, as it fills and empties the page cache. Each run
    # starts with the last one's files removed and written out, so that no
    # run pays for the writeback of another's (the checks above have just
    # written every reader's tree once, before the first command).
    echo "--- extract everything, $Count files ---"
    hyperfine --style basic "${ExtractRuns[@]}" --prepare "rm -rf '$Dest' && sync" \
        --export-json "$OutDir/hyperfine-extract-$Count.json" "${ExtractArgs[@]}"
    AppendTimes "$OutDir/hyperfine-extract-$Count.json" "$Count" "$Folders" "$Bytes" extract
    rm -rf "$Dest"

    if [ -n "$GcfMount" ]; then
        MountSection "$Count" "$Folders" "$Bytes"
    fi

    # Each extraction and read through the mount of the fragmented cache, of
    # the cache without a table and by the earlier plugin (and its mount)
    # beside the same of the back-to-back cache, timed again here so that
    # they run in the same minutes. A tool is ROW/COLUMN: the reader, and
    # the cache or plugin.
    MountCat() { # GCFMOUNT CACHE
        echo "'$1' '$2' '$Mount' && find '$Mount' -type f -exec cat {} + >/dev/null; rc=\$?; fusermount3 -u '$Mount'; exit \$rc"
    }
    SideArgs=()
    SideColumns=(tree:tree.gcf unchecked:tree-nosum.gcf)
    [ "$Fragment" -eq 0 ] || SideColumns+=(fragmented:frag.gcf)
    [ -z "$BeforePlugin" ] || SideColumns+=(before:tree.gcf)
    for Column in "${SideColumns[@]}"; do
        Name=${Column%%:*}
        Cache=$Work/${Column#*:}
        With=$Plugin
        [ "$Name" != before ] || With=$BeforePlugin
        SideArgs+=("gcf/$Name" "'$WcxTool' --plugin '$With' extract '$Cache' -o '$Dest'")
        [ "$Name" = unchecked ] ||
            SideArgs+=("gcf-jobs8/$Name" "'$WcxTool' --plugin '$With' extract '$Cache' -o '$Dest' --jobs 8")
        if [ -n "$GcfMount" ]; then
            if [ "$Name" != before ]; then
                SideArgs+=("gcfmount-cat/$Name" "$(MountCat "$GcfMount" "$Cache")")
            elif [ -n "$BeforeGcfMount" ]; then
                SideArgs+=("gcfmount-cat/$Name" "$(MountCat "$BeforeGcfMount" "$Cache")")
            fi
        fi
    done
    echo "--- extract everything and read through the mount: ${SideColumns[*]%%:*}; $Count files, $TurnRuns runs each in turn ---"
    PYTHONPATH=$Work python3 "$Work/turns.py" "$TurnRuns" layout-extract "$Count" "$Folders" "$Bytes" \
        "rm -rf '$Dest' && sync" "${SideArgs[@]}" >>"$Csv"
    rm -rf "$Dest"
    echo "($Items items in all, folders included)"
    if [ "$Wine" -eq 1 ] && [ "$Count" = "${CountList[-1]}" ]; then
        WineSection "$Count" "$Folders" "$Bytes" "$Work/tree-nosum.gcf" "$Tree"
    fi

    rm -rf "$Tree" "$Work"/tree.{gcf,cpio,tar,zip,sqfs} "$Work"/{tree-nosum,frag}.gcf
done

# One big file: testing it (wcxtool test with and without a checksum table,
# gcfcheck, unzip -t of a stored zip, cat, and one core's floor: reading the
# bytes and both checksums over them in memory), then extraction's copy of
# one long run against cp of the same bytes onto the same file system, each
# run after the last one's file is removed and written out.
if [ "$BigFile" -gt 0 ]; then
    echo
    echo "=== one file of $BigFile bytes ==="
    mkdir -p "$Work/big"
    # Random bytes, so that no copy can skip holes or zeros.
    head -c "$BigFile" /dev/urandom >"$Work/big/big.bin"
    "$GcfWrite" --no-checksums "$Work/big" "$Work/big-nosum.gcf"
    if [ "$WineOnly" -eq 1 ]; then
        WineSection 1 0 "$BigFile" "$Work/big-nosum.gcf" "$Work/big"
        rm -rf "$Work/big" "$Work/big-nosum.gcf"
        BigFile=0
    fi
fi
if [ "$BigFile" -gt 0 ]; then
    "$GcfWrite" "$Work/big" "$Work/big.gcf"
    (cd "$Work/big" && zip -q -0 "$Work/big.zip" big.bin)
    Dest=$Work/out
    BigPairs=("$Plugin" big.gcf "$Plugin" big-nosum.gcf)
    [ -z "$BeforePlugin" ] || BigPairs+=("$BeforePlugin" big.gcf)
    for ((Index = 0; Index < ${#BigPairs[@]}; Index += 2)); do
        rm -rf "$Dest"
        "$WcxTool" --plugin "${BigPairs[$Index]}" extract "$Work/${BigPairs[$((Index + 1))]}" -o "$Dest" >/dev/null
        cmp "$Work/big/big.bin" "$Dest/big.bin" ||
            { echo "compare.sh: the big file does not come back from ${BigPairs[$((Index + 1))]} through ${BigPairs[$Index]}" >&2; exit 1; }
    done
    rm -rf "$Dest"
    for Cache in big.gcf big-nosum.gcf; do
        "$WcxTool" --plugin "$Plugin" test "$Work/$Cache" 2>&1 | grep -q 'no errors' ||
            { echo "compare.sh: wcxtool test of $Cache finds errors" >&2; exit 1; }
    done
    [ -z "$GcfCheck" ] || "$GcfCheck" --jobs 8 "$Work/big.gcf" >/dev/null ||
        { echo "compare.sh: gcfcheck finds big.gcf bad" >&2; exit 1; }
    unzip -tq "$Work/big.zip" >/dev/null
    echo "Checked: the big file comes back from both caches${BeforePlugin:+ and through the earlier plugin}, and tests sound"
    if [ -n "$Runs" ]; then BigRuns=(--warmup 1 --runs "$Runs"); else BigRuns=(--warmup 1 --runs 7); fi
    BigTestArgs=(--command-name gcf-test "'$WcxTool' --plugin '$Plugin' test '$Work/big.gcf'"
        --command-name gcf-test-unchecked "'$WcxTool' --plugin '$Plugin' test '$Work/big-nosum.gcf'")
    [ -z "$GcfCheck" ] ||
        BigTestArgs+=(--command-name gcfcheck-jobs8 "'$GcfCheck' --jobs 8 '$Work/big.gcf'")
    BigTestArgs+=(--command-name unzip-t "unzip -tq '$Work/big.zip'"
        --command-name cat "cat '$Work/big/big.bin' >/dev/null")
    echo "--- test the big file ---"
    [ -n "$GcfCheck" ] || echo "($GcfCheckNote)"
    hyperfine --style basic --output null "${BigRuns[@]}" \
        --export-json "$OutDir/hyperfine-big-test.json" "${BigTestArgs[@]}"
    AppendTimes "$OutDir/hyperfine-big-test.json" 1 0 "$BigFile" big-test
    if [ -n "$Floor" ]; then
        # One core's floor, timed inside one process for each part, with the
        # file in the page cache as the tests above find it; the runs
        # interleaved with wcxtool test of the cache, on the same core.
        : >"$Work/floor-runs"
        for _ in $(seq "${Runs:-7}"); do
            taskset -c "$Core" "$Floor" "$Work/big/big.bin" >>"$Work/floor-runs"
            Start=$EPOCHREALTIME
            taskset -c "$Core" "$WcxTool" --plugin "$Plugin" test "$Work/big.gcf" >/dev/null
            echo "pinned-test $Start $EPOCHREALTIME" >>"$Work/floor-runs"
        done
        PYTHONPATH=$Work python3 - "$Work/floor-runs" "$BigFile" >>"$Csv" <<'PYEOF'
import sys
from figures import summary
path, size = sys.argv[1:]
lines = [line.split() for line in open(path)]
floors = [dict(zip(r[0::2], map(float, r[1::2]))) for r in lines if r[0] == "read"]
pinned = [float(r[2]) - float(r[1]) for r in lines if r[0] == "pinned-test"]
parts = {"floor": [f["floor"] for f in floors], "floor-read": [f["read"] for f in floors],
         "floor-crc32": [f["crc32"] for f in floors], "floor-adler32": [f["adler32"] for f in floors],
         "floor-combined": [f["combined"] for f in floors], "gcf-test-pinned": pinned}
base = float(summary(parts["floor"], 6)[0])
for tool, values in parts.items():
    median, spread, count, low, high = summary(values, 6)
    print(f"1,0,{size},big-floor,{tool},{median},s,{spread},{count},{float(median) / base:.4f},"
          f"{low},{high}")
PYEOF
        echo "One core's floor (s): $(grep ',big-floor,' "$Csv" | cut -d, -f5,6 | tr '\n' ' ')"
    else
        echo "(no gcf_checksum_floor: the big file's floor left out)"
    fi
    rm -f "$Work/big.zip"
    echo "--- extract the big file, ${Runs:-7} runs each in turn ---"
    BigArgs=(gcf "'$WcxTool' --plugin '$Plugin' extract '$Work/big.gcf' -o '$Dest'"
        gcf-unchecked "'$WcxTool' --plugin '$Plugin' extract '$Work/big-nosum.gcf' -o '$Dest'")
    [ -z "$BeforePlugin" ] ||
        BigArgs+=(gcf-before "'$WcxTool' --plugin '$BeforePlugin' extract '$Work/big.gcf' -o '$Dest'")
    BigArgs+=(cp "mkdir '$Dest' && cp '$Work/big/big.bin' '$Dest/'")
    PYTHONPATH=$Work python3 "$Work/turns.py" "${Runs:-7}" big-file 1 0 "$BigFile" \
        "rm -rf '$Dest' && sync" "${BigArgs[@]}" >>"$Csv"
    rm -rf "$Dest" "$Work/big.gcf"
    if [ "$Wine" -eq 1 ]; then
        WineSection 1 0 "$BigFile" "$Work/big-nosum.gcf" "$Work/big"
    fi
    rm -rf "$Work/big" "$Work/big-nosum.gcf"
    sync
fi

# The tables, as Markdown: one per operation, a reader to a row and a file
# count to a column (at most five counts a table, so that none is wider than
# six columns), each cell the median time (or peak resident size) and its
# ratio to this plugin's; then, for each size, the mount and the fragmented
# cache beside the back-to-back one; then the big file.
python3 - "$Csv" "$OutDir/table.md" "$OutDir/notes.txt" <<'EOF'
import csv, sys
rows = list(csv.DictReader(open(sys.argv[1])))
heads = {"gcf": "this plugin", "gcf-jobs8": "this plugin, --jobs 8", "cpio.wcx": "cpio.wcx",
         "tar": "tar", "unzip": "unzip (stored zip)", "cp": "cp -r", "gcfmount": "gcfmount + cp -r",
         "gcfmount-cat": "gcfmount + cat, no copy",
         "bare host": "bare host loop (`gcf_bare_host`, this plugin)"}
labels = {"list": "list", "extract": "extract everything", "rss": "peak resident size of the list"}
figures = {(int(r["files"]), r["operation"], r["tool"]): r for r in rows}
counts = sorted({int(r["files"]) for r in rows if r["operation"] in labels})
out = []

def seconds(value):
    return f"{value * 1000:.3g} ms" if value < 1 else f"{value:.2f} s"

def mebibytes(kib):
    return f"{kib / 1024:.1f} MiB"

# One table: its title, then one row per (label, operation, tool, shown,
# base), base being the (operation, tool) whose figure of the same size the
# cell's ratio is to, and the ratio's words; rows without a figure are left
# out. Wider than five sizes, it is split.
def table(title, lines):
    lines = [line for line in lines if any((files, line[1], line[2]) in figures for files in counts)]
    if not lines:
        return
    for start in range(0, len(counts), 5):
        part = counts[start:start + 5]
        out.append(f"| {title} | " + " | ".join(f"{files:,} files" for files in part) + " |")
        out.append("|---" * (len(part) + 1) + "|")
        for label, operation, tool, shown, base in lines:
            cells = []
            for files in part:
                found = figures.get((files, operation, tool))
                if found is None:
                    cells.append("")
                    continue
                value = float(found["value"])
                text = shown(value)
                below = base and figures.get((files, base[0], base[1]))
                if below and float(below["value"]) > 0:
                    text += f" ({value / float(below['value']):.2f}{base[2]})"
                cells.append(text)
            out.append(f"| {label} | " + " | ".join(cells) + " |")
        out.append("")

def size_text(size):
    return f"{size / 2**20:.1f} MiB" if size >= 2**20 else f"{size / 1024:.1f} KiB"

# None of them after --mount-only.
if counts:
    out.append("Trees: " + "; ".join(
        f"{files:,} files in {int(r['folders']):,} folders, {size_text(int(r['bytes']))}"
        for files in counts for r in [figures[(files, "list", "gcf")]]) + ".")
    out.append("Medians; in brackets the ratio to this plugin's median.")
    out.append("")
for operation, tools in (("list", ["gcf", "cpio.wcx", "tar", "unzip"]),
                         ("extract", ["gcf", "gcf-jobs8", "cpio.wcx", "tar", "unzip", "cp",
                                      "gcfmount", "gcfmount-cat"]),
                         ("rss", ["gcf", "bare host", "cpio.wcx", "tar", "unzip"])):
    shown = mebibytes if operation == "rss" else seconds
    table(labels[operation], [(heads[tool], operation, tool, shown,
                               None if tool == "gcf" else (operation, "gcf", "x"))
                              for tool in tools])

# What wcxtool costs beside the least a host does, and the open on its own.
bare = " the bare loop"
table("this plugin alone", [
    ("`wcxtool list`, output to /dev/null", "host-loop", "wcxtool list", seconds,
     ("host-loop", "bare host", "x" + bare)),
    ("bare host loop, output to /dev/null", "host-loop", "bare host", seconds, None),
    ("`wcxtool list` into a pipe", "host-loop-pipe", "wcxtool list", seconds,
     ("host-loop-pipe", "bare host", "x" + bare)),
    ("bare host loop into a pipe", "host-loop-pipe", "bare host", seconds, None),
    ("`OpenArchive` + `CloseArchive`", "open-close", "open+close", seconds, None),
    ("`OpenArchive`", "open-close", "open", seconds, None),
    ("`CloseArchive`", "open-close", "close", seconds, None)])
opened = [figures[(files, "open-close", "open+close")]["runs"] for files in counts
          if (files, "open-close", "open+close") in figures]
if opened:
    out.append(f"`OpenArchive` and `CloseArchive` are timed inside the bare host, medians of "
               f"{'/'.join(dict.fromkeys(opened))} fresh processes.")
    out.append("")

# The mount's tables, also after --mount-only, which times nothing else.
for files in sorted({int(r["files"]) for r in rows
                     if r["operation"] in labels or r["operation"].startswith("mount-")}):
    mine = [r for r in rows if int(r["files"]) == files]
    mounts = [r for r in mine if r["operation"].startswith("mount-")]
    if mounts:
        readers = list(dict.fromkeys(r["tool"] for r in mounts))
        out.append(f"| {files:,} files, each run on a fresh mount | "
                   + " | ".join("plain tree" if t == "tree" else t for t in readers) + " |")
        out.append("|---" * (len(readers) + 1) + "|")
        rows_of = [("mount-find", "`find MNT \\| wc -l`"),
                   ("mount-find-again", "the same `find` again on that mount"),
                   ("mount-du", "`du -sb MNT`"),
                   ("mount-cat", "read every file, one reader"),
                   ("mount-cat8", "read every file, 8 readers"),
                   ("mount-cp-tmpfs", "`cp -r` onto a tmpfs"),
                   ("mount-memory-start", "daemon's private memory right after mounting"),
                   ("mount-memory", "daemon's private memory at most")]
        for operation, label in rows_of:
            cells = []
            for tool in readers:
                found = [r for r in mounts if r["operation"] == operation and r["tool"] == tool]
                if not found:
                    cells.append("")
                    continue
                value = float(found[0]["value"])
                if operation.startswith("mount-memory"):
                    cells.append(f"{value / 1024:.1f} MiB")
                    continue
                text = f"{value * 1000:.3g} ms" if value < 1 else f"{value:.2f} s"
                if tool != "tree":
                    text += f" ({float(found[0]['ratio']):.2f}x the tree)"
                cells.append(text)
            out.append(f"| {label} | " + " | ".join(cells) + " |")
        out.append("")
    # The fragmented cache, the cache without a table and the earlier plugin
    # beside the back-to-back cache: each figure's ratio to the back-to-back
    # one in the same run; the small figures' ratios with the quartiles of
    # the ratios of the runs taken in turn.
    layout = {(r["operation"], r["tool"]): r for r in mine if r["operation"].startswith("layout-")}
    if layout:
        order = ["tree", "fragmented", "unchecked", "before", "before-unchecked"]
        titles = {"tree": "back to back", "fragmented": "fragmented (`gcfwrite --fragment`)",
                  "unchecked": "no checksum table (`--no-checksums`)",
                  "before": "back to back, earlier plugin",
                  "before-unchecked": "no checksum table, earlier plugin"}
        present = {k[1].split("/")[-1] for k in layout}
        columns = [c for c in order if c in present]
        out.append(f"| {files:,} files | " + " | ".join(titles[c] for c in columns) + " |")
        out.append("|---" * (len(columns) + 1) + "|")
        def shown(value, unit):
            if unit == "KiB":
                return f"{value / 1024:.2f} MiB"
            return f"{value * 1000:.3g} ms" if value < 1 else f"{value:.2f} s"
        lines = [("list", "layout-list", ""), ("`OpenArchive` + `CloseArchive`", "layout-open-close", ""),
                 ("private memory of the open list", "layout-private", ""),
                 ("peak resident size of the list", "layout-rss", ""),
                 ("extract everything", "layout-extract", "gcf/"),
                 ("extract everything, --jobs 8", "layout-extract", "gcf-jobs8/"),
                 ("gcfmount + cat, no copy", "layout-extract", "gcfmount-cat/")]
        for label, operation, row in lines:
            if (operation, row + "tree") not in layout:
                continue
            cells = []
            for column in columns:
                # The earlier plugin on the cache without a table beside
                # this plugin on that cache.
                base = layout.get((operation, row + ("unchecked" if column == "before-unchecked" else "tree")))
                found = layout.get((operation, row + column))
                if found is None:
                    cells.append("")
                    continue
                value, unit = float(found["value"]), found["unit"]
                text = shown(value, unit)
                if column != "tree" and base and float(base["value"]) > 0:
                    text += f" ({value / float(base['value']):.2f}x"
                    spread = layout.get((operation + "-ratio", row + column))
                    if spread:
                        text += f"; {float(spread['q1']):.2f}-{float(spread['q3']):.2f}"
                    text += ")"
                cells.append(text)
            out.append(f"| {label} | " + " | ".join(cells) + " |")
        out.append("")
        runs = layout.get(("layout-list", "tree"))
        if runs and any(k[0].endswith("-ratio") for k in layout):
            out.append(f"Ratios to the back-to-back cache, the earlier plugin's on the cache without a "
                       f"table to this plugin's on it. List, open and private memory: medians of "
                       f"{runs['runs']} fresh processes of each, taken in turn on one core; extraction "
                       "and the mount: runs taken in turn; after each ratio, the first and third "
                       "quartiles of the ratios of the runs taken together.")
            out.append("")

# Testing every file, beside unzip -t of the stored zip and cat of the files.
test_heads = {"gcf-test": "`wcxtool test`", "gcf-test-unchecked": "`wcxtool test`, no checksum table",
              "gcfcheck-jobs8": "`gcfcheck --jobs 8`", "unzip-t": "`unzip -t` (stored zip)",
              "cat": "`cat` of the files to /dev/null"}
test_counts = sorted({int(r["files"]) for r in rows if r["operation"] == "test"})
if test_counts:
    saved, counts = counts, test_counts
    table("test every file", [(test_heads[t], "test", t, seconds,
                               None if t == "gcf-test" else ("test", "gcf-test", "x"))
                              for t in test_heads])
    counts = saved

def shown_size(size):
    return f"{size / 2**30:.2f} GiB" if size >= 2**30 else f"{size / 2**20:.1f} MiB"

# The big file: testing it beside one core's floor, then extracting it.
tested = {r["tool"]: r for r in rows if r["operation"] in ("big-test", "big-floor")}
if "gcf-test" in tested:
    size = int(tested["gcf-test"]["bytes"])
    base = float(tested["gcf-test"]["value"])
    out.append(f"| test one file of {shown_size(size)} | time | speed | against `wcxtool test` |")
    out.append("|---|---|---|---|")
    floor_heads = {"floor": "one core's floor: read + CRC-32 + Adler-32",
                   "floor-read": "of which reading the bytes", "floor-crc32": "of which CRC-32 in memory",
                   "floor-adler32": "of which Adler-32 in memory",
                   "floor-combined": "the three in one pass (`gcf_checksum_floor`)",
                   "gcf-test-pinned": "`wcxtool test`, pinned to the floor's core"}
    for tool, label in list(test_heads.items()) + list(floor_heads.items()):
        if tool not in tested:
            continue
        value = float(tested[tool]["value"])
        ratio = "" if tool == "gcf-test" else f"{base / value:.2f}x" if value > 0 else ""
        out.append(f"| {label} | {seconds(value)} | {size / value / 1e9:.2f} GB/s | {ratio} |")
    out.append("")
    out.append("The last column is `wcxtool test`'s time over the row's.")
    out.append("")
big = {r["tool"]: r for r in rows if r["operation"] == "big-file"}
if "gcf" in big and "cp" in big:
    size = int(big["gcf"]["bytes"])
    names = {"gcf": "`wcxtool extract`", "gcf-unchecked": "`wcxtool extract`, no checksum table",
             "gcf-before": "`wcxtool extract`, earlier plugin", "cp": "`cp`"}
    tools = [t for t in names if t in big]
    theirs = float(big["cp"]["value"])
    out.append(f"| extract one file of {shown_size(size)} | " + " | ".join(names[t] for t in tools) + " |")
    out.append("|---" * (len(tools) + 1) + "|")
    out.append("| time | " + " | ".join(seconds(float(big[t]["value"])) for t in tools) + " |")
    out.append("| speed | " + " | ".join(f"{size / float(big[t]['value']) / 1e9:.2f} GB/s"
                                         for t in tools) + " |")
    out.append("| speed against `cp` | " + " | ".join(f"{theirs / float(big[t]['value']):.2f}x"
                                                     for t in tools) + " |")
    out.append(f"\nMedians of {big['gcf']['runs']} runs.")
    out.append("")

# Under Wine: this build's 32-bit DLL against the earlier 64-bit one.
wine = [r for r in rows if r["operation"].startswith("wine-")]
for files in sorted({int(r["files"]) for r in wine}):
    mine = {(r["operation"], r["tool"]): r for r in wine if int(r["files"]) == files}
    size = int(next(r["bytes"] for r in wine if int(r["files"]) == files))
    what = f"{files:,} files" if files != 1 else f"one file of {shown_size(size)}"
    wine_tools = [t for t in ("new32", "before64", "before32") if any(k[1] == t for k in mine)]
    wine_heads = {"new32": "this build, 32-bit DLL", "before64": "earlier build, 64-bit DLL",
                  "before32": "earlier build, 32-bit DLL"}
    out.append(f"| under Wine, {what}, no checksum table | " +
               " | ".join(wine_heads[t] for t in wine_tools) + " |")
    out.append("|---" * (len(wine_tools) + 1) + "|")
    for operation in ("start", "list", "test", "extract"):
        cells = []
        base = mine.get((f"wine-{operation}", "new32"))
        for tool in wine_tools:
            found = mine.get((f"wine-{operation}", tool))
            if found is None:
                cells.append("")
                continue
            text = seconds(float(found["value"]))
            if tool != "new32" and base:
                text += f" (32-bit at {float(found['value']) / float(base['value']):.2f}x its speed)"
            cells.append(text)
        label = "`wcxtool.exe --version` (starting the tool)" if operation == "start" else \
            f"`wcxtool.exe {operation}`"
        out.append(f"| {label} | " + " | ".join(cells) + " |")
        # Only where the work is several times the start, which is noisy.
        if operation == "start" or not base or ("wine-start", "new32") not in mine or \
                float(base["value"]) < 4 * float(mine[("wine-start", "new32")]["value"]):
            continue
        # The same without what starting the tool costs: the DLL's own work.
        cells = []
        net = float(base["value"]) - float(mine[("wine-start", "new32")]["value"])
        for tool in wine_tools:
            found, start = mine.get((f"wine-{operation}", tool)), mine.get(("wine-start", tool))
            if found is None or start is None:
                cells.append("")
                continue
            value = float(found["value"]) - float(start["value"])
            text = seconds(max(value, 0))
            if tool != "new32" and net > 0:
                text += f" (32-bit at {value / net:.2f}x its speed)"
            cells.append(text)
        out.append(f"| the same less the tool's start | " + " | ".join(cells) + " |")
    out.append("")
# Each figure that has a target, as the ratio the target bounds; read, not
# enforced: the script's exit says nothing about them.
by = {(int(r["files"]), r["operation"], r["tool"]): r for r in rows}
goals = []

def goal(text, mine, theirs, most=None, least=None, spread=None):
    if mine is None or theirs is None or float(theirs["value"]) == 0:
        return
    ratio = float(mine["value"]) / float(theirs["value"])
    bound = f"at most {most}x" if most is not None else f"at least {least}x"
    met = ratio <= most if most is not None else ratio >= least
    extra = f"; runs' ratios {spread}" if spread else ""
    goals.append(f"- {text}: {ratio:.2f}x ({bound}: {'met' if met else 'not met'}{extra})")

# The quartiles of the ratios of runs taken in turn, of TOOL to the first
# command (or, inverse, of the first command to TOOL).
def spread_of(files, operation, tool, inverse=False):
    found = by.get((files, operation + "-ratio", tool))
    if not found or float(found["q1"]) == 0 or float(found["q3"]) == 0:
        return None
    if inverse:
        return f"{1 / float(found['q3']):.2f}-{1 / float(found['q1']):.2f}"
    return f"{float(found['q1']):.2f}-{float(found['q3']):.2f}"

# The trees first, then the big file (files 1).
for files in sorted({k[0] for k in by}, key=lambda files: (files == 1, files)):
    what = f"{files:,} files" if files != 1 else "the big file"
    test_op = "test" if files != 1 else "big-test"
    mine = by.get((files, test_op, "gcf-test"))
    goal(f"`wcxtool test`, {what}, against `unzip -t`", mine, by.get((files, test_op, "unzip-t")), most=0.5)
    goal(f"`wcxtool test`, {what}, against `cat`", mine, by.get((files, test_op, "cat")), most=1.0)
    goal(f"`wcxtool test`, {what}, against one core's floor", mine, by.get((files, "big-floor", "floor")),
         most=1.2)
    goal(f"`wcxtool test` pinned to one core, {what}, against one core's floor",
         by.get((files, "big-floor", "gcf-test-pinned")), by.get((files, "big-floor", "floor")), most=1.2)
    goal(f"`gcfcheck --jobs 8`, {what}, against `unzip -t`", by.get((files, test_op, "gcfcheck-jobs8")),
         by.get((files, test_op, "unzip-t")), most=0.25)
    if files == 1:
        big_cp = by.get((files, "big-file", "cp"))
        for tool, text in (("gcf", "with the checks"), ("gcf-unchecked", "no checksum table"),
                           ("gcf-before", "earlier plugin")):
            # Speed against cp: cp's time over the extraction's.
            goal(f"extracting the big file, {text}: speed against `cp`", big_cp,
                 by.get((files, "big-file", tool)), least=0.8,
                 spread=spread_of(files, "big-file", "cp") if tool == "gcf" else None)
        goal("extracting the big file against the earlier plugin", by.get((files, "big-file", "gcf")),
             by.get((files, "big-file", "gcf-before")), most=1.1,
             spread=spread_of(files, "big-file", "gcf-before", inverse=True))
    for row, text in (("gcf/", "extracting everything"), ("gcf-jobs8/", "extracting everything, --jobs 8"),
                      ("gcfmount-cat/", "reading every file through the mount")):
        goal(f"{text}, {what}, against the earlier plugin", by.get((files, "layout-extract", row + "tree")),
             by.get((files, "layout-extract", row + "before")), most=1.1,
             spread=spread_of(files, "layout-extract", row + "before", inverse=True))
        goal(f"{text}, {what}, with the checks against no checksum table",
             by.get((files, "layout-extract", row + "tree")),
             by.get((files, "layout-extract", row + "unchecked")), most=1.1,
             spread=spread_of(files, "layout-extract", row + "unchecked", inverse=True))
    for operation, text in (("layout-open-close", "`OpenArchive` + `CloseArchive`"), ("layout-list", "listing"),
                            ("layout-private", "private memory of the open list")):
        for column, cache in (("before", ""), ("before-unchecked", ", no checksum table")):
            mine = by.get((files, operation, "tree" if column == "before" else "unchecked"))
            goal(f"{text}{cache}, {what}, against the earlier plugin", mine,
                 by.get((files, operation, column)), most=1.05,
                 spread=spread_of(files, operation, column, inverse=True))
    for operation in ("list", "test", "extract"):
        # Speed of this build's 32-bit DLL against the earlier 64-bit one.
        goal(f"under Wine, `wcxtool.exe {operation}`, {what}: this build's 32-bit DLL's speed against "
             "the earlier 64-bit DLL's", by.get((files, f"wine-{operation}", "before64")),
             by.get((files, f"wine-{operation}", "new32")), least=0.9,
             spread=spread_of(files, f"wine-{operation}", "before64"))
        mine, theirs = by.get((files, f"wine-{operation}", "new32")), by.get((files, f"wine-{operation}", "before64"))
        starts = by.get((files, "wine-start", "new32")), by.get((files, "wine-start", "before64"))
        if mine and theirs and all(starts) and float(mine["value"]) >= 4 * float(starts[0]["value"]):
            net = {"value": float(mine["value"]) - float(starts[0]["value"])}
            other = {"value": float(theirs["value"]) - float(starts[1]["value"])}
            if net["value"] > 0 and other["value"] > 0:
                goal(f"the same less the tool's start ({seconds(float(starts[0]['value']))} 32-bit, "
                     f"{seconds(float(starts[1]['value']))} 64-bit)", other, net, least=0.9)
if goals:
    out.append("Against the targets (ratios of medians; read from this run, not enforced):")
    out.append("")
    out.extend(goals)
    out.append("")
try:
    notes = open(sys.argv[3]).read().strip()
except OSError:
    notes = ""
if notes:
    out.append(notes)
    out.append("")
text = "\n".join(out)
open(sys.argv[2], "w").write(text + "\n")
print(text)
EOF

# One chart per operation: each reader's ratio to this plugin against the
# file count, and all three side by side in compare.png. Each point is the
# median over this plugin's median; its bar spans the middle half of the
# runs (first to third quartile, over the same median), so a gap between two
# readers narrower than their bars is within the machine's noise.
#
# Each reader keeps one colour and mark in every chart whichever readers the
# chart holds (colours from the Okabe-Ito set, told apart with most kinds of
# colour blindness); the legend stands below the plot, off the lines (in
# compare.png one legend below the three).
Style() {
    case "$1" in
        gcf) echo 'lw 1.5 dashtype 2 lc rgb "black" pt 7 title "this plugin"' ;;
        gcf-jobs8) echo 'lw 2 lc rgb "#777777" pt 6 title "this plugin, --jobs 8"' ;;
        cpio.wcx) echo 'lw 2 lc rgb "#E69F00" pt 5 title "cpio.wcx"' ;;
        tar) echo 'lw 2 lc rgb "#0072B2" pt 9 title "tar"' ;;
        unzip) echo 'lw 2 lc rgb "#009E73" pt 11 title "unzip (stored zip)"' ;;
        cp) echo 'lw 2 lc rgb "#D55E00" pt 13 title "cp -r"' ;;
        gcfmount) echo 'lw 2 lc rgb "#CC79A7" pt 4 title "gcfmount + cp -r"' ;;
        gcfmount-cat) echo 'lw 2 lc rgb "#56B4E9" pt 8 title "gcfmount + cat, no copy"' ;;
        # A reader added to the script later, until it is given a colour.
        *) echo "lw 2 lc rgb \"#999999\" pt 1 title \"$1\"" ;;
    esac
}
# Plot OPERATION TITLE [KEY]: KEY is gnuplot's key setting (default: below).
Plot() {
    local Operation=$1 Title=$2 Key=${3:-"set key outside below center horizontal samplen 2"}
    local Tool Data First=1
    # x, the ratio, and the ratio's bar: the quartiles over this plugin's
    # median (value / ratio); a figure measured once has no bar.
    while read -r Tool; do
        awk -F, -v op="$Operation" -v t="$Tool" '$4 == op && $5 == t {
            low = $11 == "" || $6 == 0 ? $10 : $11 * $10 / $6
            high = $12 == "" || $6 == 0 ? $10 : $12 * $10 / $6
            print $1, $10, low, high}' "$Csv" >"$Work/plot-$Operation-$Tool"
    done < <(awk -F, -v op="$Operation" 'NR > 1 && $4 == op && $5 != "bare host" {print $5}' "$Csv" |
        awk '!seen[$0]++' | tee "$Work/readers-$Operation")
    printf 'set title "%s\\n{/*0.8 medians; bars: first to third quartile of the runs}"\n' "$Title"
    printf 'set logscale x; set logscale y; set grid\n'
    printf 'set xlabel "files"; set ylabel "ratio to this plugin (above 1: slower, larger)"\n'
    printf 'set ytics (0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 20, 50)\n'
    printf '%s; set autoscale xfix; set yrange [%s]\n' "$Key" \
        "$(cat "$Work/plot-$Operation"-* | awk '{
            for (i = 2; i <= 4; i++) { low = low == "" || $i < low ? $i : low; high = $i > high ? $i : high }}
            END {low = low > 1 ? 1 : low; high = high < 1 ? 1 : high; printf "%g:%g", low / 1.8, high * 1.8}')"
    printf 'set format x "%%.0s%%c"; set offsets graph 0.05, graph 0.05, 0, 0\n'
    printf 'plot '
    while read -r Tool; do
        Data=$Work/plot-$Operation-$Tool
        [ "$First" -eq 1 ] || printf ', '
        First=0
        printf '"%s" using 1:2:3:4 with yerrorlines %s' "$Data" "$(Style "$Tool")"
    done <"$Work/readers-$Operation"
    printf '\n'
}
if [ "$MountOnly" -eq 1 ] || [ "$WineOnly" -eq 1 ]; then
    echo
    echo "Load at the end: $(uptime | sed 's/.*load average/load average/')"
    echo "Results: $Csv, $OutDir/table.md"
    exit 0
fi
# The peak resident size is measured only a few times (RssRuns): the title
# says how many.
RssRunsDone=$(awk -F, '$4 == "rss" && $5 == "gcf" {print $9; exit}' "$Csv")
Titles=(list "Listing" extract "Extracting everything"
    rss "Peak resident size of the listing ($RssRunsDone runs each)")
# The plot's frame at fixed margins (left, right, bottom), so that the
# panels of compare.png line up.
Frame() {
    printf 'set lmargin at screen %s; set rmargin at screen %s\n' "$1" "$2"
    printf 'set tmargin at screen 0.88; set bmargin at screen %s\n' "$3"
}
for Index in 0 2 4; do
    {
        echo "set terminal pngcairo size 640,600; set output '$OutDir/${Titles[$Index]}.png'"
        Frame 0.14 0.95 0.34
        Plot "${Titles[$Index]}" "${Titles[$((Index + 1))]}"
    } | gnuplot
done
# compare.png: the three panels without legends, then one legend of every
# reader below them, drawn by a plot of nothing in each reader's style.
{
    echo "set terminal pngcairo size 1500,600; set output '$OutDir/compare.png'"
    echo "set multiplot"
    Lefts=(0.055 0.39 0.725)
    Rights=(0.32 0.655 0.99)
    for Index in 0 1 2; do
        Frame "${Lefts[$Index]}" "${Rights[$Index]}" 0.24
        Plot "${Titles[$((2 * Index))]}" "${Titles[$((2 * Index + 1))]}" "unset key"
    done
    echo "unset title; unset xlabel; unset ylabel; unset tics; unset border; unset grid"
    echo "unset logscale; set xrange [0:1]; set yrange [0:1]"
    Frame 0.02 0.98 0.01
    echo "set tmargin at screen 0.13; set key inside center center horizontal samplen 3 maxrows 2"
    printf 'plot '
    First=1
    while read -r Tool; do
        [ "$First" -eq 1 ] || printf ', '
        First=0
        printf "'+' using (NaN):(NaN):(NaN):(NaN) with yerrorlines %s" "$(Style "$Tool")"
    done < <(cat "$Work/readers-extract" "$Work/readers-list" "$Work/readers-rss" | awk '!seen[$0]++')
    printf '\n'
    echo "unset multiplot"
} | gnuplot

echo
echo "Load at the end: $(uptime | sed 's/.*load average/load average/')"
echo "Results: $Csv, $OutDir/table.md, charts $OutDir/{list,extract,rss,compare}.png"
