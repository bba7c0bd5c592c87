// Caches updated in place keep an item's data in pieces and blocks that need
// not follow each other. Through the exports: every item of fragmented
// caches comes back whole, and a chain broken in any one way makes that
// item "bad data" for extraction and test alike, with no file made and the
// other items whole.
#include "plugin/host_conventions.h"
#include "plugin/host_interface.h"
#include "tests/unit/opened_archive.h"
#include "tests/unit/unit_support.h"
#include "writer/cache_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace gcf::testing {
namespace {

constexpr uint64_t kBlockCountAt = 36; // FileHeader word 9
constexpr uint32_t kBlockSize = 64;

// What the host makes of each file: the extract and test results, and the
// bytes extracted where the extraction succeeded.
struct Outcome {
    int Extracted = -1;
    int Tested = -1;
    std::vector<uint8_t> Bytes;
};

// Opens the cache twice, one archive for extraction and one for test, and
// walks both; each file goes to a destination that exists beforehand, so a
// refused item can be seen to leave it alone.
std::map<std::string, Outcome> ExtractAll(const std::string& Cache, ScratchFolder& Scratch) {
    std::map<std::string, Outcome> Found;
    Archive Extracting(Cache);
    Archive Testing(Cache);
    EXPECT_NE(Extracting.Handle, nullptr);
    EXPECT_NE(Testing.Handle, nullptr);
    if (Extracting.Handle == nullptr || Testing.Handle == nullptr) {
        return Found;
    }
    tHeaderData Header{};
    tHeaderData Tested{};
    // A host clears the record before each call: the plugin adds its bits.
    for (int Index = 0; ReadHeader(Extracting.Handle, &Header) == 0;
         ++Index, Header = tHeaderData{}) {
        EXPECT_EQ(ReadHeader(Testing.Handle, &Tested), 0);
        Outcome& Item = Found[Header.FileName];
        if (Header.FileAttr == kDirectoryAttributes) {
            continue;
        }
        const std::string Destination = Scratch.Join("out" + std::to_string(Index));
        std::FILE* Before = std::fopen(Destination.c_str(), "wb");
        EXPECT_NE(Before, nullptr);
        if (Before != nullptr) {
            std::fputs("before", Before);
            std::fclose(Before);
        }
        std::string DestName = Destination;
        Item.Extracted = ProcessFile(Extracting.Handle, PK_EXTRACT, nullptr, DestName.data());
        Item.Tested = ProcessFile(Testing.Handle, PK_TEST, nullptr, nullptr);
        Item.Bytes = ReadWholeFile(Destination);
    }
    return Found;
}

std::vector<uint8_t> Pattern(size_t Length, uint32_t Seed) {
    std::vector<uint8_t> Data(Length);
    for (size_t I = 0; I < Length; ++I) {
        Data[I] = static_cast<uint8_t>(I * 131 + I / 61 + Seed * 17);
    }
    return Data;
}

// Files of several blocks each, fragmented with the first seed from Seed on
// that splits "A" into three pieces or more.
struct SplitCache {
    CacheImage Image;
    std::map<std::string, std::vector<uint8_t>> Files;
    uint32_t A = 0;
};

SplitCache FragmentedWithSplitA() {
    for (uint64_t Seed = 1;; ++Seed) {
        WriterOptions Options;
        Options.BlockSize = kBlockSize;
        Options.Fragment = Seed;
        CacheWriter Writer(Options);
        SplitCache Made;
        for (const char* Name : {"A", "B", "C", "D", "E", "F", "G", "H"}) {
            const uint32_t Index = static_cast<uint32_t>(Made.Files.size());
            Made.Files[Name] = Pattern(kBlockSize * (12 + Index) + 13, Index);
            const uint32_t Item = Writer.AddFile(kRootItem, Name, Made.Files[Name]);
            if (std::string(Name) == "A") {
                Made.A = Item;
            }
        }
        Made.Image = Writer.Build();
        if (Made.Image.RecordsOfItem[Made.A].size() >= 3) {
            return Made;
        }
    }
}

// Word Word of record Record.
uint64_t RecordWord(const CacheImage& Image, uint32_t Record, uint32_t Word) {
    return Image.BlockEntry(Record) + 4 * uint64_t{Word};
}

// A's first piece of three blocks or more: twelve blocks and more in at most
// four pieces always have one.
uint32_t LongPiece(const CacheImage& Image, const std::vector<uint32_t>& Chain) {
    for (uint32_t Record : Chain) {
        if (Image.Word(RecordWord(Image, Record, 2)) > 2 * kBlockSize) {
            return Record;
        }
    }
    ADD_FAILURE() << "no piece of three blocks";
    return Chain[0];
}

// Where block Block's successor is kept.
uint64_t NextBlockWord(const CacheImage& Image, uint32_t Block) {
    return Image.WordTableHeader + 16 + 4 * uint64_t{Block};
}

// Raises the block count far past the records in the file, so that a link
// below it can name a record outside the file; every link that ended a
// chain ends it again.
void RaiseBlockCount(CacheImage& Image, uint32_t Count) {
    const uint32_t Old = Image.Word(kBlockCountAt);
    for (uint32_t Record = 0; Record < Old; ++Record) {
        for (uint32_t Word : {4u, 5u}) {
            if (Image.Word(RecordWord(Image, Record, Word)) >= Old) {
                Image.SetWord(RecordWord(Image, Record, Word), Count);
            }
        }
    }
    Image.SetWord(kBlockCountAt, Count);
}

TEST(FragmentedCaches, EachBreakOfAChainMakesOnlyThatItemBad) {
    using Break = std::function<void(CacheImage&, const std::vector<uint32_t>&)>;
    const auto Blocks = [](const CacheImage& Image, uint32_t Record) {
        return Image.Word(RecordWord(Image, Record, 3));
    };
    const std::vector<std::pair<const char*, Break>> Cases = {
        {"a further record outside the file",
         [](CacheImage& Image, const std::vector<uint32_t>& Chain) {
             RaiseBlockCount(Image, 0xFFFFFF00u);
             const auto Past =
                 static_cast<uint32_t>((Image.Bytes.size() - Image.BlockEntries) / 28 + 1);
             Image.SetWord(RecordWord(Image, Chain[0], 4), Past);
         }},
        {"a further record with the unused-block marker",
         [](CacheImage& Image, const std::vector<uint32_t>& Chain) {
             Image.SetWord(RecordWord(Image, Chain[1], 0), kUnusedBlockMarkerWord);
         }},
        {"a further record of another item",
         [](CacheImage& Image, const std::vector<uint32_t>& Chain) {
             Image.SetWord(RecordWord(Image, Chain[2], 6), 0);
         }},
        {"a further record twice",
         [](CacheImage& Image, const std::vector<uint32_t>& Chain) {
             Image.SetWord(RecordWord(Image, Chain[2], 4), Chain[1]);
         }},
        {"the head again, its offset as if it belonged there",
         [](CacheImage& Image, const std::vector<uint32_t>& Chain) {
             const uint32_t Last = Chain.back();
             Image.SetWord(RecordWord(Image, Last, 4), Chain[0]);
             Image.SetWord(RecordWord(Image, Chain[0], 1),
                           Image.Word(RecordWord(Image, Last, 1)) +
                               Image.Word(RecordWord(Image, Last, 2)));
         }},
        {"a piece's offset one byte off",
         [](CacheImage& Image, const std::vector<uint32_t>& Chain) {
             Image.SetWord(RecordWord(Image, Chain[1], 1),
                           Image.Word(RecordWord(Image, Chain[1], 1)) + 1);
         }},
        {"a further piece of length 0",
         [](CacheImage& Image, const std::vector<uint32_t>& Chain) {
             Image.SetWord(RecordWord(Image, Chain[2], 2), 0);
         }},
        {"a head of length 0",
         [](CacheImage& Image, const std::vector<uint32_t>& Chain) {
             Image.SetWord(RecordWord(Image, Chain[0], 2), 0);
         }},
        {"a block followed by one outside the file",
         [&Blocks](CacheImage& Image, const std::vector<uint32_t>& Chain) {
             const uint32_t First = Blocks(Image, LongPiece(Image, Chain));
             Image.SetWord(NextBlockWord(Image, First), 0x00FFFFFFu);
         }},
        {"a block past the WordTable with more to follow",
         [&Blocks](CacheImage& Image, const std::vector<uint32_t>& Chain) {
             // Bytes after the data area make the block past the table lie
             // inside the file, so only its place in the table is wrong.
             const uint32_t Words = Image.Word(Image.WordTableHeader);
             Image.Bytes.resize(Image.Bytes.size() + 4 * kBlockSize, 0x77);
             const uint32_t First = Blocks(Image, LongPiece(Image, Chain));
             Image.SetWord(NextBlockWord(Image, First), Words);
         }},
        {"a block twice in one piece",
         [&Blocks](CacheImage& Image, const std::vector<uint32_t>& Chain) {
             const uint32_t First = Blocks(Image, LongPiece(Image, Chain));
             const uint32_t Second = Image.Word(NextBlockWord(Image, First));
             Image.SetWord(NextBlockWord(Image, Second), First);
         }},
        {"a block in two pieces",
         [&Blocks](CacheImage& Image, const std::vector<uint32_t>& Chain) {
             Image.SetWord(RecordWord(Image, Chain[2], 3), Blocks(Image, Chain[1]));
         }},
    };
    const SplitCache Made = FragmentedWithSplitA();
    const std::string APath(1, 'A');
    for (const auto& [Name, Apply] : Cases) {
        SCOPED_TRACE(Name);
        CacheImage Image = Made.Image;
        Apply(Image, Image.RecordsOfItem[Made.A]);
        ScratchFolder Scratch;
        const std::string Cache = Scratch.Join("broken.gcf");
        ASSERT_TRUE(Image.WriteTo(Cache));
        const std::map<std::string, Outcome> Found = ExtractAll(Cache, Scratch);
        ASSERT_EQ(Found.size(), Made.Files.size());
        for (const auto& [Path, Data] : Made.Files) {
            SCOPED_TRACE(Path);
            const Outcome& Item = Found.at(Path);
            if (Path == APath) {
                EXPECT_EQ(Item.Extracted, E_BAD_DATA);
                EXPECT_EQ(Item.Tested, E_BAD_DATA);
                EXPECT_EQ(std::string(Item.Bytes.begin(), Item.Bytes.end()), "before");
            } else {
                EXPECT_EQ(Item.Extracted, 0);
                EXPECT_EQ(Item.Tested, 0);
                EXPECT_TRUE(Item.Bytes == Data);
            }
        }
    }
}

// The sound cache itself gives every file back: the breaks above are what
// make A bad, not the way it was split.
TEST(FragmentedCaches, TheUnbrokenSplitCacheGivesEveryFileBack) {
    const SplitCache Made = FragmentedWithSplitA();
    ScratchFolder Scratch;
    const std::string Cache = Scratch.Join("split.gcf");
    ASSERT_TRUE(Made.Image.WriteTo(Cache));
    const std::map<std::string, Outcome> Found = ExtractAll(Cache, Scratch);
    ASSERT_EQ(Found.size(), Made.Files.size());
    for (const auto& [Path, Data] : Made.Files) {
        EXPECT_EQ(Found.at(Path).Extracted, 0) << Path;
        EXPECT_EQ(Found.at(Path).Tested, 0) << Path;
        EXPECT_TRUE(Found.at(Path).Bytes == Data) << Path;
    }
}

// Random trees, fragmented with random seeds, in both versions and with
// small and ordinary blocks: every file whole, every test passed.
TEST(FragmentedCaches, EveryItemOfRandomFragmentedTreesComesBackWhole) {
    std::mt19937 Random(0xF4A6);
    size_t Spread = 0;
    for (int Round = 0; Round < 24; ++Round) {
        SCOPED_TRACE(Round);
        WriterOptions Options;
        Options.Version = Round % 2 == 0 ? 6U : 5U;
        Options.BlockSize = Round % 3 == 0 ? 0x2000U : 16U << (Random() % 4);
        Options.Fragment = Random();
        CacheWriter Writer(Options);
        std::vector<uint32_t> Folders{kRootItem};
        std::map<std::string, std::vector<uint8_t>> Files;
        std::map<uint32_t, std::string> PathOf{{kRootItem, ""}};
        for (int Entry = 0; Entry < 40; ++Entry) {
            const uint32_t Parent = Folders[Random() % Folders.size()];
            const std::string Path = (PathOf[Parent].empty() ? "" : PathOf[Parent] + "\\") + "n" +
                                     std::to_string(Entry) + (Entry % 5 == 0 ? "é" : "");
            const std::string Name = Path.substr(Path.rfind('\\') + 1);
            if (Random() % 5 == 0) {
                const uint32_t Folder = Writer.AddFolder(Parent, Name);
                Folders.push_back(Folder);
                PathOf[Folder] = Path;
            } else {
                const size_t Length = Random() % 3 == 0 ? Random() % 40 : Random() % 3000;
                Files[Path] = Pattern(Length, static_cast<uint32_t>(Entry));
                Writer.AddFile(Parent, Name, Files[Path]);
            }
        }
        const CacheImage Image = Writer.Build();
        for (const std::vector<uint32_t>& Records : Image.RecordsOfItem) {
            Spread += Records.size() > 1 ? 1U : 0U;
        }
        ScratchFolder Scratch;
        const std::string Cache = Scratch.Join("tree.gcf");
        ASSERT_TRUE(Image.WriteTo(Cache));
        const std::map<std::string, Outcome> Found = ExtractAll(Cache, Scratch);
        for (const auto& [Path, Data] : Files) {
            std::string HostPath = Path;
            for (char& Character : HostPath) {
                Character = Character == '\\' ? kHostSeparator : Character;
            }
            SCOPED_TRACE(HostPath);
            ASSERT_EQ(Found.count(HostPath), 1u);
            EXPECT_EQ(Found.at(HostPath).Extracted, 0);
            EXPECT_EQ(Found.at(HostPath).Tested, 0);
            EXPECT_TRUE(Found.at(HostPath).Bytes == Data);
        }
    }
    EXPECT_GT(Spread, 20u); // items split into several records came up
}

} // namespace
} // namespace gcf::testing
