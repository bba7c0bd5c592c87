/*
 * Builds, reshapes and opens cache images in memory for the unit tests. A test takes an image from
 * the writer, changes its bytes or words, and opens the result to list items or locate runs. A
 * CacheImage holds both the bytes and the positions of its regions, so InsertBytes and EraseBytes
 * change the two together, while ScatterOneChain and SetPiece overwrite words and leave the length
 * alone. Reshape first and open last: the open file reads the image's own buffer, which an
 * insertion may move.
 */
#include "tests/unit/unit_support.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <system_error>

namespace gcf::testing {

namespace {

// Call this after the bytes have changed, since it writes through the new positions. A position of
// 0 stays 0. Moving back cannot wrap below zero, because EraseBytes passes a From that is at least
// Count.
void MovePositions(CacheImage& Image, uint64_t From, uint64_t Count, bool Forward) {
    const uint64_t OldDataArea = Image.DataArea;
    for (uint64_t* Position : {&Image.BlockEntryHeader, &Image.BlockEntries, &Image.WordTableHeader,
                               &Image.PairTableHeader, &Image.DirectoryHeader,
                               &Image.DirectoryEntries, &Image.NameArea, &Image.ItemWordTableHeader,
                               &Image.SizedAreaHeader, &Image.DataBlockHeader, &Image.DataArea}) {
        if (*Position != 0 && *Position >= From) {
            *Position = Forward ? *Position + Count : *Position - Count;
        }
    }
    // The loop has already moved DataBlockHeader, so the word lands where the header is now.
    if (Image.DataArea != OldDataArea) {
        Image.SetWord(Image.DataBlockHeader + 12, static_cast<uint32_t>(Image.DataArea));
    }
}

} // namespace

std::optional<uint32_t> FirstRecordOf(const DataLocator& Locator, uint32_t Item) {
    std::optional<uint32_t> First;
    Locator.ListOwnedRecords([&](uint32_t Record, uint32_t Owner) {
        // The scan runs on after a match, so the test of First keeps a later record of Item from
        // replacing it.
        if (Owner == Item && !First) {
            First = Record;
        }
    });
    return First;
}

std::optional<std::vector<DataRun>> LocatedRuns(const GcfFile& File, uint32_t Item) {
    if (Item == kNoItem) {
        return std::nullopt; // no item: the pass is asked for items below a count
    }
    DataLocator Locator(File);
    std::optional<std::vector<DataRun>> Found;
    Locator.LocateEveryItem(
        Item + 1, [&](uint32_t Asked) { return Asked == Item; },
        [&](uint32_t, const ItemData& Data) {
            // Asked for alone, no item finds its blocks taken by another.
            if (Data.Shared()) {
                throw std::logic_error("an item asked for alone is shared");
            }
            // An item handed over without runs gives an empty list, unlike the nullopt of an item
            // that is not handed over.
            Found.emplace();
            for (size_t Run = 0; Run < Data.Runs.Count(); ++Run) {
                Found->push_back(Data.Runs[Run]);
            }
        });
    return Found;
}

bool OpenImage(GcfFile& File, const CacheImage& Image) {
    return File.OpenImage(Image.Bytes.data(), Image.Bytes.size());
}

void InsertBytes(CacheImage& Image, uint64_t Position, size_t Count, uint8_t Fill) {
    Image.Bytes.insert(Image.Bytes.begin() + static_cast<std::ptrdiff_t>(Position), Count, Fill);
    MovePositions(Image, Position, Count, true);
}

void EraseBytes(CacheImage& Image, uint64_t Position, size_t Count) {
    const auto First = Image.Bytes.begin() + static_cast<std::ptrdiff_t>(Position);
    Image.Bytes.erase(First, First + static_cast<std::ptrdiff_t>(Count));
    // Positions move from the end of the erased range on: with 4 bytes erased at 100, a region at
    // 104 moves to 100, but one at 102 keeps its number.
    MovePositions(Image, Position + Count, Count, false);
}

std::vector<uint8_t> Prefix(const CacheImage& Image, size_t Length) {
    return std::vector<uint8_t>(Image.Bytes.begin(),
                                Image.Bytes.begin() + static_cast<std::ptrdiff_t>(Length));
}

std::vector<IndexedPath> IndexedPaths(const std::vector<ItemEntry>& List) {
    std::vector<IndexedPath> Paths;
    for (const ItemEntry& Entry : List) {
        Paths.emplace_back(Entry.ItemIndex, Entry.Path);
    }
    return Paths;
}

std::vector<ItemEntry> ListOf(const CacheImage& Image) {
    GcfFile File;
    if (!OpenImage(File, Image)) {
        throw std::runtime_error(std::string("image does not open: ") + File.LastErrorText());
    }
    std::vector<ItemEntry> List;
    BuildItemList(File, List);
    return List;
}

// A file that cannot be opened gives an empty vector, the same as an empty file; FileExists tells
// them apart.
std::vector<uint8_t> ReadWholeFile(const std::string& Path) {
    std::ifstream Stream(Path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(Stream),
                                std::istreambuf_iterator<char>());
}

bool FileExists(const std::string& Path) {
    std::error_code Error;
    // With an error code passed in, a failed lookup returns false instead of throwing.
    return std::filesystem::exists(Path, Error);
}

// Block Step * 11 of the table leads to block (Step + 1) * 11 for a chain of
// Chain blocks, so that no block of it follows on; returns its blocks.
std::vector<uint32_t> ScatterOneChain(CacheImage& Image, uint32_t Chain) {
    const uint32_t Words = Image.Word(Image.WordTableHeader);
    // 11 is prime, so unless it divides Words the first Words steps reach different blocks: with
    // 25 words, a chain of 4 takes 0, 11, 22 and 8. An empty table is refused here too, before the
    // modulo by Words.
    if (Words < Chain || Words % 11 == 0) {
        throw std::logic_error("a table that cannot hold the chain");
    }
    std::vector<uint32_t> Blocks;
    for (uint32_t Step = 0; Step < Chain; ++Step) {
        Blocks.push_back(static_cast<uint32_t>(uint64_t{Step} * 11 % Words));
    }
    // The last block keeps the word it had.
    for (uint32_t Step = 0; Step + 1 < Chain; ++Step) {
        Image.SetWord(Image.WordTableHeader + 16 + 4 * uint64_t{Blocks[Step]}, Blocks[Step + 1]);
    }
    return Blocks;
}

// Sets a piece's words 1, 2 and 3: where it starts in the item's data, its
// length and its first block.
void SetPiece(CacheImage& Image, uint32_t Record, uint32_t Offset, uint32_t Length,
              uint32_t FirstBlock) {
    // Word 0 and the words from 4 on stay, and with them the record's owner and its links to other
    // records.
    const uint64_t At = Image.BlockEntry(Record);
    Image.SetWord(At + 4, Offset);
    Image.SetWord(At + 8, Length);
    Image.SetWord(At + 12, FirstBlock);
}

CacheImage FilesAtRoot(uint32_t Count, const std::string& Data, const WriterOptions& Options) {
    CacheWriter Writer(Options);
    for (uint32_t File = 0; File < Count; ++File) {
        Writer.AddFile(kRootItem, std::to_string(File), Data);
    }
    return Writer.Build();
}

CacheImage FilesOnOneChain(uint32_t Count, uint32_t BlockSize) {
    WriterOptions Options;
    Options.BlockSize = BlockSize;
    Options.Checksums = false;
    CacheImage Image = FilesAtRoot(Count, std::string(1, 'x'), Options);
    const std::vector<uint32_t> Chain = ScatterOneChain(Image, Count);
    // Items count from 1, so file "0" is item 1. With 3 files and blocks of 512 bytes, each piece
    // becomes 1536 bytes long from the same first block. The product is 32 bits wide, so Count *
    // BlockSize must stay below 4 GiB.
    for (uint32_t Item = 1; Item <= Count; ++Item) {
        SetPiece(Image, Image.BlockEntryOfItem[Item], 0, Count * BlockSize, Chain[0]);
    }
    return Image;
}

} // namespace gcf::testing
