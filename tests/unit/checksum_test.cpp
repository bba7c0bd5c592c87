// The chunk checksum against answers computed outside this code (Python's
// zlib.adler32(b, 0) ^ zlib.crc32(b)), the decision whether a SizedArea body
// is a checksum table that can be used, and the rule of a file's map entry.
#include "cache/checksum_table.h"
#include "cache/chunk_checksum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace gcf::testing {
namespace {

using Bytes = std::vector<uint8_t>;

// Byte is a plain function pointer, so a lambda passed here must capture nothing, or it won't
// convert. It gets the index within the whole data, not within a chunk.
Bytes Pattern(size_t Size, uint8_t (*Byte)(size_t)) {
    Bytes Data(Size);
    for (size_t Index = 0; Index < Size; ++Index) {
        Data[Index] = Byte(Index);
    }
    return Data;
}

struct KnownAnswer {
    const char* Name;
    Bytes Data;
    uint32_t Checksum;
};

// The answers start Adler-32 from 0, not from zlib's usual 1, which is why no bytes give 0. For
// 'a' both Adler sums are 0x61, so 0x00610061 ^ the CRC 0xe8b7be43 = 0xe8d6be22.
TEST(ChunkChecksum, MatchesAnswersComputedByZlib) {
    const std::vector<KnownAnswer> Cases = {
        {"no bytes", {}, 0x00000000},
        {"one byte 'a'", {'a'}, 0xe8d6be22},
        {"the digits 1 to 9", {'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0xc2e138fb},
        {"a full chunk of (31 i + 7) mod 256",
         Pattern(32768, [](size_t I) { return static_cast<uint8_t>(I * 31 + 7); }), 0xe444ab69},
        {"a full chunk of 0xff, where Adler-32's sums wrap most",
         Pattern(32768, [](size_t) { return uint8_t{0xff}; }), 0xe4f06dcc},
        {"a short last chunk of 1,000 bytes of (i mod 256) ^ 0x5a",
         Pattern(1000, [](size_t I) { return static_cast<uint8_t>((I & 0xff) ^ 0x5a); }),
         0xf8af9356},
    };
    for (const KnownAnswer& Case : Cases) {
        EXPECT_EQ(ChunkChecksum(Case.Data.data(), Case.Data.size()), Case.Checksum) << Case.Name;
    }
}

// 70,000 bytes of (31 i + 7 + i / 251) mod 256: two full chunks and one of
// 4,464 bytes, whatever stretches the bytes arrive in.
TEST(ChunkChecksum, AStreamInStretchesGivesEachChunksChecksum) {
    // The I / 251 term keeps the two full chunks different. I * 31 + 7 alone repeats every 256
    // bytes, and 32,768 is a multiple of 256, so both chunks would have one checksum and a mix-up
    // of their order would pass.
    const Bytes Data =
        Pattern(70000, [](size_t I) { return static_cast<uint8_t>(I * 31 + 7 + I / 251); });
    const std::vector<uint32_t> Expected = {0x943b6f5b, 0x3c07d35a, 0x199646b5};
    // The lengths sit around the chunk boundary: 32,767 stops a byte short of it, 32,768 meets it,
    // 32,769 carries one byte over, and 70,000 crosses two boundaries in a single Add.
    for (const size_t Stretch :
         {size_t{1}, size_t{1000}, size_t{32767}, size_t{32768}, size_t{32769}, size_t{70000}}) {
        ChunkChecksumStream Stream;
        std::vector<uint32_t> Checksums;
        for (size_t Done = 0; Done < Data.size(); Done += Stretch) {
            // The last stretch is cut to what remains: with 32,769 the third Add starts at 65,538
            // and takes 4,462 bytes.
            const size_t Take = std::min(Stretch, Data.size() - Done);
            Stream.Add(&Data[Done], Take, Checksums);
        }
        // The data does not end on a chunk boundary, so the checksum of the last 4,464 bytes
        // depends on this call; the comparison has to come after it.
        Stream.Finish(Checksums);
        EXPECT_EQ(Checksums, Expected) << "stretches of " << Stretch;
        // The stream starts over: a second file's chunk stands on its own.
        Stream.Add(Data.data(), 1000, Checksums);
        Stream.Finish(Checksums);
        // A Finish with no bytes added since the previous one must append nothing, so the count
        // below stays at 4: three from the first stream and one from the second.
        Stream.Finish(Checksums);
        // This has to stop the test on failure, since the next line indexes element 3.
        ASSERT_EQ(Checksums.size(), 4u);
        EXPECT_EQ(Checksums[3], ChunkChecksum(Data.data(), 1000));
    }
}

TEST(ChunkChecksum, NoBytesAtANullAddressAreZero) {
    EXPECT_EQ(ChunkChecksum(nullptr, 0), 0u);
}

TEST(ChunkChecksum, ChunksOfALengthAreFullButTheLast) {
    struct Case {
        uint64_t Length;
        uint64_t Chunks;
        std::vector<uint64_t> Lengths; // of chunk 0, 1, ... and one past the last
    };
    // The last two rows leave Lengths empty, so just their counts are compared. UINT64_MAX guards
    // the rounding up: adding 32,767 before dividing would wrap to 32,766 and give 0 chunks
    // instead of 2^49.
    const std::vector<Case> Cases = {
        {0, 0, {0}},
        {1, 1, {1, 0}},
        {32767, 1, {32767, 0}},
        {32768, 1, {32768, 0}},
        {32769, 2, {32768, 1, 0}},
        {70000, 3, {32768, 32768, 4464, 0}},
        {uint64_t{1} << 40, uint64_t{1} << 25, {}},
        {UINT64_MAX, (UINT64_MAX >> 15) + 1, {}},
    };
    for (const Case& C : Cases) {
        EXPECT_EQ(ChunkCount(C.Length), C.Chunks) << C.Length;
        for (size_t Chunk = 0; Chunk < C.Lengths.size(); ++Chunk) {
            // For 70,000 bytes, chunk 2 starts at 65,536 and has the 4,464 left. Chunk 3 starts
            // past the end and must give 0, not a difference that wrapped below zero.
            EXPECT_EQ(ChunkLength(Chunk, C.Length), C.Lengths[Chunk])
                << "chunk " << Chunk << " of " << C.Length;
        }
    }
}

// The heads below use the constant while the expected texts spell out 0x14893721, so a changed
// constant makes the signature cases fail.
constexpr uint32_t kSig = checksum_table::kSignatureWord;

struct TableCase {
    const char* Name;
    uint64_t BodyLength;
    // Words 0 to 3 of the body: signature, version, number of map entries, number of checksums.
    uint32_t Head[4];
    TableFault Fault;
    const char* Text;
};

// A table needs 16 + 8 * entries + 4 * checksums bytes, so 3 and 5 need 60: a longer body passes,
// 59 fails. The first fault in the order length, signature, version, counts is the one reported;
// the head {1, 0, 2, 0} has a wrong version too, yet gives Signature. The sum must be made in 64
// bits: 0x20000000 entries and 0x3FFFFFFC checksums need 2^33 bytes, which 32 bits would turn into
// 0 and accept.
TEST(ChecksumTableDecision, UsableOnlyWithSignatureVersionAndCountsThatFit) {
    const std::vector<TableCase> Cases = {
        {"an empty table", 16, {kSig, 1, 0, 0}, TableFault::None, ""},
        {"entries and checksums that fill the body",
         16 + 8 * 3 + 4 * 5,
         {kSig, 1, 3, 5},
         TableFault::None,
         ""},
        {"a signature and more after them",
         16 + 8 * 3 + 4 * 5 + 128,
         {kSig, 1, 3, 5},
         TableFault::None,
         ""},
        {"a body of 15 bytes",
         15,
         {kSig, 1, 0, 0},
         TableFault::ShortBody,
         "the SizedArea body of 15 bytes is shorter than a checksum table's 16-byte head"},
        {"no body",
         0,
         {kSig, 1, 0, 0},
         TableFault::ShortBody,
         "the SizedArea body of 0 bytes is shorter than a checksum table's 16-byte head"},
        {"the placeholder of earlier writers",
         32,
         {1, 0, 2, 0},
         TableFault::Signature,
         "the checksum table's word 0 (its signature) is 0x00000001, not 0x14893721"},
        {"no words at all",
         16,
         {0, 0, 0, 0},
         TableFault::Signature,
         "the checksum table's word 0 (its signature) is 0x00000000, not 0x14893721"},
        {"signature with its bytes swapped",
         64,
         {0x21378914, 1, 0, 0},
         TableFault::Signature,
         "the checksum table's word 0 (its signature) is 0x21378914, not 0x14893721"},
        {"version 2",
         64,
         {kSig, 2, 0, 0},
         TableFault::Version,
         "the checksum table's word 1 (its version) is 2, not 1"},
        {"version 0",
         64,
         {kSig, 0, 0, 0},
         TableFault::Version,
         "the checksum table's word 1 (its version) is 0, not 1"},
        {"one checksum word too many",
         16 + 8 * 3 + 4 * 5 - 1,
         {kSig, 1, 3, 5},
         TableFault::CountsTooLarge,
         "the checksum table's 3 map entries (word 2) and 5 checksums (word 3) need 60 bytes, "
         "more than the SizedArea body's 59"},
        {"counts whose 32-bit sum would wrap",
         0xFFFFFFFF,
         {kSig, 1, 0x20000000, 0x3FFFFFFC},
         TableFault::CountsTooLarge,
         "the checksum table's 536,870,912 map entries (word 2) and 1,073,741,820 checksums "
         "(word 3) need 8,589,934,592 bytes, more than the SizedArea body's 4,294,967,295"},
        {"the largest counts",
         0xFFFFFFFF,
         {kSig, 1, 0xFFFFFFFF, 0xFFFFFFFF},
         TableFault::CountsTooLarge,
         "the checksum table's 4,294,967,295 map entries (word 2) and 4,294,967,295 checksums "
         "(word 3) need 51,539,607,556 bytes, more than the SizedArea body's 4,294,967,295"},
        {"one map entry, one checksum", 28, {kSig, 1, 1, 1}, TableFault::None, ""},
    };
    for (const TableCase& Case : Cases) {
        const ChecksumTable Table = DecideChecksumTable(1000, Case.BodyLength, Case.Head);
        EXPECT_EQ(Table.Fault, Case.Fault) << Case.Name;
        EXPECT_EQ(Table.Usable(), Case.Fault == TableFault::None) << Case.Name;
        EXPECT_EQ(DescribeTableFault(Table), Case.Text) << Case.Name;
        EXPECT_EQ(Table.BodyLength, Case.BodyLength) << Case.Name;
    }
}

// With the body at 1000, the entries start after the 16-byte head at 1016, 8 bytes each. The
// checksums follow the third entry at 1016 + 24 = 1040, 4 bytes each. The positions come from the
// counts; the spare room in the 200-byte body does not move them.
TEST(ChecksumTableDecision, PositionsCountFromTheBody) {
    const uint32_t Head[4] = {kSig, 1, 3, 5};
    const ChecksumTable Table = DecideChecksumTable(1000, 200, Head);
    ASSERT_TRUE(Table.Usable());
    EXPECT_EQ(Table.MapEntryPosition(0), 1016u);
    EXPECT_EQ(Table.MapEntryPosition(2), 1032u);
    EXPECT_EQ(Table.ChecksumPosition(0), 1040u);
    EXPECT_EQ(Table.ChecksumPosition(4), 1056u);
}

// A table at body position 1000 with Nm = 4 and Nc = 10, whose entries the
// reader below answers from Entries (map entry -> count, first).
struct FileCase {
    const char* Name;
    uint32_t MapEntry;
    uint64_t Length;
    FileChecksumState State;
    // Compared just for the Checked state; the other rows hold 0 as a filler.
    uint64_t FirstChecksumPosition;
    const char* Text;
};

TEST(FileChecksumRule, MapEntryInTheMapRangeInTheTableCountFromTheLength) {
    const uint32_t Head[4] = {kSig, 1, 4, 10};
    // The four entries take 32 bytes after the head, so the checksums start at 1000 + 16 + 32 =
    // 1048, the base of the expected positions below.
    const ChecksumTable Table = DecideChecksumTable(1000, 16 + 8 * 4 + 4 * 10 + 128, Head);
    ASSERT_TRUE(Table.Usable());
    // Words by position: entry k at 1016 + 8 k; entry 3's second word lies
    // outside what the reader can read.
    const std::map<uint64_t, uint32_t> Words = {
        {1016, 3}, {1020, 0}, // entry 0: checksums 0 to 2
        {1024, 2}, {1028, 8}, // entry 1: checksums 8 and 9, the last ones
        {1032, 2}, {1036, 9}, // entry 2: checksums 9 and 10, past Nc
        {1040, 1},            // entry 3: its first word only
    };
    // A position missing from Words acts as a failed read and leaves Word alone. Entry 3 has a
    // word at 1040 but none at 1044, so its second read fails, and the message names the entry's
    // start, 1040.
    const auto Read = [&Words](uint64_t Position, uint32_t& Word) {
        const auto Found = Words.find(Position);
        if (Found == Words.end()) {
            return false;
        }
        Word = Found->second;
        return true;
    };
    using S = FileChecksumState;
    // The count must equal the chunks the length makes: 65,537 bytes make 3 and match entry 0,
    // 65,536 make 2 and do not. The range must end within the 10 checksums: 8 + 2 fits exactly, 9
    // + 2 does not. Empty data is settled before the entry is judged, so the last row gives
    // EmptyData although entry 2 runs past the table.
    const std::vector<FileCase> Cases = {
        {"three full chunks", 0, 3 * 32768, S::Checked, 1048, ""},
        {"two chunks and a byte", 0, 2 * 32768 + 1, S::Checked, 1048, ""},
        {"the last two checksums", 1, 32769, S::Checked, 1048 + 4 * 8, ""},
        {"a chunk fewer than the entry gives", 0, 2 * 32768, S::CountNotLength, 0,
         "map entry 0 gives 3 checksums, but its 65,536 bytes of data make 2 chunks"},
        {"a chunk more than the entry gives", 1, 2 * 32768 + 1, S::CountNotLength, 0,
         "map entry 1 gives 2 checksums, but its 65,537 bytes of data make 3 chunks"},
        {"a range past the checksums", 2, 32769, S::RangePastTable, 0,
         "map entry 2 gives 2 checksums from number 9, past the table's 10 checksums"},
        {"an entry cut short", 3, 100, S::MapEntryUnread, 0,
         "map entry 3 at byte 1,040 cannot be read"},
        {"an index at the end of the map", 4, 100, S::MapEntryPastMap, 0,
         "map entry 4 lies past the map of 4 entries"},
        {"an index far past the map", 0xFFFFFFFE, 100, S::MapEntryPastMap, 0,
         "map entry 4,294,967,294 lies past the map of 4 entries"},
        {"no map entry", checksum_table::kNoMapEntry, 100, S::NoMapEntry, 0,
         "not checked: no map entry"},
        {"no data, with an entry that would not fit", 2, 0, S::EmptyData, 0,
         "not checked: no data"},
    };
    for (const FileCase& Case : Cases) {
        const FileChecksums File = LocateFileChecksums(Table, Case.MapEntry, Case.Length, Read);
        EXPECT_EQ(File.State, Case.State) << Case.Name;
        // This relies on the order of the enumerators: the states that count as bad stand from
        // MapEntryPastMap on. A new state has to be placed on the right side of it.
        EXPECT_EQ(File.Bad(), Case.State >= S::MapEntryPastMap) << Case.Name;
        EXPECT_EQ(DescribeFileChecksums(File), Case.Text) << Case.Name;
        if (File.Checked()) {
            EXPECT_EQ(File.FirstChecksumPosition, Case.FirstChecksumPosition) << Case.Name;
            EXPECT_EQ(File.ChecksumPosition(1), Case.FirstChecksumPosition + 4) << Case.Name;
        }
    }
}

TEST(FileChecksumRule, NothingIsReadWithoutAUsableTable) {
    // The signature is wrong while the counts look plausible, so entry 0 would be within the map
    // if the fault were overlooked.
    const uint32_t Head[4] = {0, 0, 4, 10};
    const ChecksumTable Table = DecideChecksumTable(1000, 200, Head);
    int Reads = 0;
    const FileChecksums File = LocateFileChecksums(Table, 0, 100, [&Reads](uint64_t, uint32_t&) {
        ++Reads;
        return true;
    });
    EXPECT_EQ(File.State, FileChecksumState::NoTable);
    // A missing table leaves the file unchecked; it does not make the file bad.
    EXPECT_FALSE(File.Bad());
    EXPECT_EQ(Reads, 0);
    EXPECT_EQ(DescribeFileChecksums(File), "not checked: no checksum table");
}

// The same rule in two steps, for a caller that does its own reading: FindMapEntry tells where the
// entry lies, here 500 + 16 + 8 = 524, and CheckMapEntry judges the two words found there, count
// before first.
TEST(FileChecksumRule, WordsReadByTheCallerGiveTheSameAnswer) {
    const uint32_t Head[4] = {kSig, 1, 2, 3};
    const ChecksumTable Table = DecideChecksumTable(500, 16 + 16 + 12, Head);
    const FileChecksums Found = FindMapEntry(Table, 1, 40000);
    ASSERT_EQ(Found.State, FileChecksumState::MapEntryFound);
    EXPECT_EQ(Found.MapEntryPosition, 524u);
    // 40,000 bytes make 2 chunks, and checksums 1 and 2 are the last of 3, so the range just fits;
    // starting at 2, as tried below, it would need a fourth.
    const FileChecksums File = CheckMapEntry(Found, Table, 2, 1);
    EXPECT_EQ(File.State, FileChecksumState::Checked);
    EXPECT_EQ(File.ChecksumPosition(0), 500u + 16 + 16 + 4);
    EXPECT_EQ(CheckMapEntry(Found, Table, 2, 2).State, FileChecksumState::RangePastTable);
    // A range whose 32-bit sum would wrap to fit.
    EXPECT_EQ(CheckMapEntry(Found, Table, 2, 0xFFFFFFFF).State, FileChecksumState::RangePastTable);
}

// The byte range is inclusive and cut at the data's end: chunk 2 would run to 98,303 but stops at
// 69,999. The computed word comes before the table's, and both are padded to eight hex digits, so
// a 0 stays readable as a word.
TEST(ChunkMismatch, NamesTheChunkItsBytesAndBothWords) {
    EXPECT_EQ(DescribeChunkMismatch(2, 70000, 0x1234abcd, 0),
              "the checksum of chunk 2 (bytes 65,536 to 69,999) is 0x1234abcd, the table holds "
              "0x00000000");
    EXPECT_EQ(DescribeChunkMismatch(0, 70000, 1, 2),
              "the checksum of chunk 0 (bytes 0 to 32,767) is 0x00000001, the table holds "
              "0x00000002");
}

} // namespace
} // namespace gcf::testing
