// The layout of a GCF cache in one place: the sizes of the fixed parts, the
// byte offset of every word the reader takes, and a small typed view per
// header or record kind that the reader keeps.
#pragma once

#include "cache/byte_view.h"

#include <cstdint>

namespace gcf::layout {

// Byte sizes of the fixed parts.
inline constexpr uint64_t kFileHeaderSize = 44;
inline constexpr uint64_t kBlockEntryHeaderSize = 32;
inline constexpr uint64_t kBlockEntrySize = 28;
inline constexpr uint64_t kWordTableHeaderSize = 16;
inline constexpr uint64_t kPairTableHeaderSize = 20;
inline constexpr uint64_t kPairSize = 8;
inline constexpr uint64_t kDirectoryHeaderSize = 56;
inline constexpr uint64_t kDirectoryEntrySize = 28;
inline constexpr uint64_t kItemWordTableHeaderSize = 8;
inline constexpr uint64_t kSizedAreaHeaderSize = 8;
inline constexpr uint64_t kWordSize = 4;
inline constexpr uint64_t kBlockEntriesStart = kFileHeaderSize + kBlockEntryHeaderSize;

// Byte offsets of the words taken, from the start of their header or record.
namespace file_header {
inline constexpr uint64_t kFormatVersion = 8; // word 2: 5 or 6
inline constexpr uint64_t kCacheId = 12;      // word 3: which cache this is
inline constexpr uint64_t kCacheVersion = 16; // word 4: the version of its contents
inline constexpr uint64_t kBlockCount = 36;   // word 9: records the lookup scans, chain end
} // namespace file_header
namespace block_entry_header {
inline constexpr uint64_t kBlockEntryCount = 0; // word 0: BlockEntry records
} // namespace block_entry_header
namespace word_table_header {
inline constexpr uint64_t kWordCount = 0; // word 0: words after the header
} // namespace word_table_header
namespace pair_table_header {
inline constexpr uint64_t kPairCount = 0; // word 0: 8-byte records after the header
} // namespace pair_table_header
namespace directory_header {
inline constexpr uint64_t kItemCount = 12;     // word 3: items, the root included
inline constexpr uint64_t kDirectorySize = 24; // word 6: bytes of the directory region
} // namespace directory_header
namespace directory_entry {
inline constexpr uint64_t kNameOffset = 0; // word 0: the name's place in the NameArea
inline constexpr uint64_t kItemSize = 4;   // word 1: bytes of the item's data
inline constexpr uint64_t kMapEntry = 8;   // word 2: the file's checksum map entry, or none
inline constexpr uint64_t kKind = 12;      // word 3: 0 for a folder
inline constexpr uint64_t kParent = 16;    // word 4: parent item, or no item
} // namespace directory_entry
namespace sized_area_header {
inline constexpr uint64_t kBodyLength = 4; // word 1: bytes of the body
} // namespace sized_area_header
namespace data_block_header {
inline constexpr uint64_t kBlockCount = 4;  // word 1: data blocks
inline constexpr uint64_t kBlockSize = 8;   // word 2: bytes of a data block
inline constexpr uint64_t kFirstBlock = 12; // word 3: position of data block 0
inline constexpr uint64_t kSize = 16;       // the header's four words; the directory ends here
} // namespace data_block_header
namespace block_entry {
inline constexpr uint64_t kMarker = 0;      // word 0: the unused-block marker or flags
inline constexpr uint64_t kPieceOffset = 4; // word 1: where the piece starts in the item's data
inline constexpr uint64_t kDataLength = 8;  // word 2: bytes of the piece
inline constexpr uint64_t kFirstBlock = 12; // word 3: the piece's first data block
inline constexpr uint64_t kNextPiece = 16;  // word 4: the item's next record, or past the count
inline constexpr uint64_t kLink = 20;       // word 5: the record before, or the block count
inline constexpr uint64_t kItem = 24;       // word 6: the item the record belongs to
} // namespace block_entry

// The one word at Field of the header or record at Start.
inline bool ReadField(const ByteView& View, uint64_t Start, uint64_t Field, uint32_t& Word) {
    return View.ReadU32LittleEndian(Start + Field, Word);
}

struct DirectoryHeader {
    uint32_t ItemCount = 0;
    uint32_t DirectorySize = 0;
};

struct DataBlockHeader {
    uint32_t BlockCount = 0;
    uint32_t BlockSize = 0;
    uint32_t FirstBlock = 0;
};

struct DirectoryEntry {
    uint32_t NameOffset = 0;
    uint32_t ItemSize = 0;
    uint32_t Kind = 0;
    uint32_t Parent = 0;
};

// The record's first five words with one check, since every item's are read.
inline bool Read(const ByteView& View, uint64_t Start, DirectoryEntry& Words) {
    using namespace directory_entry;
    uint32_t Leading[kParent / kWordSize + 1];
    if (!View.ReadU32sLittleEndian(Start, Leading)) {
        return false;
    }
    Words.NameOffset = Leading[kNameOffset / kWordSize];
    Words.ItemSize = Leading[kItemSize / kWordSize];
    Words.Kind = Leading[kKind / kWordSize];
    Words.Parent = Leading[kParent / kWordSize];
    return true;
}

} // namespace gcf::layout
