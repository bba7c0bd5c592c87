#!/bin/sh
# wcxtool drives Double Commander's cpio.wcx as it drives this plugin: the
# same tree, once as a cache and once as a cpio archive, must list and
# extract the same through both.
#
# Usage: cpio_comparison.sh WCXTOOL GCFWRITE GCF_PLUGIN OTHER_CONVENTION_PLUGIN TREE
set -eu

WcxTool=$1
GcfWrite=$2
GcfPlugin=$3
OtherPlugin=$4
SourceTree=$5
CpioPlugin=${CPIO_WCX:-/usr/lib/doublecmd/plugins/wcx/cpio/cpio.wcx}

if [ ! -f "$CpioPlugin" ]; then
    echo "SKIP: $CpioPlugin is absent (Debian package doublecmd-plugins)"
    exit 77
fi
if ! command -v cpio >/dev/null 2>&1; then
    echo "SKIP: the cpio command is absent (Debian package cpio)"
    exit 77
fi

Work=$(mktemp -d)
trap 'chmod -R u+w "$Work"; rm -rf "$Work"' EXIT

# cpio.wcx reports neither folders nor empty files, so the tree for the
# comparison has no empty file, and the folder lines are left out below. The
# modes are read-only, as this plugin reports every item.
cp -R "$SourceTree" "$Work/tree"
find "$Work/tree" -type f -size 0 -exec rm {} +
find "$Work/tree" -type f -exec chmod 0444 {} +
"$GcfWrite" "$Work/tree" "$Work/tree.gcf"
(cd "$Work/tree" && find . -mindepth 1 | LC_ALL=C sort | cpio --quiet -o -H newc) \
    >"$Work/tree.cpio"
find "$Work/tree" -type d -exec chmod 0555 {} +

# The file lines, and the totals without the folder count.
FileLines() {
    grep -v '<DIR>' | sed 's/^[0-9]* folders*, //'
}

Status=0
# cpio.wcx ends its list with 18 instead of 10; wcxtool says so and exits 4.
"$WcxTool" --plugin "$CpioPlugin" list "$Work/tree.cpio" >"$Work/cpio.list" 2>"$Work/cpio.err" ||
    [ $? -eq 4 ]
FileLines <"$Work/cpio.list" >"$Work/cpio.files"
for Plugin in "$GcfPlugin" "$OtherPlugin"; do
    Name=$(basename "$Plugin")
    "$WcxTool" --plugin "$Plugin" list "$Work/tree.gcf" >"$Work/gcf.list"
    FileLines <"$Work/gcf.list" >"$Work/gcf.files"
    if ! diff -u "$Work/cpio.files" "$Work/gcf.files"; then
        echo "FAIL: $Name and cpio.wcx list the tree differently"
        Status=1
    fi
    # The cache lists every folder of the tree too.
    Folders=$(grep -c '<DIR>' "$Work/gcf.list")
    Expected=$(find "$Work/tree" -mindepth 1 -type d | wc -l)
    if [ "$Folders" -ne "$Expected" ]; then
        echo "FAIL: $Name lists $Folders folders, the tree has $Expected"
        Status=1
    fi
    rm -rf "$Work/from-gcf"
    "$WcxTool" --plugin "$Plugin" extract "$Work/tree.gcf" -o "$Work/from-gcf" >/dev/null
    if ! diff -r "$Work/tree" "$Work/from-gcf"; then
        echo "FAIL: what $Name extracted differs from the tree"
        Status=1
    fi
done

"$WcxTool" --plugin "$CpioPlugin" extract "$Work/tree.cpio" -o "$Work/from-cpio" \
    >/dev/null 2>>"$Work/cpio.err" || [ $? -eq 4 ]
if ! diff -r "$Work/from-gcf" "$Work/from-cpio"; then
    echo "FAIL: cpio.wcx and this plugin extracted different bytes"
    Status=1
fi
if [ "$Status" -eq 0 ]; then
    echo "cpio.wcx and gcf.wcx agree on $(wc -l <"$Work/cpio.files") listing lines"
fi
exit "$Status"
