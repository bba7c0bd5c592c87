// The table of caches changed under an open archive, as another program
// would change them (a client updating its cache in place, `: > file`, a
// script): cut short, cut and written back, or replaced by another file,
// right after the open or after the first header. One table for every host
// that runs it: the Linux plugin linked in, and the DLLs under Wine.
#pragma once

#include "writer/cache_writer.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace gcf::testing {

inline constexpr size_t kCutCacheFiles = 3;

enum class Cut : uint8_t { ToNothing, ToDirectoryEnd, IntoSecondItemData };
// What becomes of the file: it stays cut; it is cut and then written back
// whole with the cache's own bytes; or another cache is renamed over it
// (the cut marks nothing then).
enum class Change : uint8_t { CutShort, CutAndRegrown, Replaced };
enum class When : uint8_t { AfterOpen, AfterFirstHeader };

// Where the files' data lies: each in blocks of its own, or all on one
// scattered chain of blocks, file f from the chain's block f * (blocks of
// a file) on to its end, so that the later files share the first's blocks
// and their runs are made as they are read.
enum class Blocks : uint8_t { OwnBlocks, OneChain };

struct TruncationCase {
    const char* What;
    size_t ItemSize;
    Cut Where;
    When Moment;
    Change Kind = Change::CutShort;
    Blocks Layout = Blocks::OwnBlocks;
};

extern const TruncationCase kTruncationCases[];
extern const size_t kTruncationCaseCount;

struct CutCache {
    std::vector<std::vector<uint8_t>> Data; // by file, in list order
    std::vector<uint64_t> DataEnd;          // where each file's data ends
    uint64_t CutAt = 0;
    std::vector<uint8_t> Bytes;       // the cache as written
    std::vector<uint8_t> Replacement; // another cache, for Change::Replaced
};

// Writes the case's cache to Path, back to back or fragmented as a cache
// updated in place keeps it (on one chain: scattered one of two ways);
// false when it cannot be written.
bool WriteCutCache(const TruncationCase& Case, bool Fragmented, const std::string& Path,
                   CutCache& Cache);

// Whether file File must still extract exactly once the change is made;
// otherwise it must fail with E_EREAD.
bool ExtractsAfterChange(const TruncationCase& Case, const CutCache& Cache, size_t File);

} // namespace gcf::testing
