#include "cache/gcf_file.h"

#include <algorithm>

namespace gcf {

GcfFile::GcfFile() = default;

GcfFile::~GcfFile() {
    Close();
}

void GcfFile::Close() {
    Name.clear();
    platform::UnmapWholeFile(Mapping);
    View = ByteView();
    FileSize = 0;
    FormatVersion = 0;
    Where = Regions();
    LookupBlockCount = 0;
    WordCount = 0;
    Directory = layout::DirectoryHeader();
    DataBlocks = layout::DataBlockHeader();
}

uint32_t GcfFile::BlockRecordsInFile() const {
    if (!View.Contains(Where.BlockEntries, 0)) {
        return 0;
    }
    const uint64_t Records = (View.Size() - Where.BlockEntries) / layout::kBlockEntrySize;
    return static_cast<uint32_t>(std::min<uint64_t>(Records, 0xFFFFFFFFu));
}

uint32_t GcfFile::ItemsInFile() const {
    if (!IsOpen() || !View.Contains(Where.DirectoryEntries, 0)) {
        return 0;
    }
    const uint64_t RecordsInFile =
        (View.Size() - Where.DirectoryEntries) / layout::kDirectoryEntrySize;
    return static_cast<uint32_t>(std::min<uint64_t>(Directory.ItemCount, RecordsInFile));
}

bool GcfFile::Open(const char* Path) {
    LastError = nullptr;
    Close();
    if (!platform::MapWholeFile(Path, Mapping)) {
        LastError = kMapFailedText;
        Close();
        return false;
    }
    View = ByteView(Mapping.Data, Mapping.Size);
    return OpenView(Path);
}

bool GcfFile::OpenImage(const uint8_t* Data, size_t Size) {
    LastError = nullptr;
    Close();
    if (Data == nullptr || Size == 0) {
        LastError = kMapFailedText;
        return false;
    }
    View = ByteView(Data, Size);
    return OpenView("");
}

bool GcfFile::OpenView(const char* Path) {
    FileSize = View.Size();
    // The version word alone first: it decides between a foreign file and a
    // damaged cache.
    uint32_t Version = 0;
    if (!layout::ReadField(View, 0, layout::file_header::kFormatVersion, Version)) {
        LastError = kCorruptFileText;
        Close();
        return false;
    }
    if (Version != 5 && Version != 6) {
        LastError = kBadVersionText;
        Close();
        return false;
    }
    FormatVersion = Version;
    if (!Walk()) {
        LastError = kCorruptFileText;
        Close();
        return false;
    }
    Name = Path;
    return true;
}

// Every position is formed in 64 bits from 32-bit words, so no sum or
// product can wrap; each header word is read through the checked view, so a
// count that carries a region past the end fails the walk.
bool GcfFile::Walk() {
    using namespace layout;
    Regions At;
    At.FileHeader = 0;
    At.BlockEntryHeader = kFileHeaderSize;
    At.BlockEntries = kBlockEntriesStart;
    if (!View.Contains(0, kBlockEntriesStart)) {
        return false;
    }
    uint32_t BlockCount = 0;
    uint32_t BlockEntryCount = 0;
    if (!ReadField(View, At.FileHeader, file_header::kBlockCount, BlockCount) ||
        !ReadField(View, At.BlockEntryHeader, block_entry_header::kBlockEntryCount,
                   BlockEntryCount)) {
        return false;
    }
    At.WordTableHeader = At.BlockEntries + kBlockEntrySize * BlockEntryCount;
    At.WordTableWords = At.WordTableHeader + kWordTableHeaderSize;
    uint32_t WordTableCount = 0;
    if (!ReadField(View, At.WordTableHeader, word_table_header::kWordCount, WordTableCount)) {
        return false;
    }
    const uint64_t WordTableEnd = At.WordTableWords + kWordSize * WordTableCount;
    if (FormatVersion == 5) {
        At.HasPairTable = true;
        At.PairTableHeader = WordTableEnd;
        At.PairTableRecords = At.PairTableHeader + kPairTableHeaderSize;
        uint32_t PairCount = 0;
        if (!ReadField(View, At.PairTableHeader, pair_table_header::kPairCount, PairCount)) {
            return false;
        }
        At.DirectoryHeader = At.PairTableRecords + kPairSize * PairCount;
    } else {
        At.DirectoryHeader = WordTableEnd;
    }
    At.DirectoryEntries = At.DirectoryHeader + kDirectoryHeaderSize;
    layout::DirectoryHeader DirectoryWords;
    if (!Read(View, At.DirectoryHeader, DirectoryWords)) {
        return false;
    }
    At.NameArea = At.DirectoryEntries + kDirectoryEntrySize * DirectoryWords.ItemCount;
    At.ItemWordTableHeader = At.DirectoryHeader + DirectoryWords.DirectorySize;
    At.ItemWordTableWords = At.ItemWordTableHeader + kItemWordTableHeaderSize;
    At.SizedAreaHeader = At.ItemWordTableWords + kWordSize * DirectoryWords.ItemCount;
    At.SizedAreaBody = At.SizedAreaHeader + kSizedAreaHeaderSize;
    uint32_t SizedLength = 0;
    if (!ReadField(View, At.SizedAreaHeader, sized_area_header::kBodyLength, SizedLength)) {
        return false;
    }
    At.DataBlockHeader = At.SizedAreaBody + SizedLength;
    layout::DataBlockHeader DataBlockWords;
    if (!Read(View, At.DataBlockHeader, DataBlockWords)) {
        return false;
    }
    At.DataBlock0 = DataBlockWords.FirstBlock;
    // The data area must end inside the file; an end exactly at the file's
    // end passes. At most (2^32 - 1)^2 + 2^32 - 1, which fits in 64 bits.
    const uint64_t DataEnd =
        static_cast<uint64_t>(DataBlockWords.FirstBlock) +
        static_cast<uint64_t>(DataBlockWords.BlockCount) * DataBlockWords.BlockSize;
    if (DataEnd > FileSize) {
        return false;
    }
    Where = At;
    LookupBlockCount = BlockCount;
    WordCount = WordTableCount;
    Directory = DirectoryWords;
    DataBlocks = DataBlockWords;
    return true;
}

} // namespace gcf
