// A catalogue of cache images, good and damaged, made with the cache writer:
// the seeds of the fuzzers and the inputs of the resource and thread tests.
#pragma once

#include "writer/cache_writer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace gcf::writer {

// What OpenArchive is to make of a sample.
enum class OpenOutcome : uint8_t { Opens, Fails, Either };

struct HostileCache {
    std::string Name; // usable as a file name
    std::vector<uint8_t> Bytes;
    OpenOutcome Outcome = OpenOutcome::Either;
};

// Valid caches of both versions and, for each version, truncations at every
// region boundary, counts and offsets past the end, loops in the parent
// chain and the block chain, marker records, huge block and item counts,
// data runs past the end, dangerous names and bad version words.
std::vector<HostileCache> HostileCaches();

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
