#include "cache/gcf_file.h"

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
    Lookup = LookupIndex();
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
    uint32_t Version = 0;
    if (!View.ReadU32LittleEndian(8, Version)) {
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
    uint32_t BlockEntryCount = 0;
    if (!View.ReadU32LittleEndian(At.BlockEntryHeader, BlockEntryCount)) {
        return false;
    }
    At.WordTableHeader = At.BlockEntries + kBlockEntrySize * BlockEntryCount;
    At.WordTableWords = At.WordTableHeader + kWordTableHeaderSize;
    uint32_t WordCount = 0;
    if (!View.ReadU32LittleEndian(At.WordTableHeader, WordCount)) {
        return false;
    }
    const uint64_t WordTableEnd = At.WordTableWords + 4 * static_cast<uint64_t>(WordCount);
    if (FormatVersion == 5) {
        At.HasPairTable = true;
        At.PairTableHeader = WordTableEnd;
        At.PairTableRecords = At.PairTableHeader + kPairTableHeaderSize;
        uint32_t PairCount = 0;
        if (!View.ReadU32LittleEndian(At.PairTableHeader, PairCount)) {
            return false;
        }
        At.DirectoryHeader = At.PairTableRecords + kPairSize * PairCount;
    } else {
        At.DirectoryHeader = WordTableEnd;
    }
    At.DirectoryEntries = At.DirectoryHeader + kDirectoryHeaderSize;
    uint32_t ItemCount = 0;
    uint32_t DirectorySize = 0;
    if (!View.ReadU32LittleEndian(At.DirectoryHeader + 12, ItemCount) ||
        !View.ReadU32LittleEndian(At.DirectoryHeader + 24, DirectorySize)) {
        return false;
    }
    At.NameArea = At.DirectoryEntries + kDirectoryEntrySize * ItemCount;
    At.ItemWordTableHeader = At.DirectoryHeader + DirectorySize;
    At.ItemWordTableWords = At.ItemWordTableHeader + kItemWordTableHeaderSize;
    At.SizedAreaHeader = At.ItemWordTableWords + 4 * static_cast<uint64_t>(ItemCount);
    At.SizedAreaBody = At.SizedAreaHeader + kSizedAreaHeaderSize;
    uint32_t SizedLength = 0;
    if (!View.ReadU32LittleEndian(At.SizedAreaHeader + 4, SizedLength)) {
        return false;
    }
    At.DataBlockHeader = At.SizedAreaBody + SizedLength;
    uint32_t BlockCount = 0;
    uint32_t BlockLength = 0;
    uint32_t FirstBlock = 0;
    if (!View.ReadU32LittleEndian(At.DataBlockHeader + 4, BlockCount) ||
        !View.ReadU32LittleEndian(At.DataBlockHeader + 8, BlockLength) ||
        !View.ReadU32LittleEndian(At.DataBlockHeader + 12, FirstBlock)) {
        return false;
    }
    At.DataBlock0 = FirstBlock;
    // The data area must end inside the file; an end exactly at the file's
    // end passes. At most (2^32 - 1)^2 + 2^32 - 1, which fits in 64 bits.
    const uint64_t DataEnd =
        static_cast<uint64_t>(FirstBlock) + static_cast<uint64_t>(BlockCount) * BlockLength;
    if (DataEnd > FileSize) {
        return false;
    }
    Where = At;
    return true;
}

} // namespace gcf
