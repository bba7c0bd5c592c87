// The writer's layouts, checked by a decoder of this file's own that follows
// the records and the WordTable as a reader must: fragmented caches give every
// file back, the file written as it goes equals the in-memory image, and what
// the format cannot hold is refused.
#include "cache/checksum_table.h"
#include "cache/chunk_checksum.h"
#include "tests/support/scratch_folder.h"
#include "writer/cache_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace gcf::testing {
namespace {

using writer::CacheImage;
using writer::CacheWriter;
using writer::WriterOptions;

// Builds caches from small pseudo-random trees and compares what comes out with the bytes that
// went in. AddTree fills a writer and returns the expected data indexed by item number; Decode
// then recovers an item's data from the image's raw words, taking only the DataBlockHeader
// position from the writer's own bookkeeping. The layout tests check the record chains and block
// links as well as the data. The others compare Build with WriteFile, or expect both to throw and
// leave no output file. Scratch folders hold the sources and outputs.
constexpr uint64_t kBlockEntries = 76;
constexpr uint32_t kMarker = 0x200F0000u;

// Assembles a little-endian word from its highest byte down, so 78 56 34 12 gives 0x12345678. The
// at() call throws on a position past the end, so a wrong table position fails the test.
uint32_t WordAt(const std::vector<uint8_t>& Bytes, uint64_t Position) {
    uint32_t Value = 0;
    for (int I = 3; I >= 0; --I) {
        Value = Value << 8 | Bytes.at(static_cast<size_t>(Position) + static_cast<size_t>(I));
    }
    return Value;
}

// One item's data and its records in chain order, found from the first
// record in array order that names it; Error says where the walk broke.
struct Decoded {
    std::vector<uint8_t> Data;
    std::vector<uint32_t> Chain;
    // Empty after a walk that ended normally, and also when no record names the item; Data and
    // Chain are then empty too.
    std::string Error;
};

Decoded Decode(const CacheImage& Image, uint32_t Item) {
    const std::vector<uint8_t>& B = Image.Bytes;
    // The record count doubles as the end mark of the chains: a next or previous link equal to N
    // leads nowhere.
    const uint32_t N = WordAt(B, 36);
    const uint64_t BlockSize = WordAt(B, 32);
    // A record is seven words: word 1 is the run's offset in the file, 2 its length, 3 its first
    // block, 4 the next record, 5 the previous one and 6 the item.
    const auto Record = [&](uint32_t R, uint32_t W) {
        return WordAt(B, kBlockEntries + 28 * uint64_t{R} + 4 * uint64_t{W});
    };
    const uint64_t WordTable = kBlockEntries + 28 * uint64_t{N};
    const uint32_t WordCount = WordAt(B, WordTable);
    const uint64_t Block0 = WordAt(B, Image.DataBlockHeader + 12);
    Decoded Out;
    uint32_t R = 0;
    while (R < N && (Record(R, 0) == kMarker || Record(R, 6) != Item)) {
        ++R;
    }
    // The record found may sit in the middle of the chain, so the previous links are followed back
    // to its head. If they form a loop, R becomes N after N steps and the result stays empty.
    for (uint32_t Steps = 0; R < N && Record(R, 5) != N; ++Steps) {
        R = Steps < N ? Record(R, 5) : N;
    }
    for (; R < N; R = Record(R, 4)) {
        // Each record must start where the data so far ends: after a first record of 1024 bytes,
        // the next one's word 1 has to be 1024. The chain length check stops a loop of next links.
        if (Record(R, 0) == kMarker || Record(R, 6) != Item || Out.Chain.size() > N ||
            Record(R, 1) != Out.Data.size()) {
            Out.Error = "bad record " + std::to_string(R);
            return Out;
        }
        Out.Chain.push_back(R);
        uint64_t Left = Record(R, 2);
        // Left decides when a run ends, not the link of its last block, which is read but not
        // used. With 512-byte blocks, a run of 1100 bytes takes 512, 512 and 76.
        for (uint32_t Block = Record(R, 3); Left > 0;
             Block = WordAt(B, WordTable + 16 + 4 * uint64_t{Block})) {
            if (Block >= WordCount) {
                Out.Error = "block " + std::to_string(Block) + " past the WordTable";
                return Out;
            }
            const uint64_t Take = std::min(Left, BlockSize);
            const auto At = static_cast<std::ptrdiff_t>(Block0 + Block * BlockSize);
            Out.Data.insert(Out.Data.end(), B.begin() + At,
                            B.begin() + At + static_cast<std::ptrdiff_t>(Take));
            Left -= Take;
        }
    }
    return Out;
}

// A pseudo-random tree: folders, and files of 0 to 12 blocks (of at most
// 4096 bytes) and a bit.
std::vector<std::vector<uint8_t>> AddTree(CacheWriter& Writer, uint32_t Seed, uint32_t BlockSize) {
    // Grown to ItemCount after every addition, so the newest item is the last entry and its index
    // is its item number.
    std::vector<std::vector<uint8_t>> Data(1);
    std::vector<uint32_t> Folders{writer::kRootItem};
    uint32_t State = Seed * 2654435761u + 1;
    // The low bits of such a generator repeat after short periods, so the lowest eight are dropped
    // before the remainders are taken.
    const auto Next = [&State] { return (State = State * 1103515245u + 12345u) >> 8; };
    for (uint32_t I = 0; I < 120; ++I) {
        const uint32_t Parent = Folders[Next() % Folders.size()];
        if (Next() % 6 == 0) {
            Folders.push_back(Writer.AddFolder(Parent, "d" + std::to_string(I)));
            // A folder keeps an empty entry, so callers treat it like a file without data.
            Data.resize(Writer.ItemCount());
            continue;
        }
        // The cap keeps a tree with 2 MiB blocks small; without it one file could reach 24 MiB.
        std::vector<uint8_t> Bytes(Next() % (12 * std::min(BlockSize, 4096u) + 3));
        for (uint8_t& Byte : Bytes) {
            Byte = static_cast<uint8_t>(Next());
        }
        Writer.AddFile(Parent, "f" + std::to_string(I), Bytes);
        Data.resize(Writer.ItemCount());
        Data.back() = Bytes;
    }
    return Data;
}

TEST(CacheWriterTest, FragmentedCachesGiveEveryFileBack) {
    struct Case {
        uint32_t Version;
        uint32_t BlockSize;
        std::optional<uint64_t> Seed;
    };
    const std::vector<Case> Cases = {
        {6, 512, std::nullopt}, {5, 512, std::nullopt},   {6, 512, 1}, {5, 512, 1}, {6, 64, 2},
        {5, 4096, 3},           {6, 256, 0xFFFFFFFFFFull}};
    // These counts run over all the fragmented cases together, since the shares checked at the end
    // need more files than one tree has.
    size_t MultiBlock = 0;
    size_t Split = 0;
    size_t NotHeadFirst = 0;
    size_t Jumps = 0;
    for (const Case& C : Cases) {
        SCOPED_TRACE("version " + std::to_string(C.Version) + ", block size " +
                     std::to_string(C.BlockSize) + ", seed " +
                     (C.Seed ? std::to_string(*C.Seed) : "none"));
        WriterOptions Options;
        Options.Version = C.Version;
        Options.BlockSize = C.BlockSize;
        Options.LeadingMarkerRecords = 2;
        Options.Fragment = C.Seed;
        CacheWriter Writer(Options);
        // The tree's seed is cut to 32 bits, while Fragment gets the whole value, which in the
        // last case is wider.
        const auto Data = AddTree(Writer, static_cast<uint32_t>(C.Seed.value_or(9)), C.BlockSize);
        const CacheImage Image = Writer.Build();
        std::set<uint32_t> BlocksSeen;
        for (uint32_t I = 1; I < Data.size(); ++I) {
            if (Data[I].empty()) {
                EXPECT_TRUE(Image.RecordsOfItem[I].empty()) << I;
                continue;
            }
            const Decoded Got = Decode(Image, I);
            ASSERT_EQ(Got.Error, "") << "item " << I;
            EXPECT_EQ(Got.Data, Data[I]) << "item " << I;
            EXPECT_EQ(Got.Chain, Image.RecordsOfItem[I]) << "item " << I;
            EXPECT_EQ(Got.Chain.front(), Image.BlockEntryOfItem[I]) << "item " << I;
            // The item's entry in this table has to name the first block of the chain's head, even
            // where another of its records comes earlier in the array.
            const uint64_t First = Image.ItemWordTableHeader + 8 + 4 * uint64_t{I};
            EXPECT_EQ(Image.Word(First), Image.Word(Image.BlockEntry(Got.Chain.front()) + 12));
            if (!C.Seed) {
                EXPECT_EQ(Got.Chain.size(), 1u) << "item " << I;
                continue;
            }
            MultiBlock += Data[I].size() > C.BlockSize ? 1u : 0u;
            Split += Got.Chain.size() > 1 ? 1u : 0u;
            EXPECT_LE(Got.Chain.size(), 4u);
            uint32_t FirstInArray = Got.Chain.front();
            for (const uint32_t R : Got.Chain) {
                FirstInArray = std::min(FirstInArray, R);
                const uint32_t Length = Image.Word(Image.BlockEntry(R) + 8);
                // A record before the last must fill whole blocks, or the next one would have to
                // start inside a block.
                EXPECT_TRUE(R == Got.Chain.back() || Length % C.BlockSize == 0) << "item " << I;
                uint32_t Block = Image.Word(Image.BlockEntry(R) + 12);
                for (uint32_t K = 0; K * uint64_t{C.BlockSize} < Length; ++K) {
                    EXPECT_TRUE(BlocksSeen.insert(Block).second) << "block " << Block << " twice";
                    const uint32_t Next =
                        Image.Word(Image.WordTableHeader + 16 + 4 * uint64_t{Block});
                    // Only links between two blocks of the same run count, so the link of a run's
                    // last block is left out.
                    Jumps +=
                        (K + 1) * uint64_t{C.BlockSize} < Length && Next != Block + 1 ? 1u : 0u;
                    Block = Next;
                }
            }
            NotHeadFirst += FirstInArray != Got.Chain.front() ? 1u : 0u;
        }
    }
    // About a quarter of the files of two blocks or more are split; chains
    // often start later in the array than some of their records; blocks jump.
    EXPECT_GT(Split * 100, MultiBlock * 15) << Split << " of " << MultiBlock;
    // Whole-number form of a share between 15 and 35 percent: of 200 files over one block, 31 to
    // 69 may be split.
    EXPECT_LT(Split * 100, MultiBlock * 35) << Split << " of " << MultiBlock;
    EXPECT_GT(NotHeadFirst * 4, Split) << NotHeadFirst << " of " << Split;
    EXPECT_GT(Jumps, MultiBlock);
}

TEST(CacheWriterTest, TheSameSeedGivesTheSameCache) {
    const auto Build = [](std::optional<uint64_t> Seed) {
        WriterOptions Options;
        Options.BlockSize = 128;
        Options.Fragment = Seed;
        CacheWriter Writer(Options);
        // The tree's seed is fixed, so the images can differ only through the fragmenting seed.
        AddTree(Writer, 5, 128);
        return Writer.Build().Bytes;
    };
    EXPECT_EQ(Build(7), Build(7));
    EXPECT_NE(Build(7), Build(8));
    EXPECT_NE(Build(7), Build(std::nullopt));
}

std::vector<uint8_t> ReadBack(const std::string& Path) {
    std::vector<uint8_t> Bytes;
    EXPECT_TRUE(writer::ReadWholeFile(Path, Bytes)) << Path;
    return Bytes;
}

// Returns void because ASSERT_NE leaves the function with a plain return; it ends this helper, not
// the calling test.
void WriteBytes(const std::string& Path, const std::vector<uint8_t>& Bytes) {
    std::FILE* Stream = std::fopen(Path.c_str(), "wb");
    ASSERT_NE(Stream, nullptr) << Path;
    EXPECT_EQ(std::fwrite(Bytes.data(), 1, Bytes.size(), Stream), Bytes.size());
    EXPECT_EQ(std::fclose(Stream), 0);
}

// Files from sources on disk and files from bytes, streamed and built.
TEST(CacheWriterTest, TheFileWrittenAsItGoesEqualsTheImage) {
    struct Case {
        uint32_t Version;
        uint32_t BlockSize;
        std::optional<uint64_t> Seed;
    };
    const ScratchFolder Scratch("writer");
    for (const Case& C : std::vector<Case>{{6, 512, std::nullopt},
                                           {5, 512, std::nullopt},
                                           {6, 512, 4},
                                           {5, 64, 5},
                                           {6, 1u << 21, 6}}) {
        SCOPED_TRACE("version " + std::to_string(C.Version) + ", seed " +
                     (C.Seed ? std::to_string(*C.Seed) : "none"));
        WriterOptions Options;
        Options.Version = C.Version;
        Options.BlockSize = C.BlockSize;
        Options.Fragment = C.Seed;
        CacheWriter Writer(Options);
        const auto Data = AddTree(Writer, 3, C.BlockSize);
        // Sources past one copying chunk, and empty.
        std::vector<std::pair<uint32_t, std::vector<uint8_t>>> Sourced;
        // The 3 MiB source still needs two blocks when a block is 2 MiB.
        for (const size_t Size : {size_t{0}, size_t{3} << 20, size_t{700}}) {
            std::vector<uint8_t> Bytes(Size);
            for (size_t I = 0; I < Size; ++I) {
                // I * 7 alone repeats every 256 bytes, so equal blocks could be swapped unnoticed.
                // The second term shifts the pattern: byte 0 is 0, byte 4096 is 1.
                Bytes[I] = static_cast<uint8_t>(I * 7 + I / 4093);
            }
            const std::string Source = Scratch.Join("source" + std::to_string(Size));
            WriteBytes(Source, Bytes);
            Sourced.emplace_back(
                Writer.AddFileFrom(writer::kRootItem, "s" + std::to_string(Size), Source, Size),
                Bytes);
        }
        const CacheImage Image = Writer.Build();
        for (const auto& [Item, Bytes] : Sourced) {
            EXPECT_EQ(Decode(Image, Item).Data, Bytes) << "item " << Item;
        }
        // Each case writes over the last one's output, so leftover bytes of a longer file would
        // show in the comparison.
        const std::string Output = Scratch.Join("out.gcf");
        Writer.WriteFile(Output);
        EXPECT_EQ(ReadBack(Output), Image.Bytes);
    }
}

// The table as a reader decides it, from the SizedArea body's words.
ChecksumTable TableOf(const CacheImage& Image) {
    const uint64_t Body = Image.SizedAreaHeader + 8;
    const uint32_t Head[4] = {Image.Word(Body), Image.Word(Body + 4), Image.Word(Body + 8),
                              Image.Word(Body + 12)};
    return DecideChecksumTable(Body, Image.Word(Image.SizedAreaHeader + 4), Head);
}

// What the rules say of a file, its data as its records deliver it, and
// the chunks whose data does not match their checksum word.
struct CheckedFile {
    FileChecksums Checksums;
    std::vector<uint8_t> Data;
    std::vector<uint64_t> Mismatches;
};

CheckedFile Check(const CacheImage& Image, uint32_t Item) {
    CheckedFile Out;
    Out.Data = Decode(Image, Item).Data;
    const auto Read = [&Image](uint64_t Position, uint32_t& Word) {
        if (Position + 4 > Image.Bytes.size()) {
            return false;
        }
        Word = Image.Word(Position);
        return true;
    };
    Out.Checksums = LocateFileChecksums(TableOf(Image), Image.Word(Image.DirectoryEntry(Item) + 8),
                                        Out.Data.size(), Read);
    for (uint64_t Chunk = 0; Out.Checksums.Checked() && Chunk < ChunkCount(Out.Data.size());
         ++Chunk) {
        const uint32_t Computed =
            ChunkChecksum(&Out.Data[static_cast<size_t>(Chunk * kChecksumChunkSize)],
                          static_cast<size_t>(ChunkLength(Chunk, Out.Data.size())));
        if (Computed != Image.Word(Out.Checksums.ChecksumPosition(Chunk))) {
            Out.Mismatches.push_back(Chunk);
        }
    }
    return Out;
}

// Every file of trees in both versions, back to back and fragmented, with
// blocks that do and do not divide a chunk, passes the reader's rules and
// matches its checksums; folders have no map entry; without checksums the
// body is the placeholder, which is no table.
TEST(CacheWriterTest, EveryFileMatchesItsChecksumsByTheReadersRules) {
    struct Case {
        uint32_t Version;
        uint32_t BlockSize;
        std::optional<uint64_t> Seed;
    };
    const ScratchFolder Scratch("writer");
    for (const Case& C : std::vector<Case>{{6, 512, std::nullopt},
                                           {5, 512, std::nullopt},
                                           {6, 3000, 11},
                                           {5, 64, 12},
                                           {6, 1u << 16, 13}}) {
        SCOPED_TRACE("version " + std::to_string(C.Version) + ", block size " +
                     std::to_string(C.BlockSize));
        WriterOptions Options;
        Options.Version = C.Version;
        Options.BlockSize = C.BlockSize;
        Options.Fragment = C.Seed;
        CacheWriter Writer(Options);
        auto Data = AddTree(Writer, 21, C.BlockSize);
        std::vector<uint8_t> Big(5 * 32768 + 77);
        for (size_t I = 0; I < Big.size(); ++I) {
            Big[I] = static_cast<uint8_t>(I * 13 + I / 997);
        }
        Writer.AddFile(writer::kRootItem, "big", Big);
        Data.push_back(Big);
        const CacheImage Image = Writer.Build();
        const ChecksumTable Table = TableOf(Image);
        ASSERT_TRUE(Table.Usable()) << DescribeTableFault(Table);
        EXPECT_EQ(Table.MapEntryCount, Image.MapEntryCount);
        EXPECT_EQ(Table.ChecksumCount, Image.ChecksumCount);
        uint64_t Chunks = 0;
        uint32_t Files = 0;
        for (uint32_t I = 1; I < Data.size(); ++I) {
            const uint32_t Word2 = Image.Word(Image.DirectoryEntry(I) + 8);
            if (Image.Word(Image.DirectoryEntry(I) + 12) == 0) {
                EXPECT_EQ(Word2, checksum_table::kNoMapEntry) << "folder " << I;
                continue;
            }
            EXPECT_EQ(Word2, Files++) << "item " << I;
            const CheckedFile File = Check(Image, I);
            EXPECT_EQ(File.Data, Data[I]) << "item " << I;
            EXPECT_EQ(File.Checksums.State,
                      Data[I].empty() ? FileChecksumState::EmptyData : FileChecksumState::Checked)
                << "item " << I << ": " << DescribeFileChecksums(File.Checksums);
            EXPECT_EQ(File.Mismatches, std::vector<uint64_t>{}) << "item " << I;
            Chunks += ChunkCount(Data[I].size());
        }
        EXPECT_EQ(Files, Table.MapEntryCount);
        EXPECT_EQ(Chunks, Table.ChecksumCount);
        // The signature after the checksums, zeroed, ends the body.
        EXPECT_EQ(Image.Word(Image.SizedAreaHeader + 4), 16 + 8 * Files + 4 * Chunks + 128);
        const std::string Output = Scratch.Join("out.gcf");
        Writer.WriteFile(Output);
        EXPECT_EQ(ReadBack(Output), Image.Bytes);

        Options.Checksums = false;
        CacheWriter PlainWriter(Options);
        AddTree(PlainWriter, 21, C.BlockSize);
        PlainWriter.AddFile(writer::kRootItem, "big", Big);
        const CacheImage Plain = PlainWriter.Build();
        EXPECT_EQ(TableOf(Plain).Fault, TableFault::Signature);
        EXPECT_EQ(Plain.ChecksumTable, 0u);
        EXPECT_EQ(Plain.Bytes.size() + 16 + 8 * Files + 4 * Chunks + 128,
                  Image.Bytes.size() + 16 + 8 * 2);
        // The FileHeader's words as the layout made them, with and without.
        for (const CacheImage* Cache : {&Image, &Plain}) {
            EXPECT_EQ(Cache->Word(28), Cache->Bytes.size());
            EXPECT_EQ(Cache->Word(32), C.BlockSize);
            EXPECT_EQ(Cache->Word(36), Cache->Word(Cache->BlockEntryHeader));
        }
        for (uint32_t I = 1; I < Data.size(); ++I) {
            EXPECT_EQ(Decode(Plain, I).Data, Data[I]) << "item " << I;
        }
    }
}

// One kind of damage to item 1.
writer::ChecksumDamage Flip(uint64_t Offset) {
    writer::ChecksumDamage Damage;
    Damage.FlippedBytes = {{1, Offset}};
    return Damage;
}
writer::ChecksumDamage ChangeChecksum(uint32_t Chunk, uint32_t Word) {
    writer::ChecksumDamage Damage;
    Damage.ChecksumWords = {{1, Chunk, Word}};
    return Damage;
}
writer::ChecksumDamage ChangeEntry(std::optional<uint32_t> Count, std::optional<uint32_t> First) {
    writer::ChecksumDamage Damage;
    Damage.MapEntries = {{1, Count, First}};
    return Damage;
}
writer::ChecksumDamage ChangeIndex(uint32_t MapEntry) {
    writer::ChecksumDamage Damage;
    Damage.MapIndexes = {{1, MapEntry}};
    return Damage;
}
writer::ChecksumDamage Cut(uint64_t Length) {
    writer::ChecksumDamage Damage;
    Damage.ShortFiles = {{1, Length}};
    return Damage;
}

// Each kind of damage does what it says and no more, in the image and in
// the file written as it goes alike.
TEST(CacheWriterTest, DamageToTheTableOrTheDataIsWhereTheTestAskedForIt) {
    // Item 1: a file of 70,000 bytes, three chunks; item 2: one of 100.
    const auto Write = [](const writer::ChecksumDamage& Damage, std::optional<uint64_t> Seed) {
        WriterOptions Options;
        Options.BlockSize = 4096;
        Options.Fragment = Seed;
        Options.Damage = Damage;
        CacheWriter Writer(Options);
        std::vector<uint8_t> Long(70000);
        for (size_t I = 0; I < Long.size(); ++I) {
            Long[I] = static_cast<uint8_t>(I * 31 + 7 + I / 251);
        }
        Writer.AddFile(writer::kRootItem, "long", Long);
        Writer.AddFile(writer::kRootItem, "short", std::vector<uint8_t>(100, 0x42));
        return Writer;
    };
    using D = writer::ChecksumDamage;
    using S = FileChecksumState;
    struct Case {
        const char* Name;
        D Damage;
        S State;                          // of item 1
        std::vector<uint64_t> Mismatches; // of item 1
        uint64_t Delivered;               // of item 1
    };
    const std::vector<Case> Cases = {
        {"nothing", D{}, S::Checked, {}, 70000},
        {"a byte of the first chunk", Flip(0), S::Checked, {0}, 70000},
        {"a byte of the middle chunk", Flip(40000), S::Checked, {1}, 70000},
        {"the last byte", Flip(69999), S::Checked, {2}, 70000},
        {"a byte of the slack", Flip(70001), S::Checked, {}, 70000},
        {"a checksum word", ChangeChecksum(2, 0x12345678), S::Checked, {2}, 70000},
        {"the map entry's count", ChangeEntry(2, std::nullopt), S::CountNotLength, {}, 70000},
        {"the map entry's range", ChangeEntry(std::nullopt, 2), S::RangePastTable, {}, 70000},
        {"a map index past the map", ChangeIndex(2), S::MapEntryPastMap, {}, 70000},
        {"data cut to two chunks", Cut(65536), S::CountNotLength, {}, 65536},
        {"data cut inside the last chunk", Cut(69000), S::Checked, {2}, 69000},
    };
    const ScratchFolder Scratch("writer");
    for (const std::optional<uint64_t> Seed :
         {std::optional<uint64_t>{}, std::optional<uint64_t>{3}}) {
        const CacheImage Sound = Write(D{}, Seed).Build();
        for (const Case& C : Cases) {
            SCOPED_TRACE(std::string(C.Name) + (Seed ? ", fragmented" : ""));
            const CacheWriter Writer = Write(C.Damage, Seed);
            const CacheImage Image = Writer.Build();
            const CheckedFile Long = Check(Image, 1);
            EXPECT_EQ(Long.Checksums.State, C.State) << DescribeFileChecksums(Long.Checksums);
            EXPECT_EQ(Long.Mismatches, C.Mismatches);
            EXPECT_EQ(Long.Data.size(), C.Delivered);
            // The size listed stays that of the whole data.
            EXPECT_EQ(Image.Word(Image.DirectoryEntry(1) + 4), 70000u);
            const CheckedFile Short = Check(Image, 2);
            EXPECT_EQ(Short.Checksums.State, S::Checked);
            EXPECT_EQ(Short.Mismatches, std::vector<uint64_t>{});
            size_t Differ = 0;
            for (size_t At = 0; At < Image.Bytes.size(); ++At) {
                Differ += Image.Bytes[At] != Sound.Bytes.at(At) ? 1u : 0u;
            }
            EXPECT_EQ(Image.Bytes.size(), Sound.Bytes.size());
            if (C.Delivered == 70000) {
                // One byte or one word, and the FileHeader's sum of all bytes.
                EXPECT_LE(Differ, C.Damage.FlippedBytes.empty() ? 8u : 5u);
                EXPECT_EQ(Differ == 0, std::string(C.Name) == "nothing");
            }
            const std::string Output = Scratch.Join("damaged.gcf");
            Writer.WriteFile(Output);
            EXPECT_EQ(ReadBack(Output), Image.Bytes);
        }
    }
}

// A source of another size than the one it was added with.
TEST(CacheWriterTest, ASourceThatChangedSizeIsAnError) {
    const ScratchFolder Scratch("writer");
    const std::string Source = Scratch.Join("source");
    WriteBytes(Source, std::vector<uint8_t>(5000, 0x42));
    // With 512-byte blocks, 4999 and 5001 bytes need ten blocks just as the real 5000 do, so the
    // block count alone cannot reveal the change.
    for (const uint64_t Listed : {uint64_t{4999}, uint64_t{5001}, uint64_t{100}, uint64_t{9000}}) {
        for (const bool Fragmented : {false, true}) {
            WriterOptions Options;
            Options.BlockSize = 512;
            Options.Fragment = Fragmented ? std::optional<uint64_t>(1) : std::nullopt;
            CacheWriter Writer(Options);
            Writer.AddFileFrom(writer::kRootItem, "x", Source, Listed);
            const std::string Output = Scratch.Join("out.gcf");
            EXPECT_THROW(Writer.WriteFile(Output), std::runtime_error) << Listed;
            EXPECT_FALSE(std::filesystem::exists(Output)) << Listed;
            EXPECT_THROW((void)Writer.Build(), std::runtime_error) << Listed;
        }
    }
}

// What no cache can express is refused before any data is read or any
// memory of its size is taken.
TEST(CacheWriterTest, WhatTheFormatCannotHoldIsRefused) {
    struct Case {
        const char* What;
        uint32_t BlockSize;
        uint32_t DataAreaGap;
        std::vector<uint64_t> Sizes;
    };
    // The first case needs only 524288 blocks, but its length does not fit a 32-bit word. The
    // second reaches 2^32 blocks of one byte through two files that each fit. In the third, the
    // gap leaves 16 bytes below 4 GiB, fewer than the 76 before the records.
    const std::vector<Case> Cases = {
        {"a file of 4 GiB", 0x2000, 0, {uint64_t{1} << 32}},
        {"2^32 blocks", 1, 0, {0xFFFFFFFFu, 1}},
        {"block 0 past 4 GiB", 0x2000, 0xFFFFFFF0u, {10}},
    };
    const ScratchFolder Scratch("writer");
    for (const Case& C : Cases) {
        WriterOptions Options;
        Options.BlockSize = C.BlockSize;
        Options.DataAreaGap = C.DataAreaGap;
        Options.SpareBlocks = 0;
        CacheWriter Writer(Options);
        for (const uint64_t Size : C.Sizes) {
            // The source does not exist, so an attempt to open it first would not give the
            // std::length_error expected below.
            Writer.AddFileFrom(writer::kRootItem, "x", Scratch.Join("missing"), Size);
        }
        EXPECT_THROW((void)Writer.Build(), std::length_error) << C.What;
        EXPECT_THROW(Writer.WriteFile(Scratch.Join("out.gcf")), std::length_error) << C.What;
        EXPECT_FALSE(std::filesystem::exists(Scratch.Join("out.gcf"))) << C.What;
    }
}

// What a folder holds, one line per entry: its kind and, for a regular
// file, its bytes and mode; for a device, its number.
std::map<std::string, std::string> Snapshot(const std::string& Folder) {
    std::map<std::string, std::string> Found;
    for (const auto& Entry : std::filesystem::directory_iterator(Folder)) {
        struct stat Status {};
        EXPECT_EQ(lstat(Entry.path().c_str(), &Status), 0) << Entry.path();
        std::string& What = Found[Entry.path().filename().string()];
        if (S_ISREG(Status.st_mode)) {
            const std::vector<uint8_t> Bytes = ReadBack(Entry.path().string());
            What = "file " + std::to_string(Status.st_mode & 07777) + " " +
                   std::string(Bytes.begin(), Bytes.end());
        } else if (S_ISCHR(Status.st_mode)) {
            What = "device " + std::to_string(Status.st_rdev);
        } else if (S_ISFIFO(Status.st_mode)) {
            What = "fifo";
        } else if (S_ISDIR(Status.st_mode)) {
            What = "folder";
        } else {
            What = "other";
        }
    }
    return Found;
}

// A writer of one file read from Source, listed at Size bytes.
CacheWriter SourcedWriter(const std::string& Source, uint64_t Size) {
    CacheWriter Writer;
    Writer.AddFileFrom(writer::kRootItem, "x", Source, Size);
    return Writer;
}

// A write that fails, or is refused, leaves the output and its folder as
// they were: an older cache stays, a device, FIFO or folder is not touched,
// and no new file is left behind.
TEST(CacheWriterTest, AFailedWriteLeavesTheOutputAsItWas) {
    struct Case {
        const char* What;
        // Makes the output in Scratch; false where this system cannot.
        std::function<bool(const std::string& Output)> Make;
        bool OutputIsSource;
        std::string Reason;
    };
    const std::vector<Case> Cases = {
        {"an older cache, and a source that changed size",
         [](const std::string& Output) {
             WriteBytes(Output, writer::Bytes("an older cache"));
             return true;
         },
         false, "changed size while being written"},
        {"a folder",
         [](const std::string& Output) { return std::filesystem::create_directory(Output); }, false,
         "a folder, not a regular file"},
        {"a FIFO with a reader", // which a write in place would not wait for
         [](const std::string& Output) { return mkfifo(Output.c_str(), 0644) == 0; }, false,
         "a FIFO, not a regular file"},
        {"a device node like /dev/full", // made only where this process may
         [](const std::string& Output) {
             return mknod(Output.c_str(), S_IFCHR | 0644, makedev(1, 7)) == 0;
         },
         false, "a device, not a regular file"},
        {"one of its sources",
         [](const std::string& Output) {
             WriteBytes(Output, std::vector<uint8_t>(50, 0x42));
             return true;
         },
         true, "which goes into the cache"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        const ScratchFolder Scratch("writer");
        const std::string Output = Scratch.Join("out.gcf");
        if (!C.Make(Output)) {
            std::fprintf(stderr, "not checked here: %s\n", C.What);
            continue;
        }
        const int Reader = open(Output.c_str(), O_RDONLY | O_NONBLOCK); // only a FIFO's matters
        const std::string Source = C.OutputIsSource ? Output : Scratch.Join("source");
        if (!C.OutputIsSource) {
            WriteBytes(Source, std::vector<uint8_t>(50, 0x42));
        }
        const auto Before = Snapshot(Scratch.Path());
        const uint64_t Listed = C.OutputIsSource ? 50 : 49;
        try {
            SourcedWriter(Source, Listed).WriteFile(Output);
            ADD_FAILURE() << "written";
        } catch (const std::runtime_error& Error) {
            EXPECT_NE(std::string(Error.what()).find(C.Reason), std::string::npos) << Error.what();
        }
        if (Reader >= 0) {
            (void)close(Reader);
        }
        EXPECT_EQ(Snapshot(Scratch.Path()), Before);
    }
}

// A finished cache replaces the older one and takes its mode; a new one
// gets the mode that the umask leaves; through a symbolic link, the file
// that the link leads to is replaced and the link stays.
TEST(CacheWriterTest, AFinishedCacheReplacesTheOutput) {
    const ScratchFolder Scratch("writer");
    CacheWriter Writer;
    Writer.AddFile(writer::kRootItem, "x", std::string("data"));
    const std::vector<uint8_t> Expected = Writer.Build().Bytes;
    const std::string Fresh = Scratch.Join("fresh.gcf");
    Writer.WriteFile(Fresh);
    const mode_t Mask = umask(022);
    (void)umask(Mask);
    const std::string Older = Scratch.Join("older.gcf");
    WriteBytes(Older, writer::Bytes("an older cache"));
    ASSERT_EQ(chmod(Older.c_str(), 0604), 0);
    Writer.WriteFile(Older);
    const std::string Linked = Scratch.Join("linked.gcf");
    std::filesystem::create_symlink("older.gcf", Linked);
    Writer.WriteFile(Linked);
    const auto After = Snapshot(Scratch.Path());
    const std::string Bytes(Expected.begin(), Expected.end());
    EXPECT_EQ(After, (std::map<std::string, std::string>{
                         {"fresh.gcf", "file " + std::to_string(0666 & ~Mask) + " " + Bytes},
                         {"older.gcf", "file " + std::to_string(0604) + " " + Bytes},
                         {"linked.gcf", "other"}}));
    EXPECT_EQ(std::filesystem::read_symlink(Linked), "older.gcf");
}

// Opens the FIFO Path for writing once the child Writer has opened it to
// read; -1 when the child ends or nothing opens it within ten seconds.
int OpenWhenRead(const std::string& Path, pid_t Writer) {
    for (int Tries = 0; Tries < 1000; ++Tries) {
        const int Feed = open(Path.c_str(), O_WRONLY | O_NONBLOCK);
        if (Feed >= 0 || errno != ENXIO || waitpid(Writer, nullptr, WNOHANG) != 0) {
            return Feed;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

// SIGINT or SIGTERM in the middle of a write removes the new file and ends
// the process by the signal; the older cache stays.
TEST(CacheWriterTest, AnInterruptedWriteLeavesTheOlderCache) {
    for (const int Signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(Signal);
        const ScratchFolder Scratch("writer");
        const std::string Output = Scratch.Join("out.gcf");
        WriteBytes(Output, writer::Bytes("an older cache"));
        const std::string Feed = Scratch.Join("feed");
        ASSERT_EQ(mkfifo(Feed.c_str(), 0600), 0);
        const auto Before = Snapshot(Scratch.Path());
        const pid_t Child = fork();
        ASSERT_GE(Child, 0);
        if (Child == 0) {
            // A shell may start tests with SIGINT ignored; the writer keeps
            // an ignored signal ignored.
            (void)std::signal(Signal, SIG_DFL);
            try {
                SourcedWriter(Feed, 1 << 20).WriteFile(Output);
            } catch (...) {
                _exit(2);
            }
            _exit(0);
        }
        const int Writing = OpenWhenRead(Feed, Child);
        EXPECT_GE(Writing, 0);
        // The child reads its source only once its new file is there.
        const std::vector<char> Some(1000, 'x');
        EXPECT_EQ(write(Writing, Some.data(), Some.size()), 1000);
        EXPECT_EQ(Snapshot(Scratch.Path()).size(), Before.size() + 1);
        (void)kill(Child, Signal);
        int Status = 0;
        ASSERT_EQ(waitpid(Child, &Status, 0), Child);
        EXPECT_TRUE(WIFSIGNALED(Status) && WTERMSIG(Status) == Signal) << Status;
        (void)close(Writing);
        EXPECT_EQ(Snapshot(Scratch.Path()), Before);
    }
}

} // namespace
} // namespace gcf::testing
