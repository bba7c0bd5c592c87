/*
 * Decides whether a cache's checksum table can be used and where one file's chunk checksums lie in
 * it, and words the outcome as text. DecideChecksumTable judges the head once; its result then
 * feeds FindMapEntry, which computes where a file's map entry lies, and CheckMapEntry, which
 * judges the two words the caller read there. Each step returns a plain value holding a state and
 * the numbers behind it, so the Describe functions can explain a refusal without going back to the
 * cache.
 */
#include "cache/checksum_table.h"

#include "cache/grouped.h"

#include <cstdio>

namespace gcf {

namespace {

// 0x14893721 as "0x14893721".
std::string Hex(uint32_t Word) {
    // Two characters for "0x", eight digits and the NUL: a 32-bit word never needs more.
    char Text[11];
    std::snprintf(Text, sizeof Text, "0x%08x", Word);
    return Text;
}

// "1 checksum", "12 checksums".
std::string Counted(uint64_t Count, const char* Unit, const char* Units) {
    return Grouped(Count) + " " + (Count == 1 ? Unit : Units);
}

// The bytes that Nm map entries and Nc checksums take with the four words
// before them; under 2^36, so no sum of them can wrap.
uint64_t TableSize(uint32_t MapEntryCount, uint32_t ChecksumCount) {
    // For example, 2 map entries and 5 checksums take 16 + 16 + 20 = 52 bytes.
    return checksum_table::kHeadSize + uint64_t{MapEntryCount} * checksum_table::kMapEntrySize +
           uint64_t{ChecksumCount} * checksum_table::kChecksumSize;
}

} // namespace

// The first failing test names the fault, so the two counts are judged only once signature and
// version have matched.
ChecksumTable DecideChecksumTable(uint64_t BodyPosition, uint64_t BodyLength,
                                  const uint32_t (&Head)[4]) {
    using namespace checksum_table;
    ChecksumTable Table;
    Table.BodyPosition = BodyPosition;
    Table.BodyLength = BodyLength;
    // On this path the four word fields stay 0. A body of exactly 16 bytes goes on, and is usable
    // if both its counts are 0.
    if (BodyLength < kHeadSize) {
        Table.Fault = TableFault::ShortBody;
        return Table;
    }
    // The constants are byte offsets, so dividing by 4 gives the index: 12 / 4 is word 3.
    Table.Signature = Head[kSignature / 4];
    Table.Version = Head[kVersion / 4];
    Table.MapEntryCount = Head[kMapEntryCount / 4];
    Table.ChecksumCount = Head[kChecksumCount / 4];
    if (Table.Signature != kSignatureWord) {
        Table.Fault = TableFault::Signature;
    } else if (Table.Version != kVersionWord) {
        Table.Fault = TableFault::Version;
    } else if (TableSize(Table.MapEntryCount, Table.ChecksumCount) > BodyLength) {
        // Only a body too small is refused, since other data may follow the checksums. Passing
        // this test is what keeps every map entry below Nm, and every checksum below Nc, inside
        // the body.
        Table.Fault = TableFault::CountsTooLarge;
    } else {
        Table.Fault = TableFault::None;
    }
    return Table;
}

std::string DescribeTableFault(const ChecksumTable& Table) {
    using namespace checksum_table;
    switch (Table.Fault) {
    case TableFault::None:
        break;
    case TableFault::ShortBody:
        return "the SizedArea body of " + Counted(Table.BodyLength, "byte", "bytes") +
               " is shorter than a checksum table's " + std::to_string(kHeadSize) + "-byte head";
    case TableFault::Signature:
        return "the checksum table's word 0 (its signature) is " + Hex(Table.Signature) + ", not " +
               Hex(kSignatureWord);
    case TableFault::Version:
        return "the checksum table's word 1 (its version) is " + Grouped(Table.Version) + ", not " +
               std::to_string(kVersionWord);
    case TableFault::CountsTooLarge:
        return "the checksum table's " + Counted(Table.MapEntryCount, "map entry", "map entries") +
               " (word 2) and " + Counted(Table.ChecksumCount, "checksum", "checksums") +
               " (word 3) need " +
               Counted(TableSize(Table.MapEntryCount, Table.ChecksumCount), "byte", "bytes") +
               ", more than the SizedArea body's " + Grouped(Table.BodyLength);
    }
    return std::string();
}

// The order of the tests matters. kNoMapEntry is the largest 32-bit value, so the range test would
// call it past any map and turn an unchecked file into a bad one. Likewise, an empty file is never
// faulted for its map entry.
FileChecksums FindMapEntry(const ChecksumTable& Table, uint32_t MapEntry, uint64_t Length) {
    FileChecksums File;
    File.MapEntry = MapEntry;
    File.Length = Length;
    File.MapEntryCount = Table.MapEntryCount;
    File.ChecksumCount = Table.ChecksumCount;
    if (!Table.Usable()) {
        File.State = FileChecksumState::NoTable;
    } else if (MapEntry == checksum_table::kNoMapEntry) {
        File.State = FileChecksumState::NoMapEntry;
    } else if (Length == 0) {
        File.State = FileChecksumState::EmptyData;
    } else if (MapEntry >= Table.MapEntryCount) {
        File.State = FileChecksumState::MapEntryPastMap;
    } else {
        File.State = FileChecksumState::MapEntryFound;
        File.MapEntryPosition = Table.MapEntryPosition(MapEntry);
    }
    return File;
}

FileChecksums CheckMapEntry(FileChecksums Found, const ChecksumTable& Table, uint32_t Count,
                            uint32_t First) {
    if (Found.State != FileChecksumState::MapEntryFound) {
        return Found;
    }
    // Stored before they are judged, so that the text for a refused entry can quote them.
    Found.Count = Count;
    Found.First = First;
    // Added in 64 bits: in 32 bits, first 0xFFFFFFFF plus count 2 would wrap to 1 and pass.
    if (uint64_t{First} + Count > Table.ChecksumCount) {
        Found.State = FileChecksumState::RangePastTable;
    } else if (Count != ChunkCount(Found.Length)) {
        Found.State = FileChecksumState::CountNotLength;
    } else {
        Found.State = FileChecksumState::Checked;
        // First counts from the start of the whole checksum array, which follows the map. With the
        // body at 1,000, 10 map entries and first 5, this is 1,000 + 16 + 80 + 20 = 1,116.
        Found.FirstChecksumPosition = Table.ChecksumPosition(First);
    }
    return Found;
}

std::string DescribeFileChecksums(const FileChecksums& File) {
    const std::string Entry = "map entry " + Grouped(File.MapEntry);
    switch (File.State) {
    case FileChecksumState::Checked:
        break;
    // Seen when the result of FindMapEntry is described before CheckMapEntry has judged it.
    case FileChecksumState::MapEntryFound:
        return Entry + " at byte " + Grouped(File.MapEntryPosition) + " is not read yet";
    case FileChecksumState::NoTable:
        return "not checked: no checksum table";
    case FileChecksumState::NoMapEntry:
        return "not checked: no map entry";
    case FileChecksumState::EmptyData:
        return "not checked: no data";
    case FileChecksumState::MapEntryPastMap:
        return Entry + " lies past the map of " + Counted(File.MapEntryCount, "entry", "entries");
    case FileChecksumState::MapEntryUnread:
        return Entry + " at byte " + Grouped(File.MapEntryPosition) + " cannot be read";
    case FileChecksumState::RangePastTable:
        return Entry + " gives " + Counted(File.Count, "checksum", "checksums") + " from number " +
               Grouped(File.First) + ", past the table's " +
               Counted(File.ChecksumCount, "checksum", "checksums");
    case FileChecksumState::CountNotLength:
        return Entry + " gives " + Counted(File.Count, "checksum", "checksums") + ", but its " +
               Counted(File.Length, "byte", "bytes") + " of data make " +
               Counted(ChunkCount(File.Length), "chunk", "chunks");
    }
    return std::string();
}

std::string DescribeChunkMismatch(uint64_t Chunk, uint64_t Length, uint32_t Computed,
                                  uint32_t Stored) {
    const uint64_t Start = Chunk * kChecksumChunkSize;
    // The last byte is inclusive, and the final chunk may be short: chunk 3 of 100,000 bytes runs
    // from 98,304 to 99,999. Chunk must be below ChunkCount(Length).
    const uint64_t Last = Start + ChunkLength(Chunk, Length) - 1;
    return "the checksum of chunk " + Grouped(Chunk) + " (bytes " + Grouped(Start) + " to " +
           Grouped(Last) + ") is " + Hex(Computed) + ", the table holds " + Hex(Stored);
}

} // namespace gcf
