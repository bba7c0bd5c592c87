#include "writer/hostile_caches.h"

#include <algorithm>
#include <functional>
#include <utility>

namespace gcf::writer {

namespace {

// Serves both as the "no item" or "no record" index and as the largest value a 32-bit count,
// length or block number can hold.
constexpr uint32_t kNone = 0xFFFFFFFFu;
// Byte positions in the file header, which is 44 bytes long and ends where the BlockEntryHeader
// begins.
constexpr uint64_t kVersionWord = 8;
constexpr uint64_t kBlockCountWord = 36;

// Item indices of the base tree, in the order the writer numbers them.
enum BaseItem : uint32_t { ItemF = 1, ItemX, ItemY, ItemG, ItemZ, ItemT, ItemW };

// root, F, F\X, F\Y, F\G, F\G\Z, T at the root and W, whose 300 bytes of
// data hold no NUL. Small blocks keep the images, and so the seeds, small.
CacheImage BaseCache(uint32_t Version, uint32_t BlockSize = 64) {
    WriterOptions Options;
    Options.Version = Version;
    Options.BlockSize = BlockSize;
    Options.LeadingMarkerRecords = 1;
    // Without a checksum table: some damage below depends on the sizes of
    // the placeholder body.
    Options.Checksums = false;
    CacheWriter Writer(Options);
    const uint32_t F = Writer.AddFolder(kRootItem, "F");
    Writer.AddFile(F, "X", std::string(100, 'x'));
    Writer.AddFile(F, "Y", std::string("0123456789"));
    const uint32_t G = Writer.AddFolder(F, "G");
    Writer.AddFile(G, "Z", std::string(200, 'z'));
    Writer.AddFile(kRootItem, "T", std::vector<uint8_t>{0x0A, 0x0D, 0x1A, 0x00, 0x0D, 0x0A});
    Writer.AddFile(kRootItem, "W", std::string(300, 'w'));
    return Writer.Build();
}

// The parent index is word 4 of the 28-byte directory entry; word 0 is the name's offset from
// NameArea and word 1 the file's size.
uint64_t ParentWord(const CacheImage& Image, uint32_t Item) {
    return Image.DirectoryEntry(Item) + 16;
}

// Addresses a word of the item's head record: 0 holds the flags or marker, 2 the run's length in
// bytes, 3 its first data block, 5 the next record and 6 the item. Item must be a file with data,
// since a folder's record index is 0xFFFFFFFF and would give a position far outside the image.
uint64_t BlockWord(const CacheImage& Image, uint32_t Item, uint32_t Word) {
    return Image.BlockEntry(Image.BlockEntryOfItem.at(Item)) + 4 * uint64_t{Word};
}

class Catalogue {
public:
    void Add(std::string Name, OpenOutcome Outcome, const CacheImage& Image) {
        Samples.push_back(HostileCache{std::move(Name), Image.Bytes, Outcome, {}, false});
    }
    void Add(std::string Name, OpenOutcome Outcome, std::vector<uint8_t> Bytes) {
        Samples.push_back(HostileCache{std::move(Name), std::move(Bytes), Outcome, {}, false});
    }
    // A copy of Base changed by Damage.
    void Damaged(const CacheImage& Base, std::string Name, OpenOutcome Outcome,
                 const std::function<void(CacheImage&)>& Damage) {
        CacheImage Image = Base;
        Damage(Image);
        Add(std::move(Name), Outcome, Image);
    }
    void Add(HostileCache Sample) { Samples.push_back(std::move(Sample)); }
    std::vector<HostileCache> Take() { return std::move(Samples); }

private:
    std::vector<HostileCache> Samples;
};

// Gives each path's last part the same four bytes of data. Item numbers follow the order in which
// the parts are first added, because AddPath reuses folders.
CacheImage TreeWithNames(uint32_t Version, const std::vector<std::string>& Paths) {
    WriterOptions Options;
    Options.Version = Version;
    Options.BlockSize = 64;
    CacheWriter Writer(Options);
    const std::vector<uint8_t> Data = Bytes("data");
    for (const std::string& Path : Paths) {
        Writer.AddPath(Path, &Data);
    }
    return Writer.Build();
}

// What a damage may take from the base cache besides its image.
struct BaseFacts {
    uint32_t Records; // BlockEntry records, and the lookup's block count
    uint32_t Size;    // bytes in the file
};
using Facts = const BaseFacts&;

// One way to damage the base cache, and what the open is to make of it. The
// fields are in the order that reads best in the table below.
// NOLINTNEXTLINE(clang-analyzer-optin.performance.Padding): a constant table of a few dozen.
struct Damage {
    const char* Name;
    OpenOutcome Outcome;
    void (*Apply)(CacheImage&, Facts);
    bool PairTableOnly = false; // only for a cache that has a pair table (version 5)
};

// The last block of the data area, where a run may end at or past the end.
uint32_t LastBlock(const CacheImage& I) {
    return static_cast<uint32_t>((I.Bytes.size() - I.DataArea) / 64) - 1;
}

constexpr OpenOutcome kFails = OpenOutcome::Fails;
constexpr OpenOutcome kOpens = OpenOutcome::Opens;

// Every damage done to the base cache of each version, in the catalogue's order.
constexpr Damage kDamages[] = {
    // Counts that carry a region past the end of the file.
    {"block-entries-past-end", kFails,
     [](CacheImage& I, Facts) { I.SetWord(I.BlockEntryHeader, kNone); }},
    {"block-entries-to-end", kFails,
     [](CacheImage& I, Facts F) { I.SetWord(I.BlockEntryHeader, (F.Size - 76) / 28); }},
    {"word-table-past-end", kFails,
     [](CacheImage& I, Facts) { I.SetWord(I.WordTableHeader, kNone); }},
    {"pair-table-past-end", kFails,
     [](CacheImage& I, Facts) { I.SetWord(I.PairTableHeader, kNone); }, true},
    {"item-count-huge", kFails,
     [](CacheImage& I, Facts) { I.SetWord(I.DirectoryHeader + 12, kNone); }},
    {"directory-size-huge", kFails,
     [](CacheImage& I, Facts) { I.SetWord(I.DirectoryHeader + 24, kNone); }},
    {"sized-length-huge", kFails,
     [](CacheImage& I, Facts) { I.SetWord(I.SizedAreaHeader + 4, kNone); }},
    {"data-blocks-huge", kFails,
     [](CacheImage& I, Facts) { I.SetWord(I.DataBlockHeader + 4, kNone); }},
    // 2^16 blocks of 2^16 bytes: an area of 2^32 bytes, which is 0 in 32 bits.
    {"data-area-wraps-32-bits", kFails,
     [](CacheImage& I, Facts) {
         I.SetWord(I.DataBlockHeader + 4, 0x10000);
         I.SetWord(I.DataBlockHeader + 8, 0x10000);
     }},
    {"data-area-starts-past-end", kFails,
     [](CacheImage& I, Facts F) {
         I.SetWord(I.DataBlockHeader + 4, 0);
         I.SetWord(I.DataBlockHeader + 12, F.Size + 1);
     }},
    // No data blocks and block 0 at the very end: it opens, but no item's
    // data lies inside the file.
    {"data-area-empty-at-end", kOpens,
     [](CacheImage& I, Facts F) {
         I.SetWord(I.DataBlockHeader + 4, 0);
         I.SetWord(I.DataBlockHeader + 12, F.Size);
     }},
    // More item records than the file holds, with the later regions kept in place.
    {"items-past-end", kOpens,
     [](CacheImage& I, Facts) {
         const uint32_t Sd = I.Word(I.DirectoryHeader + 24);
         SetItemCountKeepingLayout(I, I.Word(I.DirectoryHeader + 12) + Sd / 4);
     }},
    {"items-into-names", kOpens,
     [](CacheImage& I, Facts) {
         SetItemCountKeepingLayout(I, I.Word(I.DirectoryHeader + 12) + 3);
     }},
    // Directory offsets and indices outside the directory or the file, and
    // loops in the parent chain.
    {"name-past-end", kOpens,
     [](CacheImage& I, Facts) { I.SetWord(I.DirectoryEntry(ItemX), 0xFFFFFFF0u); }},
    {"name-at-last-byte", kOpens,
     [](CacheImage& I, Facts) {
         I.SetWord(I.DirectoryEntry(ItemY), static_cast<uint32_t>(I.Bytes.size() - 1 - I.NameArea));
         I.Bytes.back() = 'q';
     }},
    {"name-without-nul", kOpens,
     [](CacheImage& I, Facts) {
         const uint64_t Data = I.DataArea + uint64_t{I.Word(BlockWord(I, ItemW, 3))} * 64;
         I.SetWord(I.DirectoryEntry(ItemX), static_cast<uint32_t>(Data - I.NameArea));
     }},
    {"parent-past-directory", kOpens,
     [](CacheImage& I, Facts) { I.SetWord(ParentWord(I, ItemG), I.Word(I.DirectoryHeader + 12)); }},
    {"parent-huge", kOpens,
     [](CacheImage& I, Facts) { I.SetWord(ParentWord(I, ItemF), 0x7FFFFFFFu); }},
    {"parent-self-loop", kOpens,
     [](CacheImage& I, Facts) { I.SetWord(ParentWord(I, ItemX), ItemX); }},
    {"parent-two-cycle", kOpens,
     [](CacheImage& I, Facts) { I.SetWord(ParentWord(I, ItemF), ItemG); }},
    {"root-parent-loop", kOpens,
     [](CacheImage& I, Facts) { I.SetWord(ParentWord(I, kRootItem), ItemF); }},
    {"root-parent-named", kOpens,
     [](CacheImage& I, Facts) {
         I.SetWord(ParentWord(I, kRootItem), ItemT);
         I.SetWord(ParentWord(I, ItemT), kNone);
     }},
    // Loops and dead ends in the block chain, marker records, and the block
    // count of the lookup against the records in the file.
    {"block-self-loop", kOpens,
     [](CacheImage& I, Facts) { I.SetWord(BlockWord(I, ItemX, 5), I.BlockEntryOfItem[ItemX]); }},
    {"block-two-cycle", kOpens,
     [](CacheImage& I, Facts) {
         I.SetWord(BlockWord(I, ItemX, 5), I.BlockEntryOfItem[ItemY]);
         I.SetWord(BlockWord(I, ItemY, 5), I.BlockEntryOfItem[ItemX]);
     }},
    {"block-link-past-count", kOpens,
     [](CacheImage& I, Facts F) { I.SetWord(BlockWord(I, ItemZ, 5), F.Records + 1); }},
    {"block-link-huge", kOpens,
     [](CacheImage& I, Facts) { I.SetWord(BlockWord(I, ItemZ, 5), 0xFFFFFFFEu); }},
    {"block-link-to-other-item", kOpens,
     [](CacheImage& I, Facts) { I.SetWord(BlockWord(I, ItemX, 5), I.BlockEntryOfItem[ItemZ]); }},
    {"block-link-to-marker", kOpens,
     [](CacheImage& I, Facts) { I.SetWord(BlockWord(I, ItemX, 5), 0); }},
    {"all-records-marked", kOpens,
     [](CacheImage& I, Facts F) {
         for (uint32_t R = 0; R < F.Records; ++R) {
             I.SetWord(I.BlockEntry(R), kUnusedBlockMarkerWord);
         }
     }},
    {"marker-off-by-one-bit", kOpens,
     [](CacheImage& I, Facts) { I.SetWord(BlockWord(I, ItemY, 0), kUnusedBlockMarkerWord | 1); }},
    {"marker-names-item", kOpens,
     [](CacheImage& I, Facts) { I.SetWord(I.BlockEntry(0) + 24, ItemX); }},
    {"unmarked-record-names-item-first", kOpens,
     [](CacheImage& I, Facts) {
         I.SetWord(I.BlockEntry(0), 0);
         I.SetWord(I.BlockEntry(0) + 24, ItemX);
     }},
    {"lookup-count-zero", kOpens, [](CacheImage& I, Facts) { I.SetWord(kBlockCountWord, 0); }},
    {"lookup-count-huge", kOpens, [](CacheImage& I, Facts) { I.SetWord(kBlockCountWord, kNone); }},
    {"lookup-count-past-file", kOpens,
     [](CacheImage& I, Facts F) {
         const uint32_t Far = F.Records + 100000;
         I.SetWord(kBlockCountWord, Far);
         for (uint32_t R = 0; R < F.Records; ++R) {
             I.SetWord(I.BlockEntry(R) + 20, Far);
         }
     }},
    {"lookup-count-below-records", kOpens,
     [](CacheImage& I, Facts F) { I.SetWord(kBlockCountWord, F.Records - 2); }},
    // Data runs that leave the file or are empty; files of size 0, which
    // extract as empty files whatever their record says: none, a length of
    // 0, or a run that leaves the file.
    {"run-length-huge", kOpens,
     [](CacheImage& I, Facts) { I.SetWord(BlockWord(I, ItemX, 2), kNone); }},
    {"run-block-huge", kOpens,
     [](CacheImage& I, Facts) { I.SetWord(BlockWord(I, ItemX, 3), kNone); }},
    {"run-one-byte-past-end", kOpens,
     [](CacheImage& I, Facts) {
         I.SetWord(BlockWord(I, ItemY, 3), LastBlock(I));
         I.SetWord(BlockWord(I, ItemY, 2), 65);
     }},
    {"run-ends-at-end", kOpens,
     [](CacheImage& I, Facts) {
         I.SetWord(BlockWord(I, ItemY, 3), LastBlock(I));
         I.SetWord(BlockWord(I, ItemY, 2), 64);
     }},
    {"run-length-zero", kOpens, [](CacheImage& I, Facts) { I.SetWord(BlockWord(I, ItemZ, 2), 0); }},
    {"block-length-zero", kOpens,
     [](CacheImage& I, Facts) { I.SetWord(I.DataBlockHeader + 8, 0); }},
    {"size-zero-no-record", kOpens,
     [](CacheImage& I, Facts) {
         I.SetWord(I.DirectoryEntry(ItemY) + 4, 0);
         I.SetWord(BlockWord(I, ItemY, 0), kUnusedBlockMarkerWord);
     }},
    {"size-zero-run-length-zero", kOpens,
     [](CacheImage& I, Facts) {
         I.SetWord(I.DirectoryEntry(ItemZ) + 4, 0);
         I.SetWord(BlockWord(I, ItemZ, 2), 0);
     }},
    {"size-zero-run-block-huge", kOpens,
     [](CacheImage& I, Facts) {
         I.SetWord(I.DirectoryEntry(ItemX) + 4, 0);
         I.SetWord(BlockWord(I, ItemX, 3), kNone);
     }},
};

// The base cache, one with every optional region moved about, one with only
// the root, and one with no items at all.
void AddValid(Catalogue& Out, const std::string& V, const CacheImage& Base, uint32_t Version) {
    Out.Add(V + "valid", kOpens, Base);
    WriterOptions Options;
    Options.Version = Version;
    Options.LeadingMarkerRecords = 3;
    Options.TrailingMarkerRecords = 0;
    Options.DirectorySlack = 13;
    Options.Checksums = false;
    Options.SizedAreaRecords = 0;
    Options.DataAreaGap = 5;
    Options.SpareBlocks = 0;
    Options.BlockSize = 16;
    CacheWriter Writer(Options);
    const uint32_t A = Writer.AddFolder(kRootItem, "A");
    const uint32_t B = Writer.AddFolder(A, "");
    Writer.AddFile(B, "odd layout", std::string(41, 'o'));
    Out.Add(V + "valid-odd-layout", kOpens, Writer.Build());

    WriterOptions Small;
    Small.Version = Version;
    Small.BlockSize = 64;
    Out.Add(V + "root-only", kOpens, CacheWriter(Small).Build());
    Out.Damaged(CacheWriter(Small).Build(), V + "no-items", kOpens,
                [](CacheImage& I) { SetItemCountKeepingLayout(I, 0); });
}

// Truncations at every region boundary, and either side of the words that
// the walk reads.
void AddCuts(Catalogue& Out, const std::string& V, const CacheImage& Base) {
    const std::vector<std::pair<const char*, uint64_t>> Cuts = {
        {"version-word", kVersionWord + 2},
        {"file-header", 43},
        {"block-entry-header", 44},
        {"block-count", 47},
        {"block-entries", 76},
        {"word-table", Base.WordTableHeader},
        {"word-count", Base.WordTableHeader + 3},
        {"pair-table", Base.PairTableHeader ? Base.PairTableHeader : Base.DirectoryHeader},
        {"directory-header", Base.DirectoryHeader},
        {"item-count", Base.DirectoryHeader + 14},
        {"directory-size", Base.DirectoryHeader + 27},
        {"directory-entries", Base.DirectoryEntries},
        {"name-area", Base.NameArea},
        {"item-word-table", Base.ItemWordTableHeader},
        {"sized-area", Base.SizedAreaHeader},
        {"sized-length", Base.SizedAreaHeader + 7},
        {"data-block-header", Base.DataBlockHeader},
        {"data-block-position", Base.DataBlockHeader + 15},
        {"data-area", Base.DataArea},
        {"last-byte", Base.Bytes.size() - 1},
    };
    for (const auto& [Where, At] : Cuts) {
        std::vector<uint8_t> Cut(Base.Bytes.begin(),
                                 Base.Bytes.begin() + static_cast<std::ptrdiff_t>(At));
        Out.Add(V + "cut-at-" + Where, kFails, std::move(Cut));
    }
}

// Names that would take a host outside its destination, and paths at and
// over the longest a host can take.
void AddNames(Catalogue& Out, const std::string& V, uint32_t Version) {
    Out.Add(V + "dangerous-names", kOpens,
            TreeWithNames(Version, {"..", "../up", "ok/../../up", "C:drive", "c:", "ok/sub/..",
                                    "ok/fine", "ok/..dots..", "ok/a:b"}));
    // Names that begin with a separator, which AddPath cannot spell: the
    // first byte of "_abs" and "_bk" is overwritten.
    CacheImage Image = TreeWithNames(Version, {"_abs", "_bk", "fine"});
    Image.Bytes.at(static_cast<size_t>(Image.NameArea + Image.Word(Image.DirectoryEntry(1)))) = '/';
    Image.Bytes.at(static_cast<size_t>(Image.NameArea + Image.Word(Image.DirectoryEntry(2)))) =
        '\\';
    Out.Add(V + "leading-separators", kOpens, Image);
    Out.Add(V + "long-paths", kOpens,
            TreeWithNames(Version, {std::string(259, 'p'), std::string(260, 'q'),
                                    std::string(200, 'a') + "/" + std::string(58, 'b'),
                                    std::string(200, 'a') + "/" + std::string(59, 'c')}));
}

// A file whose data lies on the shared chain: the chain block it starts
// at, its length, and whether a second piece of one block follows, which
// starts on the first piece's last block.
struct OnChain {
    const char* Name;
    uint32_t Start;
    uint32_t Length;
    bool PieceBack = false;
};

constexpr uint32_t kChainBlock = 64;
constexpr uint32_t kChainBlocks = 7;
// A chain that takes all its blocks: its last block holds 44 bytes.
constexpr uint32_t kChainBytes = kChainBlocks * kChainBlock - 20;

// The bytes of Length from chain block Start on, as Image holds them.
std::vector<uint8_t> ChainBytes(const CacheImage& Image, const std::vector<uint32_t>& Chain,
                                uint32_t Start, uint32_t Length) {
    std::vector<uint8_t> Out;
    for (uint32_t Step = Start; Out.size() < Length; ++Step) {
        const auto At =
            static_cast<std::ptrdiff_t>(Image.DataArea + uint64_t{Chain.at(Step)} * kChainBlock);
        const auto Take =
            static_cast<std::ptrdiff_t>(std::min<size_t>(kChainBlock, Length - Out.size()));
        Out.insert(Out.end(), Image.Bytes.begin() + At, Image.Bytes.begin() + At + Take);
    }
    return Out;
}

// Turns the trailing marker record into a second piece of File's data: one
// block from chain block Block, after its head's bytes.
void AddPieceBack(CacheImage& Image, uint32_t Item, uint32_t Block, uint32_t Offset) {
    const uint32_t Records = Image.Word(kBlockCountWord);
    const uint32_t Head = Image.BlockEntryOfItem.at(Item);
    const uint32_t Piece = Records - 1;
    const uint32_t Words[] = {kUsedBlockFlags, Offset, kChainBlock, Block, Records, Head, Item};
    for (uint32_t Word = 0; Word < 7; ++Word) {
        Image.SetWord(Image.BlockEntry(Piece) + 4 * uint64_t{Word}, Words[Word]);
    }
    Image.SetWord(Image.BlockEntry(Head) + 16, Piece);
}

// Files at the root, in item order, whose data lies on one chain of seven
// blocks of 64 bytes taken three at a step, so that no block follows on
// from the one before. The first file's data fills the blocks when written;
// then each file's head record is set to its start and length.
HostileCache SharedChainCache(uint32_t Version, std::string Name,
                              const std::vector<OnChain>& Files) {
    WriterOptions Options;
    Options.Version = Version;
    Options.BlockSize = kChainBlock;
    Options.Checksums = false; // the files' bytes are not those written
    Options.TrailingMarkerRecords = 1;
    CacheWriter Writer(Options);
    std::vector<uint8_t> Filled(size_t{kChainBlocks} * kChainBlock);
    for (size_t At = 0; At < Filled.size(); ++At) {
        Filled[At] = static_cast<uint8_t>(At * 7 + At / kChainBlock * 31 + 1);
    }
    std::vector<uint32_t> Items;
    Items.reserve(Files.size());
    for (const OnChain& File : Files) {
        Items.push_back(Writer.AddFile(kRootItem, File.Name,
                                       Items.empty() ? Filled : std::vector<uint8_t>(1, 0)));
    }
    CacheImage Image = Writer.Build();
    const uint32_t First = Image.Word(BlockWord(Image, Items[0], 3));
    std::vector<uint32_t> Chain;
    for (uint32_t Step = 0; Step < kChainBlocks; ++Step) {
        Chain.push_back(First + Step * 3 % kChainBlocks);
    }
    for (uint32_t Step = 0; Step < kChainBlocks; ++Step) {
        Image.SetWord(Image.WordTableHeader + 16 + 4 * uint64_t{Chain[Step]},
                      Step + 1 < kChainBlocks ? Chain[Step + 1] : kNone);
    }
    HostileCache Sample{std::move(Name), {}, OpenOutcome::Opens, {}, true};
    for (size_t F = 0; F < Files.size(); ++F) {
        const OnChain& File = Files[F];
        Image.SetWord(BlockWord(Image, Items[F], 2), File.Length);
        Image.SetWord(BlockWord(Image, Items[F], 3), Chain.at(File.Start));
        uint32_t Size = File.Length;
        if (File.PieceBack) {
            const uint32_t Last = File.Start + (File.Length - 1) / kChainBlock;
            AddPieceBack(Image, Items[F], Chain.at(Last), File.Length);
            Size += kChainBlock;
            Sample.Files.push_back({File.Name, std::nullopt});
        } else {
            Sample.Files.push_back({File.Name, ChainBytes(Image, Chain, File.Start, File.Length)});
        }
        Image.SetWord(Image.DirectoryEntry(Items[F]) + 4, Size);
    }
    Sample.Bytes = Image.Bytes;
    return Sample;
}

// The rest of the chain from chain block Start.
constexpr uint32_t RestFrom(uint32_t Start) {
    return kChainBytes - Start * kChainBlock;
}

void AddSharedBlocks(std::vector<HostileCache>& Out, uint32_t Version) {
    const std::string V = "v" + std::to_string(Version) + "-";
    // The first file walks the chain from its middle; the next meets it there.
    Out.push_back(SharedChainCache(Version, V + "shared-broom",
                                   {{"from2", 2, RestFrom(2)},
                                    {"from0", 0, RestFrom(0)},
                                    {"from4", 4, RestFrom(4)},
                                    {"from1", 1, RestFrom(1)},
                                    {"from6", 6, RestFrom(6)}}));
    // The first file takes less of the chain than the next.
    Out.push_back(SharedChainCache(Version, V + "shared-first-block",
                                   {{"short", 0, 131},
                                    {"whole", 0, kChainBytes},
                                    {"one-byte", 0, 1},
                                    {"four-blocks", 0, 4 * kChainBlock}}));
    // "pieces" takes block 1 of the chain in both its pieces.
    Out.push_back(SharedChainCache(Version, V + "shared-pieces-share-a-block",
                                   {{"first", 0, RestFrom(0)},
                                    {"second", 3, RestFrom(3)},
                                    {"pieces", 0, 2 * kChainBlock, true},
                                    {"last", 5, RestFrom(5)}}));
}

void AddVersion(Catalogue& Out, uint32_t Version) {
    const std::string V = "v" + std::to_string(Version) + "-";
    const CacheImage Base = BaseCache(Version);
    const BaseFacts Known{Base.Word(kBlockCountWord), static_cast<uint32_t>(Base.Bytes.size())};
    AddValid(Out, V, Base, Version);
    AddCuts(Out, V, Base);
    for (const Damage& Each : kDamages) {
        if (Each.PairTableOnly && Base.PairTableHeader == 0) {
            continue;
        }
        Out.Damaged(Base, V + Each.Name, Each.Outcome,
                    [&Each, &Known](CacheImage& I) { Each.Apply(I, Known); });
    }
    for (uint32_t Bad : {0u, 4u, 7u, 0x06000000u, kNone}) {
        Out.Damaged(Base, V + "version-" + std::to_string(Bad), kFails,
                    [Bad](CacheImage& I) { I.SetWord(kVersionWord, Bad); });
    }
    AddNames(Out, V, Version);
    std::vector<HostileCache> Shared;
    AddSharedBlocks(Shared, Version);
    for (HostileCache& Sample : Shared) {
        Out.Add(std::move(Sample));
    }
}

} // namespace

// Trades item count against directory size, since the tables behind the names take 4 bytes per
// item: raising the count by 3 lowers the size by 12. An increase of more than Sd / 4 would wrap
// the size around to a huge value.
void SetItemCountKeepingLayout(CacheImage& Image, uint32_t ItemCount) {
    const uint32_t Old = Image.Word(Image.DirectoryHeader + 12);
    const uint32_t Sd = Image.Word(Image.DirectoryHeader + 24);
    // The SizedArea sits at D + Sd + 8 + 4 * Ni: keep that sum.
    Image.SetWord(Image.DirectoryHeader + 12, ItemCount);
    // Unsigned arithmetic wraps, so the order of the terms does not matter as long as the final
    // result is not negative.
    Image.SetWord(Image.DirectoryHeader + 24, Sd + 4 * Old - 4 * ItemCount);
}

std::vector<HostileCache> HostileCaches() {
    Catalogue Out;
    AddVersion(Out, 6);
    AddVersion(Out, 5);
    // With blocks of 8192 bytes each file of the base tree fits in a single block.
    Out.Add("v6-valid-large-blocks", OpenOutcome::Opens, BaseCache(6, 0x2000));
    Out.Add("empty", OpenOutcome::Fails, std::vector<uint8_t>());
    // Too short to reach the version word at byte 8.
    Out.Add("one-byte", OpenOutcome::Fails, std::vector<uint8_t>{6});
    return Out.Take();
}

std::vector<HostileCache> SharedBlockCaches() {
    std::vector<HostileCache> Out;
    AddSharedBlocks(Out, 6);
    AddSharedBlocks(Out, 5);
    return Out;
}

// Draws the whole tree from one generator, so adding, removing or reordering a call to Next
// changes everything drawn after it, and with it the cache of each seed.
CacheImage SeededCache(uint32_t Seed, bool Fragmented) {
    // A small linear congruential generator: the same seed gives the same
    // cache on every platform and standard library.
    uint64_t State = 0x9E3779B97F4A7C15ull ^ (uint64_t{Seed} * 0x100000001B3ull);
    // Returns a value from 0 to Bound - 1; Bound must not be 0. The shift drops the low 33 bits,
    // since the low bits of a generator modulo 2^64 repeat after short periods.
    auto Next = [&State](uint32_t Bound) {
        State = State * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>((State >> 33) % Bound);
    };
    WriterOptions Options;
    // Even seeds give version 5 and odd seeds version 6.
    Options.Version = 5 + Seed % 2;
    // One of 32, 64, 128 or 256 bytes.
    Options.BlockSize = 32u << Next(4);
    Options.LeadingMarkerRecords = Next(3);
    if (Fragmented) {
        Options.Fragment = Seed;
    }
    // Only files of two blocks or more can be split, so the fragmented layout gets longer files.
    const uint32_t MostBlocks = Fragmented ? 6 : 3;
    CacheWriter Writer(Options);
    std::vector<uint32_t> Folders = {kRootItem};
    const uint32_t ItemTotal = 4 + Next(12);
    for (uint32_t I = 0; I < ItemTotal; ++I) {
        // The list starts with the root, so the bound is at least 1 and the parent always exists
        // before its child.
        const uint32_t Parent = Folders[Next(static_cast<uint32_t>(Folders.size()))];
        const std::string Name = "s" + std::to_string(Seed) + "_" + std::to_string(I);
        if (Next(4) == 0) {
            Folders.push_back(Writer.AddFolder(Parent, Name));
            continue;
        }
        // The length can be 0, which makes an empty file without a record, and stays below
        // MostBlocks whole blocks.
        std::vector<uint8_t> Data(Next(MostBlocks * Options.BlockSize));
        for (uint8_t& Byte : Data) {
            Byte = static_cast<uint8_t>(Next(256));
        }
        Writer.AddFile(Parent, Name, Data);
    }
    CacheImage Image = Writer.Build();
    // One seed in four gets a damaged image, always version 6 because such seeds are odd. The
    // first item with a record has its run length, at byte 8, overwritten; a tree without file
    // data is left as it is.
    if (Seed % 4 == 3) {
        for (uint32_t Record : Image.BlockEntryOfItem) {
            if (Record != kNone) {
                Image.SetWord(Image.BlockEntry(Record) + 8, kNone); // a run past the end
                break;
            }
        }
    }
    return Image;
}

} // namespace gcf::writer
