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
    // The files after the first share its chain: their runs are made from
    // the directory as they are read, after the change.
    {"items on one chain, cut inside the chain after the open", 300 * 1024, Cut::IntoSecondItemData,
     When::AfterOpen, Change::CutShort, Blocks::OneChain},
    {"items on one chain, cut to the directory's end after the open", 300 * 1024,
     Cut::ToDirectoryEnd, When::AfterOpen, Change::CutShort, Blocks::OneChain},
    {"items on one chain, cut to nothing after the first header", 300 * 1024, Cut::ToNothing,
     When::AfterFirstHeader, Change::CutShort, Blocks::OneChain},
    {"items on one chain, cut to nothing and written back after the open", 300 * 1024,
     Cut::ToNothing, When::AfterOpen, Change::CutAndRegrown, Blocks::OneChain},
    {"items on one chain, cut to the directory's end and written back after the first header",
     300 * 1024, Cut::ToDirectoryEnd, When::AfterFirstHeader, Change::CutAndRegrown,
     Blocks::OneChain},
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

// The bytes of Length along Chain from its step Start, as Image holds them.
std::vector<uint8_t> ChainBytes(const CacheImage& Image, const std::vector<uint32_t>& Chain,
                                size_t Start, uint64_t Length, uint32_t BlockSize) {
    std::vector<uint8_t> Out;
    for (size_t Step = Start; Out.size() < Length; ++Step) {
        const uint64_t At = Image.DataArea + uint64_t{Chain.at(Step)} * BlockSize;
        const uint64_t Take = std::min<uint64_t>(BlockSize, Length - Out.size());
        Out.insert(Out.end(), Image.Bytes.begin() + static_cast<std::ptrdiff_t>(At),
                   Image.Bytes.begin() + static_cast<std::ptrdiff_t>(At + Take));
    }
    return Out;
}

// The files' blocks, written back to back, chained into one in the order
// that steps Stride blocks at a time; file f then starts at the chain's
// block f * (blocks of a file) and takes the rest of it, and holds what the
// chain gives.
void PutOnOneChain(CacheImage& Image, const std::vector<uint32_t>& Items, uint32_t Stride,
                   std::vector<std::vector<uint8_t>>& Data) {
    const uint32_t BlockSize = Image.Word(Image.DataBlockHeader + 8);
    const uint32_t First = Image.Word(Image.BlockEntry(Image.BlockEntryOfItem[Items[0]]) + 12);
    const uint64_t Length = Data.size() * uint64_t{Data[0].size()};
    const auto Each = static_cast<uint32_t>((Data[0].size() + BlockSize - 1) / BlockSize);
    const auto Total = static_cast<uint32_t>(Items.size()) * Each;
    std::vector<uint32_t> Chain;
    for (uint32_t Step = 0; Step < Total; ++Step) {
        Chain.push_back(First + static_cast<uint32_t>(uint64_t{Step} * Stride % Total));
    }
    for (uint32_t Step = 0; Step < Total; ++Step) {
        Image.SetWord(Image.WordTableHeader + 16 + 4 * uint64_t{Chain[Step]},
                      Step + 1 < Total ? Chain[Step + 1] : 0xFFFFFFFFu);
    }
    for (size_t File = 0; File < Items.size(); ++File) {
        const uint64_t Record = Image.BlockEntry(Image.BlockEntryOfItem[Items[File]]);
        const auto Taken = static_cast<uint32_t>(Length - uint64_t{File} * Each * BlockSize);
        Image.SetWord(Record + 8, Taken);
        Image.SetWord(Record + 12, Chain[File * Each]);
        Image.SetWord(Image.DirectoryEntry(Items[File]) + 4, Taken);
        Data[File] = ChainBytes(Image, Chain, File * Each, Taken, BlockSize);
    }
}

CacheImage Build(const TruncationCase& Case, bool Fragmented, uint8_t Seed,
                 std::vector<std::vector<uint8_t>>& Data, std::vector<uint32_t>& Items) {
    const bool OneChain = Case.Layout == Blocks::OneChain;
    WriterOptions Options;
    if (Fragmented && !OneChain) {
        Options.Fragment = 7;
    }
    // The files' bytes on one chain are not those they were written with.
    Options.Checksums = !OneChain;
    CacheWriter Writer(Options);
    for (size_t File = 0; File < kCutCacheFiles; ++File) {
        Data.push_back(Patterned(Case.ItemSize, static_cast<uint8_t>(File + Seed)));
        Items.push_back(Writer.AddFile(kRootItem, "file" + std::to_string(File), Data.back()));
    }
    CacheImage Image = Writer.Build();
    if (OneChain) {
        PutOnOneChain(Image, Items, Fragmented ? 7 : 5, Data);
    }
    return Image;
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
