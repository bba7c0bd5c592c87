/*
 * Turns the plain values of an OpenFault or a DataFault into one line of English. For a failed
 * open, DescribeOpenFault takes a name and unit from WordsFor, then picks a sentence form by
 * whether the part has a unit to count. For an item's data, DescribeDataFault puts the item number
 * before the sentence that DescribeDataRule chooses by rule. Nothing is kept between calls, and
 * the fault's fields are trusted to mean what its What says.
 */
#include "cache/open_fault.h"

#include "cache/grouped.h"

namespace gcf {

namespace {

// How a part is named, and what its Value counts (null for a header or a
// word, which have no count of their own).
struct PartWords {
    const char* Name;
    // Unit and Units are both null or both set; a null Units is what sends DescribeOpenFault to
    // the form without a count.
    const char* Unit;
    const char* Units;
};

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// part added without words.
PartWords WordsFor(CachePart What) {
    switch (What) {
    case CachePart::None:
    case CachePart::Mapping:
        break;
    case CachePart::VersionWord:
    case CachePart::UnknownVersion:
        return {"the version word", nullptr, nullptr};
    case CachePart::FileHeader:
        return {"the FileHeader", nullptr, nullptr};
    case CachePart::BlockEntryHeader:
        return {"the BlockEntryHeader", nullptr, nullptr};
    case CachePart::BlockEntries:
        return {"the BlockEntry array", "record", "records"};
    case CachePart::WordCount:
        return {"the WordTableHeader's word count", nullptr, nullptr};
    case CachePart::WordTable:
        return {"the WordTable", "word", "words"};
    case CachePart::PairCount:
        return {"the PairTableHeader's pair count", nullptr, nullptr};
    case CachePart::PairTable:
        return {"the PairTable", "pair", "pairs"};
    case CachePart::ItemCount:
        return {"the DirectoryHeader's item count", nullptr, nullptr};
    case CachePart::DirectorySize:
        return {"the DirectoryHeader's directory size", nullptr, nullptr};
    case CachePart::Directory:
        return {"the directory", "byte", "bytes"};
    case CachePart::ItemWordTable:
        return {"the ItemWordTable", "word", "words"};
    case CachePart::SizedLength:
        return {"the SizedAreaHeader's body length", nullptr, nullptr};
    case CachePart::SizedArea:
        return {"the SizedArea body", "byte", "bytes"};
    case CachePart::DataBlockCount:
        return {"the DataBlockHeader's block count", nullptr, nullptr};
    case CachePart::DataBlockSize:
        return {"the DataBlockHeader's block size", nullptr, nullptr};
    case CachePart::FirstDataBlock:
        return {"the DataBlockHeader's first block position", nullptr, nullptr};
    case CachePart::DataArea:
        return {"the data area", "block", "blocks"};
    }
    return {"the file", nullptr, nullptr};
}

// "12 records", "1 record".
std::string Counted(uint64_t Count, const PartWords& Words) {
    // Both unit strings must be set, since appending a null pointer to a std::string is undefined.
    // Zero takes the plural, and Name is not read.
    return Grouped(Count) + " " + (Count == 1 ? Words.Unit : Words.Units);
}

} // namespace

std::string DescribeOpenFault(const OpenFault& Fault) {
    if (Fault.What == CachePart::None) {
        return std::string();
    }
    if (Fault.What == CachePart::Mapping) {
        return "the file cannot be opened for reading and mapped whole";
    }
    const PartWords Words = WordsFor(Fault.What);
    const std::string At = "byte " + Grouped(Fault.Position);
    // This part was read in full, so it has to return before the closing sentence, which says that
    // a part runs past the end of the file.
    if (Fault.What == CachePart::UnknownVersion) {
        return std::string(Words.Name) + " at " + At + " reads " + Grouped(Fault.Value) +
               "; a cache is version 5 or 6";
    }
    std::string Text = Words.Name;
    if (Words.Units == nullptr) {
        // A 10-byte file cuts the version word: "the version word at byte 8 ends at byte 12, past
        // the end of the file at 10".
        Text += " at " + At;
    } else if (Fault.What == CachePart::DataArea && Fault.Value != 0) {
        // The block size is not kept apart: the area is Value blocks of it.
        const uint64_t BlockSize = (Fault.End - Fault.Position) / Fault.Value;
        // The test for a nonzero Value keeps the division from dividing by zero; an area of 0
        // blocks takes the plain form below. With Position 1,000, End 25,576 and Value 3, this
        // gives "3 blocks of 8,192 bytes".
        Text += " (" + Counted(Fault.Value, Words) + " of " +
                Counted(BlockSize, {nullptr, "byte", "bytes"}) + " from " + At + ")";
    } else {
        Text += " (" + Counted(Fault.Value, Words) + " from " + At + ")";
    }
    return Text + " ends at byte " + Grouped(Fault.End) + ", past the end of the file at " +
           Grouped(Fault.FileSize);
}

// Value, Expected and Position change meaning with the rule, so each case must match what was
// stored for it.
std::string DescribeDataRule(const DataFault& Fault) {
    const std::string Record = "BlockEntry record " + Grouped(Fault.Record);
    switch (Fault.What) {
    case DataRule::None:
        break;
    case DataRule::NoRecord:
        // "It" is the item, which the caller's text has to name first, as DescribeDataFault does.
        return "no BlockEntry record names it";
    case DataRule::NoHead:
        return "the links from " + Record + " leave the records in the file or loop";
    case DataRule::EmptyPiece:
        return Record + " gives 0 bytes";
    case DataRule::BlockPastTable:
        // Blocks count from 0, so with 64 words block 64 is already past the table.
        return Record + " needs the WordTable word of block " + Grouped(Fault.Value) +
               ", past its " + Grouped(Fault.Expected) + " words";
    case DataRule::OutsideFile:
        return Record + " places " + Grouped(Fault.Value) + " bytes at byte " +
               Grouped(Fault.Position) + ", past the end of the file at " + Grouped(Fault.Expected);
    case DataRule::TooLong:
        return "its pieces up to " + Record + " hold " + Grouped(Fault.Value) +
               " bytes, more than 32 bits count";
    case DataRule::BlockTwice:
        return Record + " takes a block a second time, at byte " + Grouped(Fault.Value) +
               " of the item's data";
    case DataRule::PieceOutside:
        // Here the record number is itself the bad value, a link that leads to no record in the
        // file.
        return "a piece's next record " + Grouped(Fault.Record) + " lies past the " +
               Grouped(Fault.Expected) + " records in the file";
    case DataRule::UnusedPiece:
        return Record + ", a further piece, is marked unused";
    case DataRule::OtherItem:
        return Record + ", a further piece, names item " + Grouped(Fault.Value) + " instead of " +
               Grouped(Fault.Expected);
    case DataRule::OutOfPlace:
        // If the earlier pieces hold 8,192 bytes and this record says 4,096, the text reads
        // "starts at byte 4,096 of the data instead of 8,192".
        return Record + ", a further piece, starts at byte " + Grouped(Fault.Value) +
               " of the data instead of " + Grouped(Fault.Expected);
    case DataRule::ShortReach:
        return Record + " gives " + Grouped(Fault.Value) + " bytes from byte " +
               Grouped(Fault.Position) + ", whose blocks hold only " + Grouped(Fault.Expected);
    }
    return "";
}

std::string DescribeDataFault(const DataFault& Fault) {
    // Without this return, a default DataFault would give "item 0: " instead of an empty text.
    if (Fault.What == DataRule::None) {
        return "";
    }
    return "item " + Grouped(Fault.Item) + ": " + DescribeDataRule(Fault);
}

} // namespace gcf
