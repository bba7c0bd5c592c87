// The one rule for item paths that a host turns into places below its
// destination folder: a path from an archive is untrusted, so anything that
// could lead out of the destination is refused.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace gcf::wcx {

struct PathRule {
    // '/' always separates parts; '\' does too unless the path comes from a
    // Unix-style plugin and lands on a file system that keeps '\' in names.
    bool BackslashSeparates = true;
    // On a Windows file system "a:b" names a stream of file a and "x:" a
    // drive, so a ':' anywhere in a part is refused too.
    bool WindowsFileSystem = false;
};

enum class PathRefusal : uint8_t {
    None,
    Absolute,    // it starts with a separator
    DrivePrefix, // a letter and ':'
    DotDotPart,  // a ".." part
    ColonInPart, // a ':' in a part, under WindowsFileSystem
};

// Checks Path part by part. When Parts is not null and nothing is refused, it
// receives the parts that name places, in order: empty and "." parts are
// dropped. An empty path, or one of no such parts, is not refused here: it
// leads nowhere, and what to do with it is the caller's choice.
PathRefusal CheckBelowDestination(std::string_view Path, const PathRule& Rule,
                                  std::vector<std::string_view>* Parts = nullptr);

// Why Refusal refuses, in a few words ("it has a \"..\" part").
const char* RefusalText(PathRefusal Refusal);

} // namespace gcf::wcx
