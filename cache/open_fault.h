// What an open found wrong with a file, in the cache's own terms: which part
// of it, where that part lies, the word read and the file's size. Kept as
// plain values, so that an open costs no allocation for it; the words are
// made only when a tool asks for them. Hosts of the plugin never see it.
#pragma once

#include <cstdint>
#include <string>

namespace gcf {

// The parts that the open checks, in the order it checks them. A header
// word is named by itself, an array or area by its whole extent.
enum class CachePart : uint8_t {
    None,
    Mapping,          // the file as a whole could not be mapped
    VersionWord,      // FileHeader word 2, cut by the end of the file
    UnknownVersion,   // FileHeader word 2, read but neither 5 nor 6
    FileHeader,       // the whole header
    BlockEntryHeader, // the whole header
    BlockEntries,     // the BlockEntry records
    WordCount,        // WordTableHeader word 0
    WordTable,        // the words after the WordTableHeader
    PairCount,        // PairTableHeader word 0 (version 5)
    PairTable,        // the pairs after the PairTableHeader (version 5)
    ItemCount,        // DirectoryHeader word 3
    DirectorySize,    // DirectoryHeader word 6
    Directory,        // the directory's bytes from its header on
    ItemWordTable,    // the words after the ItemWordTableHeader, one per item
    SizedLength,      // SizedAreaHeader word 1
    SizedArea,        // the SizedArea's body
    DataBlockCount,   // DataBlockHeader word 1
    DataBlockSize,    // DataBlockHeader word 2
    FirstDataBlock,   // DataBlockHeader word 3
    DataArea,         // the data blocks
};

struct OpenFault {
    CachePart What = CachePart::None;
    uint64_t Position = 0; // where What starts, from the start of the file
    // The word that sized What (its count of records, words or blocks, or
    // its length in bytes), or the version read; 0 for a header or a word.
    uint64_t Value = 0;
    uint64_t End = 0; // the byte just past What
    uint64_t FileSize = 0;
};

// What broke when an item's data could not be located after the open: the
// rule, the record whose words broke it, and the value read beside what
// the rule expected. Plain values, as OpenFault.
enum class DataRule : uint8_t {
    None,
    NoRecord,       // no BlockEntry record names the item
    NoHead,         // Record's word 5 links leave the records in the file or loop
    EmptyPiece,     // Record gives 0 bytes
    BlockPastTable, // Value: a block whose WordTable word is needed; Expected: the count
    OutsideFile,    // Value bytes at Position; Expected: the file's size
    TooLong,        // Value: the item's bytes so far, past what 32 bits count
    BlockTwice,     // Value: the offset in the item's data of a block met again
    PieceOutside,   // Record: word 4 of the piece before; Expected: records in the file
    UnusedPiece,    // Record has the unused-block marker
    OtherItem,      // Record names item Value, not Expected
    OutOfPlace,     // Record's word 1 is Value, the item's bytes so far Expected
    ShortReach,     // Record's piece of Value bytes from Position; Expected: what its blocks hold
};

struct DataFault {
    DataRule What = DataRule::None;
    uint32_t Item = 0;
    uint32_t Record = 0;
    uint64_t Position = 0;
    uint64_t Value = 0;
    uint64_t Expected = 0;
};

// The fault in one line, for example "item 7: BlockEntry record 12 needs
// the WordTable word of block 90, past its 64 words". Empty when nothing
// failed.
std::string DescribeDataFault(const DataFault& Fault);
// The same without the item: what broke, for a text that names the item.
std::string DescribeDataRule(const DataFault& Fault);

// The fault in one line, numbers grouped by thousands, for example "the
// directory (4,294,967,295 bytes from byte 212) ends at byte 4,294,967,507,
// past the end of the file at 1,000". Empty when nothing failed.
std::string DescribeOpenFault(const OpenFault& Fault);

} // namespace gcf
