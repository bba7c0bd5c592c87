#!/bin/sh
# Builds the plugin, wcxtool and the sample cache, then lists the sample and
# extracts it. Needs cmake, ninja, a C++17 compiler and libdeflate's static
# library (Debian: libdeflate-dev); nothing else.
# The plugin is the default build for this system: on Linux and other Unix
# systems the Unix-host conventions ('/' paths, Unix modes), which Double
# Commander reads there.
#
# Usage: tools/demo.sh    (the build goes to build/demo)
set -eu

Root=$(cd "$(dirname "$0")/.." && pwd)
Build=$Root/build/demo
Extracted=$Build/sample-extracted

# Tests are left out: they need GoogleTest, which a fresh machine may lack.
cmake -S "$Root" -B "$Build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DGCF_BUILD_TESTS=OFF >/dev/null
cmake --build "$Build"

echo
echo "\$ wcxtool list sample.gcf"
"$Build/wcxtool" list "$Build/sample.gcf"
echo
echo "\$ wcxtool extract sample.gcf -o $Extracted"
rm -rf "$Extracted"
"$Build/wcxtool" extract "$Build/sample.gcf" -o "$Extracted"
echo
echo "The sample's files are now in $Extracted; wcxtool is $Build/wcxtool."
echo
echo "To browse GCF caches in Double Commander: Configuration > Options > Plugins >"
echo "Packer plugins (WCX) > Add, pick this file and enter the extension gcf:"
echo "    $Build/gcf.wcx"
