#!/bin/bash
# Runs one fuzz target for a bounded time and prints its figures.
#
#   fuzz/run-fuzz.sh [--build DIR] [--fresh] [--tag NAME] TARGET SECONDS
#
# TARGET is gcf_reader_fuzzer or gcf_exports_fuzzer, built in DIR (default
# build/fuzz, the fuzz preset's). The run's corpus, crash artifacts, log and
# scratch files stay under DIR/fuzz/runs/[NAME-]TARGET, so a later run goes
# on from the corpus of the one before; --fresh starts again from the seeds.
# Exits non-zero on any crash, sanitizer report, leak, timeout or
# out-of-memory, and when the target cannot be run.
set -euo pipefail

Source="$(cd "$(dirname "$0")/.." && pwd)"
Build="$Source/build/fuzz"
Fresh=0
Tag=""
while [[ $# -gt 0 && $1 == --* ]]; do
    case "$1" in
        --build) Build="$(cd "$2" && pwd)"; shift 2 ;;
        --fresh) Fresh=1; shift ;;
        --tag) Tag="$2-"; shift 2 ;;
        *) echo "unknown option $1" >&2; exit 2 ;;
    esac
done
if [[ $# -ne 2 ]]; then
    sed -n '2,11p' "$0" >&2
    exit 2
fi
Target="$1"
Seconds="$2"

Fuzzer="$Build/fuzz/$Target"
Seeder="$Build/fuzz/gcf_fuzz_seeds"
for Program in "$Fuzzer" "$Seeder"; do
    if [[ ! -x $Program ]]; then
        echo "missing $Program: configure with -DGCF_BUILD_FUZZ=ON (clang) and build first" >&2
        exit 2
    fi
done

Seeds="$Build/fuzz/seeds"
Work="$Build/fuzz/runs/$Tag$Target"
if [[ $Fresh -eq 1 ]]; then
    rm -rf "$Work"
fi
mkdir -p "$Work/corpus" "$Work/artifacts" "$Work/tmp"
"$Seeder" "$Seeds" >/dev/null
# Artifacts of earlier runs are not this run's findings.
rm -f "$Work"/artifacts/*
Log="$Work/fuzz.log"

Started=$(date +%s)
Status=0
# The exports target writes its cache file and extracted items under TMPDIR.
TMPDIR="$Work/tmp" ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=1:abort_on_error=0" \
UBSAN_OPTIONS="${UBSAN_OPTIONS:-}:print_stacktrace=1:halt_on_error=1" \
    "$Fuzzer" -max_total_time="$Seconds" -timeout=10 -rss_limit_mb=2048 -detect_leaks=1 \
    -print_final_stats=1 -dict="$Source/fuzz/gcf.dict" -artifact_prefix="$Work/artifacts/" \
    "$Work/corpus" "$Seeds" >"$Log" 2>&1 || Status=$?
Elapsed=$(( $(date +%s) - Started ))

Final=$(grep -E '^#[0-9]+' "$Log" | tail -n 1 || true)
Field() { sed -n "s/.*$1: *\([0-9a-zA-Z/]*\).*/\1/p" <<<"$Final"; }
Stat() { sed -n "s/^stat::$1: *\([0-9]*\).*/\1/p" "$Log" | tail -n 1; }
Findings=$(find "$Work/artifacts" -type f \( -name 'crash-*' -o -name 'leak-*' \
    -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
Reports=$(grep -cE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:' "$Log" || true)

echo "== $Target: ${Elapsed}s"
echo "executions:  $(Stat number_of_executed_units)"
echo "exec/s:      $(Stat average_exec_per_sec)"
Edges=$(sed -n 's/^INFO: Loaded 1 modules *(\([0-9]*\) inline 8-bit counters.*/\1/p' "$Log" | head -n 1)
echo "coverage:    $(Field cov) of ${Edges:-?} instrumented edges, $(Field ft) features"
echo "corpus:      $(find "$Work/corpus" -type f | wc -l) files in $Work/corpus ($(Field corp) in memory)"
echo "new units:   $(Stat new_units_added)"
echo "peak rss:    $(Stat peak_rss_mb) MB"
echo "crashes:     $Findings artifacts, $Reports reports, exit status $Status"
if [[ $Status -ne 0 || $Findings -ne 0 || $Reports -ne 0 ]]; then
    echo "-- end of $Log:"
    tail -n 60 "$Log"
    ls -l "$Work/artifacts"
    exit 1
fi
