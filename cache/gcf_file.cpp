#include "cache/gcf_file.h"

#include <algorithm>

namespace gcf {

// The header words of the walk, read by position: from a file a window of
// bytes at a time, since they come in a few clusters (the FileHeader's with
// the BlockEntryHeader's, then one or two per region, the DataBlockHeader's
// three), so that the walk takes a handful of reads; or straight from an
// image in memory.
class GcfFile::HeaderWords {
public:
    explicit HeaderWords(const platform::FileSource& From) : File(&From) {}
    explicit HeaderWords(const ByteView& From) : Image(From) {}

    // The word at Position, which the caller has found inside the file;
    // false when it cannot be read.
    bool Read(uint64_t Position, uint32_t& Word) {
        if (File == nullptr) {
            return Image.ReadU32LittleEndian(Position, Word);
        }
        if (Position < WindowStart || Position - WindowStart > Window.Size() ||
            Window.Size() - (Position - WindowStart) < layout::kWordSize) {
            if (Position >= File->Size) {
                return false;
            }
            const uint64_t Length = std::min<uint64_t>(kWindowSize, File->Size - Position);
            Window = ByteView();
            if (!platform::ReadRun(*File, Position, static_cast<size_t>(Length), Bytes)) {
                return false;
            }
            WindowStart = Position;
            Window = ByteView(Bytes, Length);
        }
        return Window.ReadU32LittleEndian(Position - WindowStart, Word);
    }

private:
    static constexpr size_t kWindowSize = 64;
    const platform::FileSource* File = nullptr;
    ByteView Image;
    uint8_t Bytes[kWindowSize] = {};
    uint64_t WindowStart = 0;
    ByteView Window; // over Bytes: what the last read brought
};

GcfFile::GcfFile() = default;

GcfFile::~GcfFile() {
    Close();
}

void GcfFile::Close() {
    Name.clear();
    platform::UnmapView(Mapping);
    platform::UnmapView(Guard);
    platform::CloseSource(SourceFile);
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

bool GcfFile::DirectoryStillWhole() const {
    if (View.Size() == 0) {
        return false;
    }
    return SourceFile.Handle < 0 || platform::RunLiesInFile(SourceFile, 0, View.Size());
}

void GcfFile::ReleaseView() {
    platform::UnmapView(Mapping);
    View = ByteView();
}

// The regions are walked with reads by position, then only the directory
// is mapped: a cache's data may be far larger than a 32-bit host's address
// space, its directory hardly ever.
bool GcfFile::Open(const char* Path) {
    Fault = OpenFault();
    Close();
    if (!platform::OpenSource(Path, SourceFile)) {
        Fault.What = CachePart::Mapping;
        Close();
        return false;
    }
    FileSize = SourceFile.Size;
    HeaderWords Words(SourceFile);
    if (!OpenRegions(Words)) {
        return false;
    }
    const uint64_t DirectoryEnd = Where.DataBlockHeader + layout::data_block_header::kSize;
    if (!platform::MapLeadingBytes(SourceFile, DirectoryEnd, Mapping) ||
        !platform::GuardAgainstCuts(SourceFile, Guard)) {
        Fault = OpenFault{CachePart::Mapping, 0, 0, DirectoryEnd, FileSize};
        Close();
        return false;
    }
    View = ByteView(Mapping.Data, Mapping.Size);
    Name = Path;
    return true;
}

bool GcfFile::OpenImage(const uint8_t* Data, size_t Size) {
    Fault = OpenFault();
    Close();
    if (Data == nullptr || Size == 0) {
        Fault.What = CachePart::Mapping;
        return false;
    }
    FileSize = Size;
    HeaderWords Words{ByteView(Data, Size)};
    if (!OpenRegions(Words)) {
        return false;
    }
    View = ByteView(Data, Where.DataBlockHeader + layout::data_block_header::kSize);
    return true;
}

namespace {

// The checks of the walk. Each one that fails records the part it checked,
// so that the open can say what was wrong without forming any text.
template <typename Words> class WalkChecks {
public:
    WalkChecks(Words& From, uint64_t FileSize, OpenFault& Out, bool& Unread)
        : Source(From), Length(FileSize), Fault(Out), ReadFailed(Unread) {}

    // True when What, from Start up to End (never before Start), lies
    // inside the file; Value is the word that sized it.
    bool Inside(CachePart What, uint64_t Start, uint64_t Value, uint64_t End) const {
        if (End <= Length) {
            return true;
        }
        Fault = OpenFault{What, Start, Value, End, Length};
        return false;
    }
    // Count records of Size bytes each from Start. Start lies at most a
    // header's length past the file's end, or is a 32-bit word for the data
    // area, whose end is then at most (2^32 - 1)^2 + 2^32 - 1: no end wraps.
    bool Array(CachePart What, uint64_t Start, uint32_t Count, uint64_t Size) const {
        return Inside(What, Start, Count, Start + Size * Count);
    }
    // The word What at Position; a word inside the file that cannot be read
    // is noted apart.
    bool Word(CachePart What, uint64_t Position, uint32_t& Value) const {
        if (!Inside(What, Position, 0, Position + layout::kWordSize)) {
            return false;
        }
        ReadFailed = !Source.Read(Position, Value);
        return !ReadFailed;
    }

private:
    Words& Source;
    uint64_t Length; // the file's
    OpenFault& Fault;
    bool& ReadFailed;
};

} // namespace

// A word that lies inside the file but cannot be read fails the open as a
// file that cannot be read, whatever the walk was at.
bool GcfFile::OpenRegions(HeaderWords& Words) {
    bool ReadFailed = false;
    const WalkChecks<HeaderWords> Check(Words, FileSize, Fault, ReadFailed);
    // The version word alone first: it decides between a foreign file and a
    // damaged cache.
    uint32_t Version = 0;
    if (!Check.Word(CachePart::VersionWord, layout::file_header::kFormatVersion, Version)) {
        if (ReadFailed) {
            Fault = OpenFault{CachePart::Mapping, 0, 0, 0, FileSize};
        }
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
    if (!Walk(Words, ReadFailed)) {
        if (ReadFailed) {
            Fault = OpenFault{CachePart::Mapping, 0, 0, 0, FileSize};
        }
        Close();
        return false;
    }
    return true;
}

namespace {

// The regions from the FileHeader to the DirectoryHeader, whose words give
// the next region's place; false when one of them is cut by the file's end.
template <typename Checks>
bool WalkToDirectory(const Checks& Check, uint32_t Version, GcfFile::Regions& At,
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
template <typename Checks>
bool WalkFromDirectory(const Checks& Check, GcfFile::Regions& At,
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
template <typename WordReader>
ChecksumTable DecideTable(WordReader& Words, const GcfFile::Regions& At) {
    uint32_t Length = 0;
    uint32_t Head[4] = {};
    if (!Words.Read(At.SizedAreaHeader + layout::sized_area_header::kBodyLength, Length)) {
        return ChecksumTable();
    }
    for (size_t Word = 0; Length >= checksum_table::kHeadSize && Word < 4; ++Word) {
        if (!Words.Read(At.SizedAreaBody + layout::kWordSize * Word, Head[Word])) {
            return ChecksumTable();
        }
    }
    return DecideChecksumTable(At.SizedAreaBody, Length, Head);
}

} // namespace

// Every position is formed in 64 bits from 32-bit words, so no sum or
// product can wrap; each header word is read through the checked view, so a
// count that carries a region past the end fails the walk, and the region it
// carried is recorded. A region is checked before the header behind it, so
// that a count too large is blamed rather than the header it pushed out.
bool GcfFile::Walk(HeaderWords& Words, bool& ReadFailed) {
    const WalkChecks<HeaderWords> Check(Words, FileSize, Fault, ReadFailed);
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
    Table = DecideTable(Words, At);
    return true;
}

} // namespace gcf
