// A catalogue of cache images, good and damaged, made with the cache writer:
// the seeds of the fuzzers and the inputs of the resource and thread tests.
#pragma once

#include "writer/cache_writer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace gcf::writer {

// What OpenArchive is to make of a sample.
enum class OpenOutcome : uint8_t { Opens, Fails, Either };

// What extracting one file of a sample gives: exactly Data, or, with no
// Data, an error because its data is found bad as it is read.
struct ExpectedFile {
    std::string Path; // '/' between names
    std::optional<std::vector<uint8_t>> Data;
};

struct HostileCache {
    std::string Name; // usable as a file name
    std::vector<uint8_t> Bytes;
    OpenOutcome Outcome = OpenOutcome::Either;
    // The files whose extraction is known, in list order; empty for the
    // samples of which only the open is known.
    std::vector<ExpectedFile> Files;
    // Some of its files share blocks, so that an open archive keeps its
    // directory's view to make their runs as they are read.
    bool SharedBlocks = false;
};

// Valid caches of both versions and, for each version, truncations at every
// region boundary, counts and offsets past the end, loops in the parent
// chain and the block chain, marker records, huge block and item counts,
// data runs past the end, dangerous names, bad version words, and files
// that share the blocks of one chain, each with the bytes it extracts to.
std::vector<HostileCache> HostileCaches();

// The samples of HostileCaches whose files share blocks: a broom, whose
// files start at successive blocks of one scattered chain and take the rest
// of it; files that all start at its first block; and a file in two pieces
// that share a block, whose first block an earlier file took, so that it is
// listed but its data is bad.
std::vector<HostileCache> SharedBlockCaches();

// A valid cache whose tree, names and data follow from Seed, so that
// distinct seeds give distinct caches. About one cache in four has an item
// whose data cannot be located. Fragmented, its files are larger and their
// blocks and pieces scattered, as in a cache updated in place.
CacheImage SeededCache(uint32_t Seed, bool Fragmented = false);

// Sets DirectoryHeader word 3 and moves word 6 the other way, so that the
// regions after the directory stay where they were and the open still passes
// while the item records reach past what the directory holds.
void SetItemCountKeepingLayout(CacheImage& Image, uint32_t ItemCount);

} // namespace gcf::writer
