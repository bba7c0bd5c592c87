// What the mount logs of files it cannot read: once per file, so that a
// program that retries a read, or reads a file in many pieces, does not
// fill the log with one fault.
#pragma once

#include "tools/cache_mount.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace gcf::mount {

class UnreadableLog {
public:
    explicit UnreadableLog(const CacheMount& Mounted);

    // The line to log for a failed read of file Node, its path and what the
    // reader found broken ("a/b.txt: item 7: BlockEntry record 12 ..."), the
    // first time a read of it fails; empty every later time. Any number of
    // session threads may ask at once.
    std::string FirstFailure(uint32_t Node);

private:
    static constexpr uint32_t kBitsPerWord = 64;
    const CacheMount& Mount;
    // A bit per node, set by its first failure.
    std::unique_ptr<std::atomic<uint64_t>[]> Said;
};

} // namespace gcf::mount
