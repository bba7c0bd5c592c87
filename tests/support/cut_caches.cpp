#include "tests/support/cut_caches.h"

#include <algorithm>
#include <iterator>

namespace gcf::testing {

using writer::CacheImage;
using writer::CacheWriter;
using writer::kRootItem;
using writer::WriterOptions;

const TruncationCase kTruncationCases[] = {
    {"small items, cut to nothing after the open", 100, Cut::ToNothing, When::AfterOpen},
    {"small items, cut to nothing after the first header", 100, Cut::ToNothing,
     When::AfterFirstHeader},
    {"small items, cut to the directory's end after the open", 100, Cut::ToDirectoryEnd,
     When::AfterOpen},
    {"small items, cut to the directory's end after the first header", 100, Cut::ToDirectoryEnd,
     When::AfterFirstHeader},
    {"small items, cut inside an item's data after the open", 100, Cut::IntoSecondItemData,
     When::AfterOpen},
    {"small items, cut inside an item's data after the first header", 100, Cut::IntoSecondItemData,
     When::AfterFirstHeader},
    {"large items, cut to nothing after the open", 300 * 1024, Cut::ToNothing, When::AfterOpen},
    {"large items, cut to nothing after the first header", 300 * 1024, Cut::ToNothing,
     When::AfterFirstHeader},
    {"large items, cut to the directory's end after the open", 300 * 1024, Cut::ToDirectoryEnd,
     When::AfterOpen},
    {"large items, cut to the directory's end after the first header", 300 * 1024,
     Cut::ToDirectoryEnd, When::AfterFirstHeader},
    {"large items, cut inside an item's data after the open", 300 * 1024, Cut::IntoSecondItemData,
     When::AfterOpen},
    {"large items, cut inside an item's data after the first header", 300 * 1024,
     Cut::IntoSecondItemData, When::AfterFirstHeader},
    // Runs of megabytes are copied a megabyte a round; a run cut short must
    // still fail its item, whichever round the copy stops in.
    {"items of 3 MiB, cut inside an item's data after the open", 3 * 1024 * 1024,
     Cut::IntoSecondItemData, When::AfterOpen},
    {"items of 3 MiB, cut to nothing after the first header", 3 * 1024 * 1024, Cut::ToNothing,
     When::AfterFirstHeader},
    // The file the archive holds stays the one it opened: written back, it
    // holds the same bytes again; replaced, the archive still reads its own.
    {"large items, cut to nothing and written back after the open", 300 * 1024, Cut::ToNothing,
     When::AfterOpen, Change::CutAndRegrown},
    {"small items, cut inside an item's data and written back after the first header", 100,
     Cut::IntoSecondItemData, When::AfterFirstHeader, Change::CutAndRegrown},
    {"large items, replaced after the open", 300 * 1024, Cut::ToNothing, When::AfterOpen,
     Change::Replaced},
    {"small items, replaced after the first header", 100, Cut::ToNothing, When::AfterFirstHeader,
     Change::Replaced},
};
const size_t kTruncationCaseCount = std::size(kTruncationCases);

namespace {

std::vector<uint8_t> Patterned(size_t Length, uint8_t Seed) {
    std::vector<uint8_t> Data(Length);
    for (size_t I = 0; I < Length; ++I) {
        Data[I] = static_cast<uint8_t>(I * 31 + Seed + (I >> 9));
    }
    return Data;
}

// The end of the furthest byte of the item's data: its pieces' blocks, as
// the WordTable chains them.
uint64_t FurthestDataEnd(const CacheImage& Image, uint32_t Item) {
    const uint32_t BlockSize = Image.Word(Image.DataBlockHeader + 8);
    uint64_t End = 0;
    for (const uint32_t Record : Image.RecordsOfItem[Item]) {
        uint32_t Block = Image.Word(Image.BlockEntry(Record) + 12);
        for (uint32_t Left = Image.Word(Image.BlockEntry(Record) + 8);;) {
            const uint32_t Take = std::min(Left, BlockSize);
            End = std::max(End, Image.DataArea + uint64_t{Block} * BlockSize + Take);
            Left -= Take;
            if (Left == 0) {
                break;
            }
            Block = Image.Word(Image.WordTableHeader + 16 + 4 * uint64_t{Block});
        }
    }
    return End;
}

CacheImage Build(const TruncationCase& Case, bool Fragmented, uint8_t Seed,
                 std::vector<std::vector<uint8_t>>& Data, std::vector<uint32_t>& Items) {
    WriterOptions Options;
    if (Fragmented) {
        Options.Fragment = 7;
    }
    CacheWriter Writer(Options);
    for (size_t File = 0; File < kCutCacheFiles; ++File) {
        Data.push_back(Patterned(Case.ItemSize, static_cast<uint8_t>(File + Seed)));
        Items.push_back(Writer.AddFile(kRootItem, "file" + std::to_string(File), Data.back()));
    }
    return Writer.Build();
}

} // namespace

bool WriteCutCache(const TruncationCase& Case, bool Fragmented, const std::string& Path,
                   CutCache& Cache) {
    Cache = CutCache();
    std::vector<uint32_t> Items;
    const CacheImage Image = Build(Case, Fragmented, 1, Cache.Data, Items);
    for (const uint32_t Item : Items) {
        Cache.DataEnd.push_back(FurthestDataEnd(Image, Item));
    }
    switch (Case.Where) {
    case Cut::ToNothing:
        Cache.CutAt = 0;
        break;
    case Cut::ToDirectoryEnd:
        Cache.CutAt = Image.ItemWordTableHeader;
        break;
    case Cut::IntoSecondItemData:
        Cache.CutAt = Cache.DataEnd[1] - Case.ItemSize / 2;
        break;
    }
    Cache.Bytes = Image.Bytes;
    if (Case.Kind == Change::Replaced) {
        std::vector<std::vector<uint8_t>> OtherData;
        std::vector<uint32_t> OtherItems;
        Cache.Replacement = Build(Case, Fragmented, 101, OtherData, OtherItems).Bytes;
    }
    return Image.WriteTo(Path);
}

bool ExtractsAfterChange(const TruncationCase& Case, const CutCache& Cache, size_t File) {
    return Case.Kind != Change::CutShort || Cache.DataEnd[File] <= Cache.CutAt;
}

} // namespace gcf::testing
