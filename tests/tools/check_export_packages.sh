#!/bin/sh
# The release packages made from an export of the sources without .git, as
# `git archive` gives, unpacked inside this build, and so inside a git work
# tree whose commit the export must not take: the date make-packages.sh
# chooses, and every entry of the packages it makes, is that of the export's
# newest file (or SOURCE_DATE_EPOCH where set). Skipped where this build has
# not made the packages, or the sources are not a git work tree to export.
#
# Usage: check_export_packages.sh SOURCE DIST VERSION WCXTOOL SAMPLE.gcf WORK
set -eu

Source=$1
Dist=$2
Version=$3
WcxTool=$4
Sample=$5
Work=$6
Here=$(cd "$(dirname "$0")" && pwd)

if [ ! -f "$Dist/gcf-wcx-$Version.zip" ]; then
    echo "SKIP: no packages in $Dist; build the \"packages\" target first"
    exit 77
fi
if ! git -C "$Source" rev-parse --verify -q HEAD >/dev/null 2>&1; then
    echo "SKIP: $Source is not a git work tree to export"
    exit 77
fi

unset SOURCE_DATE_EPOCH
rm -rf "$Work"
mkdir -p "$Work/src"
git -C "$Source" archive --format=tar HEAD | tar -x -C "$Work/src"
Export=$(cd "$Work/src" && pwd -P)
Status=0
Fail() {
    echo "FAIL: $*"
    Status=1
}
[ ! -e "$Export/.git" ] || Fail "the export holds .git"

# git archive dates every file at the commit; one file is made a few
# seconds newer, at an odd second, which the zip's DOS time rounds up.
Commit=$(git -C "$Source" log -1 --format=%ct)
Newest=$((Commit / 2 * 2 + 3))
touch -d "@$Newest" "$Export/README.md"
Date=$("$Export/packaging/make-packages.sh" --date)
[ "$Date" = "$Newest" ] || Fail "the export's date is $Date, not its newest file's $Newest"
Date=$(SOURCE_DATE_EPOCH=1234567891 "$Export/packaging/make-packages.sh" --date)
[ "$Date" = 1234567891 ] || Fail "SOURCE_DATE_EPOCH=1234567891 gives the date $Date"
Date=$("$Source/packaging/make-packages.sh" --date)
[ "$Date" = "$Commit" ] || Fail "the work tree's date is $Date, not its last commit's $Commit"

if "$Export/packaging/make-packages.sh" --output "$Work/dist" >"$Work/make.log" 2>&1; then
    "$Here/check_packages.sh" "$Work/dist" "$Version" "$WcxTool" "$Sample" "$Export" ||
        Status=1
else
    cat "$Work/make.log"
    Fail "make-packages.sh failed in the export"
fi

if [ "$Status" -eq 0 ]; then
    rm -rf "$Work"
    echo "packages made from an export carry its newest file's date"
fi
exit "$Status"
