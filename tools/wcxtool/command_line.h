// wcxtool's command line: what the user asked for, and the exit codes that
// tell how it went.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gcf::tool {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitItemsFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitPlugin = 3;
inline constexpr int kExitArchive = 4;
inline constexpr int kExitOutput = 5;

// An item named on the command line: a path, or a pattern when no item's
// path equals it; one given by its bytes in hex is a path only.
struct ItemName {
    std::string Name;
    bool PathOnly = false;
};

struct Options {
    std::string Command; // list, extract or test
    std::string Archive;
    std::string Plugin;
    std::string OutputDir = ".";
    bool OutputGiven = false;
    bool Json = false;
    bool ToStandardOutput = false; // extract -O: the files' bytes, not files
    bool KeepExisting = false;     // extract -n: an existing file is left as it is
    uint32_t Jobs = 1;
    std::vector<ItemName> Items;
};

class Console;

// What the command line asks for. The help and the version go to the
// console's output and set Done; a mistake is told on the console, and the
// usage is then the caller's to show.
bool ParseOptions(const std::vector<std::string>& Args, Console& Out, Options& Opts, bool& Done);

// The lines that sum up how wcxtool is called.
const char* UsageText();

} // namespace gcf::tool
