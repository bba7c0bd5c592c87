// Caches whose checksum table or file data is damaged in one way, and caches
// that only look as if they were, for every reader's tests of the checks:
// each case is a small cache of three files at the root, the first of them
// the target, which is either bad data or sound; the other two are sound.
#pragma once

#include "writer/cache_writer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace gcf::testing {

// What a case may take from the target before it damages it.
struct TargetShape {
    uint32_t Item = 0;
    uint64_t Length = 0;
    uint64_t LastPiece = 0; // where its last piece starts in its data
};

struct ChecksumCase {
    const char* Name;
    bool Bad;         // the target is bad data; otherwise it delivers its bytes exactly
    bool NeedsPieces; // built fragmented, with the target in several pieces, always
    bool EmptyTarget; // the target has no data at all
    // Sets the damage; returns the first byte of the target's data that
    // lies in a damaged chunk, 0 when the damage is to the table.
    uint64_t (*Apply)(writer::WriterOptions&, const TargetShape&);
    void (*After)(writer::CacheImage&); // changes to the built image, or null
};

// The cases, damage first, then those that must raise no alarm.
const std::vector<ChecksumCase>& ChecksumCases();
// The case of that name; throws std::out_of_range for none.
const ChecksumCase& FindChecksumCase(const std::string& Name);

struct ChecksumCache {
    writer::CacheImage Image;
    // Names and bytes of the three files at the root; the target first.
    std::vector<std::string> Names;
    std::vector<std::vector<uint8_t>> Data;
    // The first byte of the target that no read may pass, when it is bad:
    // reads that end before it deliver.
    uint64_t FirstBadByte = 0;
};

// The case's cache in the given format version, its files back to back or,
// with Fragmented, in scattered blocks and pieces.
ChecksumCache BuildChecksumCase(const ChecksumCase& Case, uint32_t Version, bool Fragmented);

// Deterministic bytes that differ from one seed to the next.
std::vector<uint8_t> PatternBytes(size_t Length, uint32_t Seed);

} // namespace gcf::testing
