#include "tools/cache_open_error.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace gcf::tool {

namespace {

// Why a path cannot be a cache at all, in words, or empty when it might be
// one: the reader's own text covers what it finds inside a file.
std::string WhyNoCache(const std::string& Path) {
    struct stat Status {};
    if (stat(Path.c_str(), &Status) != 0) {
        return errno == ENOENT ? "no such file" : std::strerror(errno);
    }
    if (S_ISDIR(Status.st_mode)) {
        return "it is a folder";
    }
    if (!S_ISREG(Status.st_mode)) {
        return "it is not a regular file";
    }
    return Status.st_size == 0 ? "the file is empty" : std::string();
}

} // namespace

// Asked only after the open failed, so that it decides nothing.
std::string WhyCacheDidNotOpen(const std::string& Path, const GcfFile& Failed) {
    std::string Why = WhyNoCache(Path);
    if (!Why.empty()) {
        return Why;
    }
    Why = Failed.LastErrorText() != nullptr ? Failed.LastErrorText() : kCorruptFileText;
    const std::string Detail = DescribeOpenFault(Failed.LastFault());
    if (!Detail.empty()) {
        Why += " (" + Detail + ")";
    }
    return Why;
}

} // namespace gcf::tool
