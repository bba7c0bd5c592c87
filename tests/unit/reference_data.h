// Where an item's data lies, worked out as plainly as the cache's rules read,
// on the raw bytes: the reference that the reader's data location is held
// against. Only the region positions come from the reader's walk, which has
// tests of its own.
#pragma once

#include "cache/gcf_file.h"
#include "cache/item_data.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace gcf::testing {

// The first record below the count, whole in the file and not marked
// unused, that names Item; none when the scan meets the file's end first.
std::optional<uint32_t> ReferenceFirstRecord(const std::vector<uint8_t>& Bytes,
                                             const GcfFile::Regions& At, uint32_t Item);

// The record that the word 5 links from Record end at; none for a link past
// the count, a record cut by the file's end, or a loop.
std::optional<uint32_t> ReferenceHead(const std::vector<uint8_t>& Bytes, const GcfFile::Regions& At,
                                      uint32_t Record);

// The item's runs, consecutive bytes merged; none when its data cannot be
// located.
std::optional<std::vector<DataRun>> ReferenceRuns(const std::vector<uint8_t>& Bytes,
                                                  const GcfFile::Regions& At, uint32_t Item);

// The bytes that the runs hold.
std::vector<uint8_t> BytesOfRuns(const std::vector<uint8_t>& Bytes,
                                 const std::vector<DataRun>& Runs);

} // namespace gcf::testing
