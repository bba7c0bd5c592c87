// The checksum table that a cache may keep in its SizedArea body, and the
// rules for using it: whether the table can be used at all, decided once
// from the body's first four words and its length, and where one file's
// chunk checksums lie, decided from its map entry when its data is read.
// Nothing here reads the cache: the caller hands in the words, or a
// function that reads a word at a position of the file.
#pragma once

#include "cache/chunk_checksum.h"

#include <cstdint>
#include <string>

namespace gcf {

namespace checksum_table {
// The body's first four words, then Nm map entries of two words (count,
// first), then Nc checksum words; a signature and more follow, unread.
inline constexpr uint64_t kHeadSize = 16;
inline constexpr uint64_t kSignature = 0;      // word 0
inline constexpr uint64_t kVersion = 4;        // word 1
inline constexpr uint64_t kMapEntryCount = 8;  // word 2: Nm
inline constexpr uint64_t kChecksumCount = 12; // word 3: Nc
inline constexpr uint64_t kMapEntrySize = 8;
inline constexpr uint64_t kEntryCount = 0; // map entry word 0: the file's checksums
inline constexpr uint64_t kEntryFirst = 4; // map entry word 1: the first of them
inline constexpr uint64_t kChecksumSize = 4;
inline constexpr uint32_t kSignatureWord = 0x14893721;
inline constexpr uint32_t kVersionWord = 1;
// DirectoryEntry word 2 of a file without checksums, and of every folder.
inline constexpr uint32_t kNoMapEntry = 0xFFFFFFFF;
} // namespace checksum_table

// Why a cache's SizedArea body is not a table that can be used.
enum class TableFault : uint8_t {
    None,
    ShortBody,      // the body is shorter than the table's four words
    Signature,      // word 0 is not the table's signature
    Version,        // word 1 is not 1
    CountsTooLarge, // Nm map entries and Nc checksums do not fit in the body
};

// What the open decided about the table, with the words it decided from.
struct ChecksumTable {
    TableFault Fault = TableFault::ShortBody;
    uint64_t BodyPosition = 0; // of the SizedArea body, from the start of the file
    uint64_t BodyLength = 0;   // Ls
    uint32_t Signature = 0;    // the body's words 0 to 3, as read
    uint32_t Version = 0;
    uint32_t MapEntryCount = 0; // Nm
    uint32_t ChecksumCount = 0; // Nc

    bool Usable() const { return Fault == TableFault::None; }
    uint64_t MapEntryPosition(uint32_t MapEntry) const {
        return BodyPosition + checksum_table::kHeadSize +
               uint64_t{MapEntry} * checksum_table::kMapEntrySize;
    }
    uint64_t ChecksumPosition(uint64_t Checksum) const {
        return MapEntryPosition(MapEntryCount) + Checksum * checksum_table::kChecksumSize;
    }
};

// The decision over the body at BodyPosition, of BodyLength bytes, whose
// first four words are Head (not looked at when the body is shorter).
ChecksumTable DecideChecksumTable(uint64_t BodyPosition, uint64_t BodyLength,
                                  const uint32_t (&Head)[4]);

// Why the table is not used, in one line, for example "the checksum
// table's word 1 (its version) is 2, not 1". Empty for a usable table.
std::string DescribeTableFault(const ChecksumTable& Table);

// What the table says of one file.
enum class FileChecksumState : uint8_t {
    Checked,         // its chunks' checksums lie at ChecksumPosition(0...)
    MapEntryFound,   // its map entry lies at MapEntryPosition, to be read
    NoTable,         // not checked: the cache has no usable table
    NoMapEntry,      // not checked: DirectoryEntry word 2 is kNoMapEntry
    EmptyData,       // not checked: the file has no data
    MapEntryPastMap, // bad: the map entry is Nm or more
    MapEntryUnread,  // bad: its two words could not be read
    RangePastTable,  // bad: first + count is more than Nc
    CountNotLength,  // bad: count is not the number of the data's chunks
};

struct FileChecksums {
    FileChecksumState State = FileChecksumState::NoTable;
    uint32_t MapEntry = checksum_table::kNoMapEntry;
    uint64_t Length = 0; // of the data delivered, L
    uint32_t Count = 0;  // map entry word 0, as read
    uint32_t First = 0;  // map entry word 1, as read
    uint64_t MapEntryPosition = 0;
    uint64_t FirstChecksumPosition = 0; // of checksum First, when Checked
    uint32_t MapEntryCount = 0;         // Nm, for the text
    uint32_t ChecksumCount = 0;         // Nc, for the text

    bool Checked() const { return State == FileChecksumState::Checked; }
    // A fault of the cache, as against a file that is simply not checked.
    bool Bad() const { return State >= FileChecksumState::MapEntryPastMap; }
    // The position of chunk Chunk's checksum, for Chunk < ChunkCount(Length).
    uint64_t ChecksumPosition(uint64_t Chunk) const {
        return FirstChecksumPosition + Chunk * checksum_table::kChecksumSize;
    }
};

// Whether the file's checksums can be looked up at all, and where its map
// entry lies when they can (state MapEntryFound).
FileChecksums FindMapEntry(const ChecksumTable& Table, uint32_t MapEntry, uint64_t Length);

// The rule over the words of the map entry that Found found, as read:
// first + count <= Nc and count = ceil(Length / 32,768), Length being what
// the file delivers.
FileChecksums CheckMapEntry(FileChecksums Found, const ChecksumTable& Table, uint32_t Count,
                            uint32_t First);

// Both steps, reading the entry's two words through ReadWord(Position,
// Word), which returns false for a word it cannot read.
template <typename WordReader>
FileChecksums LocateFileChecksums(const ChecksumTable& Table, uint32_t MapEntry, uint64_t Length,
                                  WordReader&& ReadWord) {
    FileChecksums Found = FindMapEntry(Table, MapEntry, Length);
    if (Found.State != FileChecksumState::MapEntryFound) {
        return Found;
    }
    uint32_t Count = 0;
    uint32_t First = 0;
    if (!ReadWord(Found.MapEntryPosition + checksum_table::kEntryCount, Count) ||
        !ReadWord(Found.MapEntryPosition + checksum_table::kEntryFirst, First)) {
        Found.State = FileChecksumState::MapEntryUnread;
        return Found;
    }
    return CheckMapEntry(Found, Table, Count, First);
}

// The state in one line, for example "map entry 7 gives 3 checksums, but
// its 100,000 bytes of data make 4 chunks". Empty when Checked.
std::string DescribeFileChecksums(const FileChecksums& File);

// A chunk whose data does not match its checksum, for example "the
// checksum of chunk 2 (bytes 65,536 to 98,303) is 0x1234abcd, the table
// holds 0x00000000".
std::string DescribeChunkMismatch(uint64_t Chunk, uint64_t Length, uint32_t Computed,
                                  uint32_t Stored);

} // namespace gcf
