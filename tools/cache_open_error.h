// Why a cache did not open, in the words that the tools which open a cache
// themselves (gcfmount, gcfcheck) give: what keeps the path from being a
// cache at all, or else the reader's text with what it found in the
// cache's terms.
#pragma once

#include "cache/gcf_file.h"

#include <string>

namespace gcf::tool {

// After Failed.Open(Path) returned false: "no such file", "it is a folder",
// "it is not a regular file", "the file is empty", or the reader's text and
// its fault, as in "Corrupt file. (the directory (...) ends at byte ...)".
std::string WhyCacheDidNotOpen(const std::string& Path, const GcfFile& Failed);

} // namespace gcf::tool
