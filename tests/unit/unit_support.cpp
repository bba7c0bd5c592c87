#include "tests/unit/unit_support.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <system_error>

namespace gcf::testing {

namespace {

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
    if (Image.DataArea != OldDataArea) {
        Image.SetWord(Image.DataBlockHeader + 12, static_cast<uint32_t>(Image.DataArea));
    }
}

} // namespace

std::optional<uint32_t> FirstRecordOf(const DataLocator& Locator, uint32_t Item) {
    std::optional<uint32_t> First;
    Locator.ListOwnedRecords([&](uint32_t Record, uint32_t Owner) {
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

std::vector<uint8_t> ReadWholeFile(const std::string& Path) {
    std::ifstream Stream(Path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(Stream),
                                std::istreambuf_iterator<char>());
}

bool FileExists(const std::string& Path) {
    std::error_code Error;
    return std::filesystem::exists(Path, Error);
}

} // namespace gcf::testing
