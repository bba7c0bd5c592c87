// wcxtool's three commands, each an exit code.
#pragma once

#include "wcx/wcx_interface.h"

namespace gcf::tool {

class Console;
struct Options;

// Every item's line, or one JSON document, and the totals.
int RunList(const WcxExports& Plugin, const Options& Opts, Console& Out);
// The wanted items written below the destination folder.
int RunExtract(const WcxExports& Plugin, const Options& Opts, Console& Out);
// The plugin's test of every item.
int RunTest(const WcxExports& Plugin, const Options& Opts, Console& Out);

} // namespace gcf::tool
