// Helpers shared by the unit tests: reshaping writer images, opening them in
// place, and scratch folders for the tests that need real files.
#pragma once

#include "cache/gcf_file.h"
#include "cache/item_data.h"
#include "plugin/host_item_list.h"
#include "tests/support/item_entries.h"
#include "tests/support/scratch_folder.h"
#include "writer/cache_writer.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace gcf::testing {

// The unit tests build their caches with the writer throughout.
using namespace gcf::writer;

// Opens the image's bytes in place; the image must outlive the open file.
bool OpenImage(GcfFile& File, const CacheImage& Image);

// Inserts Count bytes of Fill at Position, or erases Count bytes there.
// Every region position of the image at or behind the change moves with it,
// and DataBlockHeader word 3 follows the data area when it moves, so the
// image stays consistent apart from the change itself.
void InsertBytes(CacheImage& Image, uint64_t Position, size_t Count, uint8_t Fill);
void EraseBytes(CacheImage& Image, uint64_t Position, size_t Count);

// The image cut down to its first Length bytes, in a buffer of exactly that
// size, so that a read past the cut is a heap overflow under AddressSanitizer.
std::vector<uint8_t> Prefix(const CacheImage& Image, size_t Length);

using IndexedPath = std::pair<uint32_t, std::string>;
std::vector<IndexedPath> IndexedPaths(const std::vector<ItemEntry>& List);

// The list that BuildItemList makes of the image, with '\' between names.
std::vector<ItemEntry> ListOf(const CacheImage& Image);

// The first record that the locator's scan hands over for Item.
std::optional<uint32_t> FirstRecordOf(const DataLocator& Locator, uint32_t Item);

// The item's runs as the reader locates them, from its first record in the
// scan: the pass that an open runs, asked for Item alone, with a locator of
// its own; none when they cannot be located, or for no item.
std::optional<std::vector<DataRun>> LocatedRuns(const GcfFile& File, uint32_t Item);

// Block Step * 11 of Image's table leads to block (Step + 1) * 11 for a
// chain of Chain blocks, so that no block of it follows on; returns its
// blocks in chain order.
std::vector<uint32_t> ScatterOneChain(CacheImage& Image, uint32_t Chain);
// Sets a piece's BlockEntry words 1, 2 and 3: where it starts in the item's
// data, its length and its first block.
void SetPiece(CacheImage& Image, uint32_t Record, uint32_t Offset, uint32_t Length,
              uint32_t FirstBlock);
// Count files at the root, named by their numbers from 0, each holding Data,
// written with Options.
CacheImage FilesAtRoot(uint32_t Count, const std::string& Data, const WriterOptions& Options);
// Count files whose data all starts at the first block of one scattered
// chain of Count blocks of BlockSize bytes and takes the whole of it, with
// no checksum table (the lengths are set after writing): kept apart, their
// runs would take Count * Count of them.
CacheImage FilesOnOneChain(uint32_t Count, uint32_t BlockSize);

std::vector<uint8_t> ReadWholeFile(const std::string& Path);
bool FileExists(const std::string& Path);

} // namespace gcf::testing
