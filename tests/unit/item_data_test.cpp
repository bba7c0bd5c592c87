// Locating an item's data: the BlockEntry scan with its marker, the links to
// the chain's head, the block arithmetic, and the chains and counts that must
// give no data rather than a read outside the file.
#include "cache/gcf_file.h"
#include "cache/item_data.h"
#include "tests/support/item_entries.h"
#include "tests/unit/reference_data.h"
#include "tests/unit/unit_support.h"
#include "writer/cache_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace gcf::testing {
namespace {

constexpr uint64_t kLookupCountAt = 36; // FileHeader word 9
constexpr uint32_t kBlockLength = 0x2000;
constexpr uint32_t kRecords = 10;
constexpr uint32_t kBlocks = 10;
// Stands for "the lookup's block count" in a case's links.
constexpr uint32_t kEnd = 0xEEEEEEEEu;

struct BlockRecord {
    uint32_t Marker = 0;
    uint32_t Length = 1;
    uint32_t Block = 0;
    uint32_t Link = kEnd; // word 5, towards the head
    uint32_t Item = 0;
    uint32_t Next = kEnd; // word 4, the next piece
    uint32_t Offset = 0;  // word 1, the piece's place in the item's data
};

void SetRecord(CacheImage& Image, uint32_t Record, const BlockRecord& R, uint32_t Count) {
    const uint64_t At = Image.BlockEntry(Record);
    Image.SetWord(At, R.Marker);
    Image.SetWord(At + 4, R.Offset);
    Image.SetWord(At + 8, R.Length);
    Image.SetWord(At + 16, R.Next == kEnd ? Count : R.Next);
    Image.SetWord(At + 12, R.Block);
    Image.SetWord(At + 20, R.Link == kEnd ? Count : R.Link);
    Image.SetWord(At + 24, R.Item);
}

// Ten BlockEntry records, every one a marker to start with, and ten data
// blocks of 0x2000 bytes whose every byte differs from its neighbours', so
// that an address one block off cannot pass for the right one. The WordTable
// chains each block to the next, as a cache written back to back does.
CacheImage LookupCache() {
    WriterOptions Options;
    Options.LeadingMarkerRecords = kRecords - 2;
    Options.TrailingMarkerRecords = 1;
    Options.SpareBlocks = kBlocks - 1;
    CacheWriter Writer(Options);
    const uint32_t F = Writer.AddFolder(kRootItem, "F");
    Writer.AddFile(F, "X", std::string("x"));
    Writer.AddFile(F, "Y", std::string());
    CacheImage Image = Writer.Build();
    for (uint32_t Record = 0; Record < kRecords; ++Record) {
        SetRecord(Image, Record, BlockRecord{kUnusedBlockMarkerWord, 0, 0, kEnd, 0}, kRecords);
    }
    for (size_t At = static_cast<size_t>(Image.DataArea); At < Image.Bytes.size(); ++At) {
        Image.Bytes[At] = static_cast<uint8_t>(At * 7 + At / kBlockLength);
    }
    for (uint32_t Block = 0; Block < kBlocks; ++Block) {
        Image.SetWord(Image.WordTableHeader + 16 + 4 * Block, Block + 1);
    }
    return Image;
}

// The head that the scan and the links find for Item, or kNoRecord.
uint32_t HeadOf(const GcfFile& File, uint32_t Item) {
    DataLocator Locator(File);
    const std::optional<uint32_t> First = FirstRecordOf(Locator, Item);
    return First ? Locator.FindBlockEntry(*First) : kNoRecord;
}

struct LookupCase {
    const char* Name;
    std::vector<std::pair<uint32_t, BlockRecord>> Records;
    uint32_t Item;
    uint32_t Result; // record index, or kNoRecord
    bool Located;
    std::optional<uint32_t> Count = std::nullopt; // FileHeader word 9, when not 10
};

TEST(Lookup, ScanLinksAndBlockArithmetic) {
    const uint32_t Marker = kUnusedBlockMarkerWord;
    const LookupCase Cases[] = {
        {"marker passed over", {{0, {Marker, 5, 1, kEnd, 2}}, {3, {0, 5, 1, kEnd, 2}}}, 2, 3, true},
        {"marker's low bit set",
         {{0, {0x200F0001u, 5, 1, kEnd, 2}}, {3, {0, 5, 1, kEnd, 2}}},
         2,
         0,
         true},
        {"used-block flags",
         {{0, {0x200F8000u, 5, 1, kEnd, 2}}, {3, {0, 5, 1, kEnd, 2}}},
         2,
         0,
         true},
        {"marker's high bit clear", {{1, {0x000F0000u, 5, 1, kEnd, 2}}}, 2, 1, true},
        {"first match wins", {{2, {0, 5, 1, kEnd, 2}}, {5, {0, 6, 2, kEnd, 2}}}, 2, 2, true},
        {"link to the chain's end", {{2, {0, 5, 1, 7, 2}}, {7, {0, 9, 3, kEnd, 9}}}, 2, 7, true},
        {"linked record is a marker",
         {{2, {0, 5, 1, 7, 2}}, {7, {Marker, 9, 3, kEnd, 1}}},
         2,
         7,
         true},
        {"chain through another item's record",
         {{1, {0, 5, 1, 4, 2}}, {4, {0, 0, 0, 8, 3}}, {8, {0, 4, 2, kEnd, 3}}},
         2,
         8,
         true},
        {"chain through a record before the match",
         {{6, {0, 5, 1, 0, 2}}, {0, {Marker, 4, 4, kEnd, 0}}},
         2,
         0,
         true},
        {"no record names the item", {{2, {0, 5, 1, kEnd, 2}}}, 3, kNoRecord, false},
        {"only a marker names the item", {{2, {Marker, 5, 1, kEnd, 2}}}, 2, kNoRecord, false},
        {"length 0", {{2, {0, 0, 1, kEnd, 2}}}, 2, 2, false},
        {"length 0 at the chain's end, not at the match",
         {{2, {0, 5, 1, 3, 2}}, {3, {0, 0, 1, kEnd, 2}}},
         2,
         3,
         false},
        {"link one past the count", {{2, {0, 5, 1, kRecords + 1, 2}}}, 2, kNoRecord, false},
        {"link 0xFFFFFFFF", {{2, {0, 5, 1, 0xFFFFFFFFu, 2}}}, 2, kNoRecord, false},
        {"record its own link", {{2, {0, 5, 1, 2, 2}}}, 2, kNoRecord, false},
        {"two records linked to each other",
         {{2, {0, 5, 1, 4, 2}}, {4, {0, 5, 1, 2, 2}}},
         2,
         kNoRecord,
         false},
        {"chain into a loop",
         {{1, {0, 5, 1, 3, 2}}, {3, {0, 5, 1, 5, 2}}, {5, {0, 5, 1, 3, 2}}},
         2,
         kNoRecord,
         false},
        {"block 0", {{2, {0, 5, 0, kEnd, 2}}}, 2, 2, true},
        {"block 2", {{2, {0, 5, 2, kEnd, 2}}}, 2, 2, true},
        {"two and a half blocks from block 5", {{2, {0, 0x5000, 5, kEnd, 2}}}, 2, 2, true},
        {"run ending at the file's end",
         {{2, {0, kBlockLength, kBlocks - 1, kEnd, 2}}},
         2,
         2,
         true},
        {"run one byte past the file's end",
         {{2, {0, kBlockLength + 1, kBlocks - 1, kEnd, 2}}},
         2,
         2,
         false},
        {"block far past the file", {{2, {0, 1, 0xFFFFFFFFu, kEnd, 2}}}, 2, 2, false},
        {"longest length", {{2, {0, 0xFFFFFFFFu, 0, kEnd, 2}}}, 2, 2, false},
        {"item beyond the directory", {{4, {0, 5, 1, kEnd, 50}}}, 50, 4, true},
        // The scan finds its record, but no item has that index: the pass
        // is asked for items below a count.
        {"item 0xFFFFFFFF", {{4, {0, 5, 1, kEnd, 0xFFFFFFFFu}}}, 0xFFFFFFFFu, 4, false},
        {"count 0", {{2, {0, 5, 1, 0, 2}}}, 2, kNoRecord, false, 0u},
        {"count below the matching record", {{5, {0, 5, 1, kEnd, 2}}}, 2, kNoRecord, false, 3u},
        {"count below the array, match inside it", {{2, {0, 5, 1, kEnd, 2}}}, 2, 2, true, 3u},
        {"link between the count and the array's end",
         {{2, {0, 5, 1, 8, 2}}},
         2,
         kNoRecord,
         false,
         6u},
        // No word of the file reads 0x5EED1234, so no stray record matches.
        {"count carrying the scan past the file", {}, 0x5EED1234u, kNoRecord, false, 0x0FFFFFFFu},
        {"count past the file, match inside it",
         {{2, {0, 5, 1, kEnd, 2}}},
         2,
         2,
         true,
         0x0FFFFFFFu},
        {"count past the file, link to a record past it",
         {{2, {0, 5, 1, 0x0FFFFFF0u, 2}}},
         2,
         kNoRecord,
         false,
         0x0FFFFFFFu},
    };
    for (const LookupCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        CacheImage Image = LookupCache();
        const uint32_t Count = Case.Count.value_or(kRecords);
        for (uint32_t Record = 0; Record < kRecords; ++Record) {
            const uint64_t LinkAt = Image.BlockEntry(Record) + 20;
            Image.SetWord(LinkAt, Count);
        }
        for (const auto& [Record, Words] : Case.Records) {
            SetRecord(Image, Record, Words, Count);
        }
        Image.SetWord(kLookupCountAt, Count);

        GcfFile File;
        ASSERT_TRUE(OpenImage(File, Image)) << File.LastErrorText();
        EXPECT_EQ(HeadOf(File, Case.Item), Case.Result);
        const std::optional<std::vector<DataRun>> Runs = LocatedRuns(File, Case.Item);
        ASSERT_EQ(Runs.has_value(), Case.Located);
        if (Case.Located) {
            // One piece of consecutive blocks is one run, as written.
            const uint64_t At = Image.BlockEntry(Case.Result);
            const uint64_t Offset = Image.DataArea + uint64_t{Image.Word(At + 12)} * kBlockLength;
            EXPECT_EQ(*Runs, std::vector<DataRun>({{Offset, 0, Image.Word(At + 8)}}));
        }
    }
}

// What broke, when an item's data cannot be located: the rule and the
// record that broke it, in a line that names the item.
TEST(Lookup, ExplainSaysWhichRuleARecordBroke) {
    struct Case {
        const char* Name;
        std::vector<std::pair<uint32_t, BlockRecord>> Records;
        DataRule What;
        uint32_t Record;
    };
    const Case Cases[] = {
        {"located", {{2, {0, 5, 1, kEnd, 2}}}, DataRule::None, 0},
        {"no record names the item", {{2, {0, 5, 1, kEnd, 3}}}, DataRule::NoRecord, 0},
        {"record its own link", {{4, {0, 5, 1, 4, 2}}}, DataRule::NoHead, 4},
        {"length 0", {{2, {0, 0, 1, kEnd, 2}}}, DataRule::EmptyPiece, 2},
        {"one byte past the file's end",
         {{2, {0, kBlockLength + 1, kBlocks - 1, kEnd, 2}}},
         DataRule::OutsideFile,
         2},
        {"blocks past the WordTable",
         {{3, {0, 2 * kBlockLength, 0xFFFFFF00u, kEnd, 2}}},
         DataRule::BlockPastTable,
         3},
        {"a further piece of another item",
         {{2, {0, kBlockLength, 1, kEnd, 2, 5}}, {5, {0, 5, 3, 2, 3, kEnd, kBlockLength}}},
         DataRule::OtherItem,
         5},
        {"a further piece out of place",
         {{2, {0, kBlockLength, 1, kEnd, 2, 5}}, {5, {0, 5, 3, 2, 2, kEnd, 1}}},
         DataRule::OutOfPlace,
         5},
        {"a further piece with a block of the first",
         {{2, {0, kBlockLength, 1, kEnd, 2, 5}}, {5, {0, 5, 1, 2, 2, kEnd, kBlockLength}}},
         DataRule::BlockTwice,
         2},
    };
    for (const Case& Each : Cases) {
        SCOPED_TRACE(Each.Name);
        CacheImage Image = LookupCache();
        for (const auto& [Record, Words] : Each.Records) {
            SetRecord(Image, Record, Words, kRecords);
        }
        GcfFile File;
        ASSERT_TRUE(OpenImage(File, Image));
        const DataFault Fault = DataLocator(File).Explain(2);
        EXPECT_EQ(Fault.What, Each.What);
        EXPECT_EQ(LocatedRuns(File, 2).has_value(), Each.What == DataRule::None);
        const std::string Text = DescribeDataFault(Fault);
        if (Each.What == DataRule::None) {
            EXPECT_EQ(Text, "");
            continue;
        }
        EXPECT_EQ(Fault.Item, 2u);
        if (Each.What != DataRule::NoRecord) {
            EXPECT_EQ(Fault.Record, Each.Record);
            EXPECT_NE(Text.find("record " + std::to_string(Each.Record)), std::string::npos)
                << Text;
        }
        EXPECT_EQ(Text.rfind("item 2: ", 0), 0u) << Text;
    }
}

// Two items from one block, the first walked further than the file holds:
// the second, shorter, ends inside the file and takes its bytes from the
// same walk, where the file's end cuts a stretch of blocks.
TEST(Lookup, AShorterItemOfAWalkCutByTheFileEndIsLocated) {
    CacheImage Image = LookupCache();
    Image.SetWord(Image.WordTableHeader + 16 + 4 * 7, kBlocks - 1);
    SetRecord(Image, 2, BlockRecord{0, 2 * kBlockLength + 5, 7, kEnd, 2}, kRecords);
    SetRecord(Image, 3, BlockRecord{0, 2 * kBlockLength, 7, kEnd, 3}, kRecords);
    GcfFile File;
    ASSERT_TRUE(OpenImage(File, Image));
    std::map<uint32_t, std::vector<DataRun>> Found;
    DataLocator Locator(File);
    Locator.LocateEveryItem(
        4, [](uint32_t) { return true; },
        [&](uint32_t Item, const ItemData& Data) { Found[Item] = RunsAsRead(File, Item, Data); });
    EXPECT_EQ(Found.count(2), 0u);
    ASSERT_EQ(Found.count(3), 1u);
    EXPECT_EQ(Found[3], *ReferenceRuns(Image.Bytes, File.Layout(), 3));
    EXPECT_EQ(Found[3], *LocatedRuns(File, 3));
}

// The file's end cuts the last record it reaches after its link word: the
// link lies in the file, but the record is not whole, so the chain must not
// use it. Made whole by four more bytes it is still not used: it lies past
// the directory, which is all that the lookup reads.
TEST(Lookup, RecordCutByTheFileEndIsNeverUsed) {
    const uint32_t Count = 0x0FFFFFFFu;
    CacheImage Image = LookupCache();
    while ((Image.Bytes.size() - Image.BlockEntries) % 28 != 24) {
        Image.Bytes.push_back(0);
    }
    const auto Cut = static_cast<uint32_t>((Image.Bytes.size() - Image.BlockEntries) / 28);
    const uint64_t CutAt = Image.BlockEntry(Cut);
    Image.SetWord(CutAt, 0);
    Image.SetWord(CutAt + 8, 1);
    Image.SetWord(CutAt + 12, 0);
    Image.SetWord(CutAt + 20, Count);
    Image.SetWord(kLookupCountAt, Count);
    SetRecord(Image, 2, BlockRecord{0, 5, 1, Cut, 2}, Count);
    {
        GcfFile File;
        ASSERT_TRUE(OpenImage(File, Image));
        EXPECT_EQ(HeadOf(File, 2), kNoRecord);
        EXPECT_FALSE(LocatedRuns(File, 2).has_value());
    }
    Image.Bytes.insert(Image.Bytes.end(), 4, 0);
    GcfFile File;
    ASSERT_TRUE(OpenImage(File, Image));
    EXPECT_EQ(HeadOf(File, 2), kNoRecord);
}

TEST(Lookup, BlockAddressIsBlockZeroPlusWholeBlocks) {
    const CacheImage Image = LookupCache();
    GcfFile File;
    ASSERT_TRUE(OpenImage(File, Image));
    const DataLocator Locator(File);
    EXPECT_EQ(Locator.BlockAddress(0), Image.DataArea);
    EXPECT_EQ(Locator.BlockAddress(2), Image.DataArea + 0x4000);
    EXPECT_EQ(Locator.BlockAddress(0xFFFFFFFFu), Image.DataArea + 0xFFFFFFFFull * kBlockLength);
}

TEST(Lookup, OnePassAgreesWithTheReferenceOnRandomCaches) {
    std::mt19937 Random(0x6CF5EED);
    auto Below = [&Random](uint32_t Limit) {
        return Limit == 0 ? 0u : static_cast<uint32_t>(Random() % Limit);
    };
    const uint32_t Markers[] = {kUnusedBlockMarkerWord, kUnusedBlockMarkerWord, 0x200F0001u,
                                kUsedBlockFlags, 0};
    size_t Located = 0;
    size_t Missing = 0;
    size_t Spread = 0;
    size_t Shared = 0;        // items whose blocks an earlier one took
    size_t SharedNotMade = 0; // of those, ones whose pieces share a block
    for (int Round = 0; Round < 400; ++Round) {
        SCOPED_TRACE(Round);
        // Some rounds chain most records one after another, so that chains
        // run past the length followed without a memo.
        const bool LongChains = Below(4) == 0;
        const uint32_t Records = LongChains ? 60 + Below(200) : Below(40);
        const uint32_t Items = 1 + Below(8);
        WriterOptions Options;
        Options.BlockSize = 64;
        Options.LeadingMarkerRecords = Records;
        Options.TrailingMarkerRecords = 0;
        // More WordTable words than the records can ask for, so that no
        // item is refused for blocks that others used before it.
        Options.SpareBlocks = 8 + 3 * Records;
        CacheWriter Writer(Options);
        for (uint32_t Item = 1; Item < Items; ++Item) {
            Writer.AddFolder(Below(Item), "i" + std::to_string(Item));
        }
        CacheImage Image = Writer.Build();
        // A ragged end, so that a scan or link carried past the file meets
        // a record the end cuts; now and then whole blocks past the data
        // area, which lie in the file but past the WordTable.
        Image.Bytes.resize(Image.Bytes.size() + Below(28) + (Below(2) == 0 ? 3 * 64 : 0), 0x5A);

        uint32_t Count = Records;
        switch (Below(8)) {
        case 0:
            Count = Below(Records + 1);
            break;
        case 1:
            Count = Records + 1 + Below(4);
            break;
        case 2:
            Count = 0x00FFFFFFu;
            break;
        default:
            break;
        }
        Image.SetWord(kLookupCountAt, Count);
        for (uint32_t Record = 0; Record < Records; ++Record) {
            BlockRecord R;
            R.Marker = Markers[Below(5)];
            R.Item = Below(Items + 2);
            R.Length = Below(10) == 0 ? 0 : 1 + Below(3 * 64);
            R.Block = Below(10);
            switch (LongChains && Below(30) != 0 ? 6 : Below(6)) {
            case 6:
                R.Link = Record + 1 < Records ? Record + 1 : kEnd;
                break;
            case 0:
                R.Link = Below(Records + 3);
                break;
            case 1:
                R.Link = Record;
                break;
            case 2:
                R.Link = Below(Records == 0 ? 1 : Record + 1);
                break;
            default:
                R.Link = kEnd;
                break;
            }
            SetRecord(Image, Record, R, Count);
        }
        // Some items in pieces over records in any order, now and then with
        // one word of the chain off.
        for (uint32_t Chains = Records < 4 ? 0 : Below(4); Chains > 0; --Chains) {
            std::vector<uint32_t> Pieces(2 + Below(3));
            for (uint32_t& Piece : Pieces) {
                Piece = Below(Records);
            }
            const uint32_t Item = Below(Items + 1);
            uint32_t Offset = 0;
            for (size_t Index = 0; Index < Pieces.size(); ++Index) {
                BlockRecord R;
                R.Item = Item;
                R.Offset = Offset;
                R.Length = Index + 1 < Pieces.size() ? 64 * (1 + Below(2)) : 1 + Below(2 * 64);
                R.Block = Below(12);
                R.Link = Index == 0 ? kEnd : Pieces[Index - 1];
                R.Next = Index + 1 < Pieces.size() ? Pieces[Index + 1] : kEnd;
                if (Below(8) == 0) {
                    R.Offset += 1;
                }
                SetRecord(Image, Pieces[Index], R, Count);
                Offset += R.Length;
            }
        }

        // Blocks chained onwards, back, to themselves or past the table.
        const uint32_t Words = Image.Word(Image.WordTableHeader);
        for (uint32_t Block = 0; Block < Words; ++Block) {
            const uint32_t Choices[] = {Block + 1, Below(12), Block, Words + Below(3), Block + 1};
            Image.SetWord(Image.WordTableHeader + 16 + 4 * Block, Choices[Below(5)]);
        }

        GcfFile File;
        ASSERT_TRUE(OpenImage(File, Image)) << File.LastErrorText();
        // The one pass over the records that an item list takes: each item's
        // first record, located from, gives its runs; an item not handed
        // over was not located.
        std::map<uint32_t, std::optional<std::vector<DataRun>>> FirstRuns;
        DataLocator Locator(File);
        Locator.LocateEveryItem(
            Items + 2, [](uint32_t) { return true; },
            [&](uint32_t Item, const ItemData& Found) {
                EXPECT_EQ(FirstRuns.count(Item), 0u) << "handed over twice";
                const std::vector<DataRun> Runs = RunsAsRead(File, Item, Found);
                if (!Found.Shared()) {
                    FirstRuns[Item] = Runs;
                    return;
                }
                // A shared item's runs are made as it is read; only there
                // can its pieces be found to share a block.
                ++Shared;
                if (Runs.empty()) {
                    FirstRuns[Item] = std::nullopt;
                    ++SharedNotMade;
                    return;
                }
                EXPECT_EQ(RunsLength(ItemRuns(Runs.data(), Runs.size())), Found.SharedLength);
                FirstRuns[Item] = Runs;
            });
        std::vector<uint32_t> Order;
        for (uint32_t Item = 0; Item < Items + 2; ++Item) {
            Order.push_back(Item);
        }
        Order.push_back(0xFFFFFFFFu);
        std::shuffle(Order.begin(), Order.end(), Random);
        for (uint32_t Item : Order) {
            SCOPED_TRACE(Item);
            const std::optional<std::vector<DataRun>> Expected =
                ReferenceRuns(Image.Bytes, File.Layout(), Item);
            // The pass is asked for the items that the directory could hold.
            if (Item < Items + 2) {
                const auto First = FirstRuns.find(Item);
                const std::optional<std::vector<DataRun>> Found =
                    First == FirstRuns.end() ? std::nullopt : First->second;
                EXPECT_EQ(Found, Expected);
            }
            if (Item != kNoItem) {
                EXPECT_EQ(LocatedRuns(File, Item), Expected); // asked for alone, it agrees
            }
            if (Expected) {
                ++Located;
                Spread += Expected->size() > 1 ? 1U : 0U;
            } else {
                ++Missing;
            }
        }
    }
    // Both outcomes must have come up often enough to mean something.
    EXPECT_GT(Located, 200u);
    EXPECT_GT(Missing, 200u);
    EXPECT_GT(Spread, 50u);
    EXPECT_GT(Shared, 40u);
    EXPECT_GT(SharedNotMade, 0u);
}

// The bytes of each item of the list built from Image, by item index.
std::map<uint32_t, std::vector<uint8_t>> DataOfItems(const CacheImage& Image) {
    std::map<uint32_t, std::vector<uint8_t>> Data;
    for (const ItemEntry& Entry : ListOf(Image)) {
        if (!Entry.IsDirectory) {
            Data[Entry.ItemIndex] = BytesOfRuns(Image.Bytes, Entry.Data);
        }
    }
    return Data;
}

// Items may share blocks; only within one item may a block not come twice.
// Four files of 24 bytes whose records all start at block 0 of 16 bytes,
// chained 0, 1, 2: each file has the first 24 bytes, whichever came first.
TEST(Lookup, ItemsSharingTheirBlocksEachGetTheirData) {
    WriterOptions Options;
    Options.BlockSize = 16;
    CacheWriter Writer(Options);
    std::string Shared;
    for (int Byte = 0; Byte < 48; ++Byte) {
        Shared += static_cast<char>('a' + Byte % 26);
    }
    Writer.AddFile(kRootItem, "all", Shared);
    std::vector<uint32_t> Files;
    for (int File = 0; File < 4; ++File) {
        Files.push_back(
            Writer.AddFile(kRootItem, "f" + std::to_string(File), std::string(24, '?')));
    }
    CacheImage Image = Writer.Build();
    const uint32_t First = Image.Word(Image.BlockEntry(Image.BlockEntryOfItem[1]) + 12);
    Image.ChainBlocks(First, 3);
    for (uint32_t File : Files) {
        const uint64_t At = Image.BlockEntry(Image.BlockEntryOfItem[File]);
        Image.SetWord(At + 12, First);
        Image.SetWord(At + 16, Image.Word(kLookupCountAt));
        Image.SetWord(At + 20, Image.Word(kLookupCountAt));
    }
    const std::map<uint32_t, std::vector<uint8_t>> Data = DataOfItems(Image);
    const std::vector<uint8_t> Expected(Shared.begin(), Shared.begin() + 24);
    for (uint32_t File : Files) {
        SCOPED_TRACE(File);
        ASSERT_EQ(Data.count(File), 1u);
        EXPECT_EQ(Data.at(File), Expected);
    }
}

// An item that waits for its parent is located before the list knows it
// will leave it out; what it takes from the cache must not cost a listed
// item that shares its blocks its data. Both claim one scattered chain of
// the whole WordTable; the one left out lies below a path too long.
TEST(Lookup, AnItemLeftOutLaterCostsNoListedItemItsData) {
    constexpr uint32_t kChain = 60;
    WriterOptions Options;
    Options.BlockSize = 64;
    Options.SpareBlocks = kChain;
    CacheWriter Writer(Options);
    const uint32_t LeftOut = Writer.AddFile(kRootItem, "left out", std::string(1, 'x'));
    const uint32_t Parent = Writer.AddFolder(kRootItem, std::string(300, 'p'));
    const uint32_t Listed = Writer.AddFile(kRootItem, "listed", std::string(1, 'x'));
    CacheImage Image = Writer.Build();
    // The parent comes after the item, so the item waits for it.
    Image.SetWord(Image.DirectoryEntry(LeftOut) + 16, Parent);
    const uint32_t Words = Image.Word(Image.WordTableHeader);
    ASSERT_NE(Words % 3, 0u);
    for (uint32_t Step = 0; Step + 1 < kChain; ++Step) {
        Image.SetWord(Image.WordTableHeader + 16 + 4 * (uint64_t{Step} * 3 % Words),
                      (Step + 1) * 3 % Words);
    }
    for (uint32_t Item : {LeftOut, Listed}) {
        const uint64_t At = Image.BlockEntry(Image.BlockEntryOfItem[Item]);
        Image.SetWord(At + 8, kChain * 64);
        Image.SetWord(At + 12, 0);
    }
    GcfFile File;
    ASSERT_TRUE(OpenImage(File, Image));
    const std::optional<std::vector<DataRun>> Alone = LocatedRuns(File, Listed);
    ASSERT_TRUE(Alone.has_value());
    const std::vector<ItemEntry> List = ListOf(Image);
    const auto Found = std::find_if(List.begin(), List.end(), [&](const ItemEntry& Entry) {
        return Entry.ItemIndex == Listed;
    });
    ASSERT_NE(Found, List.end());
    EXPECT_EQ(Found->Data, *Alone);
    EXPECT_TRUE(std::none_of(List.begin(), List.end(),
                             [&](const ItemEntry& Entry) { return Entry.ItemIndex == LeftOut; }));
}

// Long pieces of consecutive blocks, from starts on either side of a bitmap
// word's edge, over a table that breaks the blocks' order at one block or
// none: one run exactly when no break lies inside the piece, and the
// reference's runs either way.
TEST(Lookup, LongPiecesFollowOnUnlessABreakLiesInside) {
    constexpr uint32_t kBlock = 16;
    constexpr uint32_t kBlocksInAll = 420;
    WriterOptions Options;
    Options.BlockSize = kBlock;
    Options.SpareBlocks = 1;
    CacheWriter Writer(Options);
    Writer.AddFile(kRootItem, "long", std::string(kBlocksInAll * kBlock, 'l'));
    const CacheImage Written = Writer.Build();
    const uint32_t Record = Written.BlockEntryOfItem[1];
    for (const uint32_t Break : {kNoRecord, 0u, 62u, 63u, 64u, 127u, 128u, 190u, 300u}) {
        for (const uint32_t First : {0u, 1u, 63u, 64u, 65u}) {
            for (const uint32_t Blocks : {65u, 128u, 129u, 200u, 335u}) {
                SCOPED_TRACE(::testing::Message() << Break << " " << First << " " << Blocks);
                CacheImage Image = Written;
                if (Break != kNoRecord) {
                    Image.SetWord(Image.WordTableHeader + 16 + 4 * Break, Break + 2);
                }
                SetPiece(Image, Record, 0, Blocks * kBlock, First);
                GcfFile File;
                ASSERT_TRUE(OpenImage(File, Image));
                const auto Found = LocatedRuns(File, 1);
                ASSERT_TRUE(Found.has_value());
                EXPECT_EQ(*Found, ReferenceRuns(Image.Bytes, File.Layout(), 1));
                const bool Inside =
                    Break != kNoRecord && Break >= First && Break + 1 < First + Blocks;
                EXPECT_EQ(Found->size(), Inside ? 2u : 1u);
            }
        }
    }
}

// Items of one piece each on random chains that loop, run past the table or
// out of the file, most starting on blocks that earlier items walked: what
// the pass finds for each, read, is what the reference finds alone.
TEST(Lookup, SharedItemsAgreeWithTheReferenceOnRandomChains) {
    constexpr uint32_t kFiles = 120;
    constexpr uint32_t kBlock = 16;
    std::mt19937 Random(0x5EA5C4);
    auto Below = [&Random](uint32_t Limit) { return static_cast<uint32_t>(Random() % Limit); };
    size_t Shared = 0;
    size_t Located = 0;
    size_t Missing = 0;
    for (int Round = 0; Round < 300; ++Round) {
        SCOPED_TRACE(Round);
        WriterOptions Options;
        Options.BlockSize = kBlock;
        CacheImage Image = FilesAtRoot(kFiles, std::string(kBlock, 'r'), Options);
        const uint32_t Words = Image.Word(Image.WordTableHeader);
        for (uint32_t Block = 0; Block < Words; ++Block) {
            const uint32_t Choices[] = {Block + 1,        Below(Words), Block,
                                        Words + Below(3), Block + 1,    Below(Words)};
            Image.SetWord(Image.WordTableHeader + 16 + 4 * Block, Choices[Below(6)]);
        }
        for (uint32_t Item = 1; Item <= kFiles; ++Item) {
            SetPiece(Image, Image.BlockEntryOfItem[Item], 0, 1 + Below(24 * kBlock),
                     Below(Words / 4));
        }
        GcfFile File;
        ASSERT_TRUE(OpenImage(File, Image));
        DataLocator Locator(File);
        std::map<uint32_t, std::vector<DataRun>> Found;
        Locator.LocateEveryItem(
            File.ItemsInFile(), [](uint32_t) { return true; },
            [&](uint32_t Item, const ItemData& Data) {
                Shared += Data.Shared() ? 1U : 0U;
                Found[Item] = RunsAsRead(File, Item, Data);
                EXPECT_EQ(RunsLength(ItemRuns(Found[Item].data(), Found[Item].size())),
                          Data.Length());
            });
        for (uint32_t Item = 1; Item <= kFiles; ++Item) {
            SCOPED_TRACE(Item);
            const auto Expected = ReferenceRuns(Image.Bytes, File.Layout(), Item);
            const auto Pass = Found.find(Item);
            EXPECT_EQ(Pass == Found.end() ? std::nullopt : std::optional(Pass->second), Expected);
            ++(Expected ? Located : Missing);
        }
    }
    EXPECT_GT(Shared, 1500u);
    EXPECT_GT(Located, 3000u);
    EXPECT_GT(Missing, 3000u);
}

// A crafted cache whose items all start at block 0 of one scattered chain
// of kChain blocks, as long as the chain: kept apart, their runs would take
// kFiles * kChain of them. The first item walks the chain; every later one
// meets its blocks, and is judged by how far the chain reaches from its
// first block, found once per block. Each item's result is what it would be
// alone.
TEST(Lookup, ItemsSharingOneChainCostAboutOneWalk) {
    constexpr uint32_t kFiles = 50000;
    constexpr uint32_t kChain = kFiles;
    constexpr uint32_t kBlock = 16;
    const CacheImage Image = FilesOnOneChain(kFiles, kBlock);
    ASSERT_LT(Image.Bytes.size(), 5u << 20);
    GcfFile File;
    ASSERT_TRUE(OpenImage(File, Image));
    DataLocator Locator(File);
    uint32_t Walked = 0;
    uint32_t Shared = 0;
    ItemData Last;
    Locator.LocateEveryItem(
        File.ItemsInFile(), [](uint32_t) { return true; },
        [&](uint32_t, const ItemData& Data) {
            Walked += Data.Runs.Count() == kChain ? 1U : 0U;
            Shared += Data.Shared() && Data.SharedLength == kChain * kBlock ? 1U : 0U;
            Last = Data;
        });
    EXPECT_EQ(Walked, 1u);
    EXPECT_EQ(Shared, kFiles - 1);
    // One walk of the chain, one resolving of its reach, which reads the
    // word of its last block too; the runs of the one walk.
    EXPECT_EQ(Locator.WordsRead(), 2 * (kChain - 1) + 1);
    EXPECT_EQ(Locator.TakeRuns().size(), kChain);
    // Read, the last item has the runs that it has alone, and the reference's.
    const std::optional<std::vector<DataRun>> Alone = LocatedRuns(File, kFiles);
    ASSERT_TRUE(Alone.has_value());
    EXPECT_EQ(RunsAsRead(File, kFiles, Last), *Alone);
    EXPECT_EQ(Alone, ReferenceRuns(Image.Bytes, File.Layout(), kFiles));
}

// A broom: item i starts at block i of one scattered chain and takes the
// rest of it, so that each later item's walk would go over the whole tail
// that the items before it walked. Every item gets its own data, whatever
// was located before it, and the open reads each word of the chain about
// twice in all.
TEST(Lookup, ItemsStartingAlongOneChainEachGetTheRestOfIt) {
    constexpr uint32_t kFiles = 3000;
    constexpr uint32_t kBlock = 16;
    WriterOptions Options;
    Options.BlockSize = kBlock;
    CacheImage Image = FilesAtRoot(kFiles, std::string(kBlock, 'b'), Options);
    const std::vector<uint32_t> Chain = ScatterOneChain(Image, kFiles);
    for (uint32_t Item = 1; Item <= kFiles; ++Item) {
        SetPiece(Image, Image.BlockEntryOfItem[Item], 0, (kFiles - Item + 1) * kBlock,
                 Chain[Item - 1]);
    }
    GcfFile File;
    ASSERT_TRUE(OpenImage(File, Image));
    DataLocator Locator(File);
    std::map<uint32_t, ItemData> Found;
    Locator.LocateEveryItem(
        File.ItemsInFile(), [](uint32_t) { return true; },
        [&](uint32_t Item, const ItemData& Data) { Found[Item] = Data; });
    EXPECT_LE(Locator.WordsRead(), 2 * uint64_t{kFiles});
    const std::vector<DataRun> Runs = Locator.TakeRuns();
    ASSERT_EQ(Found.size(), kFiles);
    for (uint32_t Item = 1; Item <= kFiles; Item += 97) {
        SCOPED_TRACE(Item);
        const std::optional<std::vector<DataRun>> Expected =
            ReferenceRuns(Image.Bytes, File.Layout(), Item);
        ASSERT_TRUE(Expected.has_value());
        EXPECT_EQ(RunsAsRead(File, Item, Found[Item]), *Expected);
        EXPECT_EQ(Found[Item].Length(), uint64_t{kFiles - Item + 1} * kBlock);
    }
}

// Items in several pieces over one scattered chain: each item's pieces take
// the chain's blocks one after another, and every item takes the whole
// chain. Each is located, by the reach of each of its pieces; whether its
// pieces share a block is found as its runs are made.
TEST(Lookup, ItemsInPiecesOverOneChainAreEachLocated) {
    constexpr uint32_t kFiles = 4000;
    constexpr uint32_t kChain = 8000;
    constexpr uint32_t kBlock = 16;
    WriterOptions Options;
    Options.BlockSize = kBlock;
    Options.Fragment = 7;
    CacheImage Image = FilesAtRoot(kFiles, std::string(4 * kBlock, 'p'), Options);
    const std::vector<uint32_t> Chain = ScatterOneChain(Image, kChain);
    std::vector<uint32_t> InPieces;
    for (uint32_t Item = 1; Item <= kFiles; ++Item) {
        const std::vector<uint32_t>& Records = Image.RecordsOfItem[Item];
        if (Records.size() < 2) {
            continue;
        }
        InPieces.push_back(Item);
        const auto Pieces = static_cast<uint32_t>(Records.size());
        for (uint32_t Piece = 0; Piece < Pieces; ++Piece) {
            const uint32_t From = kChain * Piece / Pieces;
            const uint32_t To = kChain * (Piece + 1) / Pieces;
            SetPiece(Image, Records[Piece], From * kBlock, (To - From) * kBlock, Chain[From]);
        }
    }
    ASSERT_GT(InPieces.size(), kFiles / 8);
    GcfFile File;
    ASSERT_TRUE(OpenImage(File, Image));
    DataLocator Locator(File);
    std::map<uint32_t, ItemData> Found;
    Locator.LocateEveryItem(
        File.ItemsInFile(), [](uint32_t) { return true; },
        [&](uint32_t Item, const ItemData& Data) { Found[Item] = Data; });
    // The walk, then the reach of each block once: the chain leads on into
    // the rest of the table.
    EXPECT_LE(Locator.WordsRead(), uint64_t{kChain} + Image.Word(Image.WordTableHeader));
    const std::vector<DataRun> Runs = Locator.TakeRuns();
    for (size_t Index = 0; Index < InPieces.size(); Index += 101) {
        const uint32_t Item = InPieces[Index];
        SCOPED_TRACE(Item);
        const std::optional<std::vector<DataRun>> Expected =
            ReferenceRuns(Image.Bytes, File.Layout(), Item);
        ASSERT_TRUE(Expected.has_value());
        ASSERT_EQ(Found.count(Item), 1u);
        EXPECT_EQ(Found[Item].Length(), uint64_t{kChain} * kBlock);
        EXPECT_EQ(RunsAsRead(File, Item, Found[Item]), *Expected);
    }
}

} // namespace
} // namespace gcf::testing
