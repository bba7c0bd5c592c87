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
    BlockSize = 0;
    Table = ChecksumTable();
}

const char* GcfFile::LastErrorText() const {
    switch (Fault.What) {
    case CachePart::None:
        return nullptr;
    case CachePart::Mapping:
        return kMapFailedText;
    case CachePart::UnknownVersion:
        return kBadVersionText;
    default:
        return kCorruptFileText;
    }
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
    Fault = OpenFault();
    Close();
    if (!platform::MapWholeFile(Path, Mapping)) {
        Fault.What = CachePart::Mapping;
        Close();
        return false;
    }
    View = ByteView(Mapping.Data, Mapping.Size);
    return OpenView(Path);
}

bool GcfFile::OpenImage(const uint8_t* Data, size_t Size) {
    Fault = OpenFault();
    Close();
    if (Data == nullptr || Size == 0) {
        Fault.What = CachePart::Mapping;
        return false;
    }
    View = ByteView(Data, Size);
    return OpenView("");
}

namespace {

// The checks of the walk. Each one that fails records the part it checked,
// so that the open can say what was wrong without forming any text.
class WalkChecks {
public:
    WalkChecks(const ByteView& Bytes, OpenFault& Out) : View(Bytes), Fault(Out) {}

    // True when What, from Start up to End (never before Start), lies
    // inside the file; Value is the word that sized it.
    bool Inside(CachePart What, uint64_t Start, uint64_t Value, uint64_t End) const {
        if (End <= View.Size()) {
            return true;
        }
        Fault = OpenFault{What, Start, Value, End, View.Size()};
        return false;
    }
    // Count records of Size bytes each from Start. Start lies at most a
    // header's length past the file's end, or is a 32-bit word for the data
    // area, whose end is then at most (2^32 - 1)^2 + 2^32 - 1: no end wraps.
    bool Array(CachePart What, uint64_t Start, uint32_t Count, uint64_t Size) const {
        return Inside(What, Start, Count, Start + Size * Count);
    }
    // The word What at Position.
    bool Word(CachePart What, uint64_t Position, uint32_t& Value) const {
        return Inside(What, Position, 0, Position + layout::kWordSize) &&
               View.ReadU32LittleEndian(Position, Value);
    }

private:
    const ByteView& View;
    OpenFault& Fault;
};

} // namespace

bool GcfFile::OpenView(const char* Path) {
    FileSize = View.Size();
    const WalkChecks Check(View, Fault);
    // The version word alone first: it decides between a foreign file and a
    // damaged cache.
    uint32_t Version = 0;
    if (!Check.Word(CachePart::VersionWord, layout::file_header::kFormatVersion, Version)) {
        Close();
        return false;
    }
    if (Version != 5 && Version != 6) {
        Fault = OpenFault{CachePart::UnknownVersion, layout::file_header::kFormatVersion, Version,
                          layout::file_header::kFormatVersion + layout::kWordSize, FileSize};
        Close();
        return false;
    }
    FormatVersion = Version;
    if (!Walk()) {
        Close();
        return false;
    }
    Name = Path;
    return true;
}

namespace {

// The regions from the FileHeader to the DirectoryHeader, whose words give
// the next region's place; false when one of them is cut by the file's end.
bool WalkToDirectory(const WalkChecks& Check, uint32_t Version, GcfFile::Regions& At,
                     uint32_t& BlockCount, uint32_t& WordCount) {
    using namespace layout;
    At.FileHeader = 0;
    At.BlockEntryHeader = kFileHeaderSize;
    At.BlockEntries = kBlockEntriesStart;
    uint32_t BlockEntryCount = 0;
    if (!Check.Inside(CachePart::FileHeader, 0, 0, kFileHeaderSize) ||
        !Check.Inside(CachePart::BlockEntryHeader, kFileHeaderSize, 0, kBlockEntriesStart) ||
        !Check.Word(CachePart::FileHeader, file_header::kBlockCount, BlockCount) ||
        !Check.Word(CachePart::BlockEntryHeader,
                    At.BlockEntryHeader + block_entry_header::kBlockEntryCount, BlockEntryCount)) {
        return false;
    }
    At.WordTableHeader = At.BlockEntries + kBlockEntrySize * BlockEntryCount;
    At.WordTableWords = At.WordTableHeader + kWordTableHeaderSize;
    if (!Check.Array(CachePart::BlockEntries, At.BlockEntries, BlockEntryCount, kBlockEntrySize) ||
        !Check.Word(CachePart::WordCount, At.WordTableHeader + word_table_header::kWordCount,
                    WordCount) ||
        !Check.Array(CachePart::WordTable, At.WordTableWords, WordCount, kWordSize)) {
        return false;
    }
    const uint64_t WordTableEnd = At.WordTableWords + kWordSize * WordCount;
    At.DirectoryHeader = WordTableEnd;
    if (Version == 5) {
        At.HasPairTable = true;
        At.PairTableHeader = WordTableEnd;
        At.PairTableRecords = At.PairTableHeader + kPairTableHeaderSize;
        uint32_t PairCount = 0;
        if (!Check.Word(CachePart::PairCount, At.PairTableHeader + pair_table_header::kPairCount,
                        PairCount) ||
            !Check.Array(CachePart::PairTable, At.PairTableRecords, PairCount, kPairSize)) {
            return false;
        }
        At.DirectoryHeader = At.PairTableRecords + kPairSize * PairCount;
    }
    At.DirectoryEntries = At.DirectoryHeader + kDirectoryHeaderSize;
    return true;
}

// The regions from the DirectoryHeader to the data area, which has to end
// inside the file; an end exactly at the file's end passes.
bool WalkFromDirectory(const WalkChecks& Check, GcfFile::Regions& At,
                       layout::DirectoryHeader& Directory, layout::DataBlockHeader& Blocks) {
    using namespace layout;
    const uint64_t D = At.DirectoryHeader;
    if (!Check.Word(CachePart::ItemCount, D + directory_header::kItemCount, Directory.ItemCount) ||
        !Check.Word(CachePart::DirectorySize, D + directory_header::kDirectorySize,
                    Directory.DirectorySize) ||
        !Check.Inside(CachePart::Directory, D, Directory.DirectorySize,
                      D + Directory.DirectorySize)) {
        return false;
    }
    At.NameArea = At.DirectoryEntries + kDirectoryEntrySize * Directory.ItemCount;
    At.ItemWordTableHeader = D + Directory.DirectorySize;
    At.ItemWordTableWords = At.ItemWordTableHeader + kItemWordTableHeaderSize;
    At.SizedAreaHeader = At.ItemWordTableWords + kWordSize * Directory.ItemCount;
    At.SizedAreaBody = At.SizedAreaHeader + kSizedAreaHeaderSize;
    uint32_t SizedLength = 0;
    if (!Check.Array(CachePart::ItemWordTable, At.ItemWordTableWords, Directory.ItemCount,
                     kWordSize) ||
        !Check.Word(CachePart::SizedLength, At.SizedAreaHeader + sized_area_header::kBodyLength,
                    SizedLength) ||
        !Check.Array(CachePart::SizedArea, At.SizedAreaBody, SizedLength, 1)) {
        return false;
    }
    At.DataBlockHeader = At.SizedAreaBody + SizedLength;
    const uint64_t B = At.DataBlockHeader;
    if (!Check.Word(CachePart::DataBlockCount, B + data_block_header::kBlockCount,
                    Blocks.BlockCount) ||
        !Check.Word(CachePart::DataBlockSize, B + data_block_header::kBlockSize,
                    Blocks.BlockSize) ||
        !Check.Word(CachePart::FirstDataBlock, B + data_block_header::kFirstBlock,
                    Blocks.FirstBlock)) {
        return false;
    }
    At.DataBlock0 = Blocks.FirstBlock;
    return Check.Array(CachePart::DataArea, Blocks.FirstBlock, Blocks.BlockCount, Blocks.BlockSize);
}

// The body's length and first four words lie inside the file, since the
// walk passed the whole body; a body too short for the four words holds no
// table, and they are not read.
ChecksumTable DecideTable(const ByteView& View, const GcfFile::Regions& At) {
    uint32_t Length = 0;
    uint32_t Head[4] = {};
    if (!layout::ReadField(View, At.SizedAreaHeader, layout::sized_area_header::kBodyLength,
                           Length) ||
        (Length >= checksum_table::kHeadSize &&
         !View.ReadU32sLittleEndian(At.SizedAreaBody, Head))) {
        return ChecksumTable();
    }
    return DecideChecksumTable(At.SizedAreaBody, Length, Head);
}

} // namespace

// Every position is formed in 64 bits from 32-bit words, so no sum or
// product can wrap; each header word is read through the checked view, so a
// count that carries a region past the end fails the walk, and the region it
// carried is recorded. A region is checked before the header behind it, so
// that a count too large is blamed rather than the header it pushed out.
bool GcfFile::Walk() {
    const WalkChecks Check(View, Fault);
    Regions At;
    uint32_t BlockCount = 0;
    uint32_t WordTableCount = 0;
    layout::DirectoryHeader DirectoryWords;
    layout::DataBlockHeader DataBlockWords;
    if (!WalkToDirectory(Check, FormatVersion, At, BlockCount, WordTableCount) ||
        !WalkFromDirectory(Check, At, DirectoryWords, DataBlockWords)) {
        return false;
    }
    Where = At;
    LookupBlockCount = BlockCount;
    WordCount = WordTableCount;
    Directory = DirectoryWords;
    BlockSize = DataBlockWords.BlockSize;
    Table = DecideTable(View, At);
    return true;
}

} // namespace gcf
