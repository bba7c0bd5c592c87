/*
 * Builds a cache from a tree of folders and files, in memory (Build) or straight into a file
 * (WriteFile). The Add methods append to one item list, and an item's position there is its
 * number. Plan turns the list into a Layout: it first settles blocks, checksums and records, then
 * appends the sections before the data area in file order. CopyData then sends file data through a
 * sink to its blocks while gathering a byte sum and chunk checksums, which are written last
 * because they depend on that data. Settings can also ask for scattered blocks and deliberate
 * damage.
 */
#include "writer/cache_writer.h"

#include "cache/checksum_table.h"
#include "cache/chunk_checksum.h"
#include "writer/output_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace gcf::writer {

namespace {

// Stands for no parent, no first block and no record, so real numbers of those kinds have to stay
// below it.
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint32_t kAppId = 220;
constexpr uint32_t kAppVersion = 37;

// Appends Value with its lowest byte first on any machine: 0x01020304 becomes 04 03 02 01.
void Put(std::vector<uint8_t>& Out, uint32_t Value) {
    Out.push_back(static_cast<uint8_t>(Value));
    Out.push_back(static_cast<uint8_t>(Value >> 8));
    Out.push_back(static_cast<uint8_t>(Value >> 16));
    Out.push_back(static_cast<uint8_t>(Value >> 24));
}

// A plain sum of bytes modulo 2^32. Since addition does not care about order, the head, the file
// data and the checksums can be summed apart and added up later.
uint32_t Checksum(const std::vector<uint8_t>& Out, size_t From) {
    uint32_t Sum = 0;
    for (size_t I = From; I < Out.size(); ++I) {
        Sum += Out[I];
    }
    return Sum;
}

uint32_t U32(uint64_t Value) {
    return static_cast<uint32_t>(Value);
}

uint32_t ByteSum(const uint8_t* Data, size_t Length) {
    uint32_t Sum = 0;
    for (size_t I = 0; I < Length; ++I) {
        Sum += Data[I]; // NOLINT(cppcoreguidelines-pro-bounds-pointer-arithmetic)
    }
    return Sum;
}

// Bytes copied from a source to the output at a time.
constexpr uint64_t kChunk = uint64_t{1} << 20;

// Seeds of the fragmented layout's draws, one stream per kind of choice.
constexpr uint64_t kSplitDraws = 0x5151515151515151ull;
constexpr uint64_t kRecordDraws = 0xA3A3A3A3A3A3A3A3ull;

// splitmix64: the same draws on every platform and standard library, so a
// seed always gives the same cache.
class Random {
public:
    explicit Random(uint64_t Seed) : State(Seed) {}
    uint64_t Next() {
        uint64_t Z = (State += 0x9E3779B97F4A7C15ull);
        Z = (Z ^ (Z >> 30)) * 0xBF58476D1CE4E5B9ull;
        Z = (Z ^ (Z >> 27)) * 0x94D049BB133111EBull;
        return Z ^ (Z >> 31);
    }
    // A value from 0 to Bound - 1; Bound must not be 0. The standard distributions may draw
    // differently from one library to another, so a plain remainder is used.
    uint32_t Below(uint64_t Bound) { return static_cast<uint32_t>(Next() % Bound); }

private:
    uint64_t State;
};

// The values 0 .. Count - 1, in random order when Draws is given.
std::vector<uint32_t> Order(uint32_t Count, Random* Draws) {
    std::vector<uint32_t> Values(Count);
    for (uint32_t I = 0; I < Count; ++I) {
        Values[I] = I;
    }
    for (uint32_t I = Count; Draws != nullptr && I > 1; --I) {
        std::swap(Values[I - 1], Values[Draws->Below(I)]);
    }
    return Values;
}

[[noreturn]] void Refuse(const std::string& What) {
    throw std::length_error("a cache cannot hold " + What);
}

// A file that cannot be read or written, named with the system's reason.
[[noreturn]] void FileFailed(const char* Doing, const std::string& Path) {
    throw std::runtime_error(std::string(Doing) + " " + Path + ": " + std::strerror(errno));
}

struct FileCloser {
    // The streams held this way are only read from, so a failed close loses no data and its result
    // can be dropped.
    void operator()(std::FILE* Stream) const { (void)std::fclose(Stream); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Positions can lie beyond 2 GiB, which a 32-bit long, as Windows has, could not pass to fseek.
bool SeekTo(std::FILE* Stream, uint64_t Position) {
#ifdef _WIN32
    return _fseeki64(Stream, static_cast<__int64>(Position), SEEK_SET) == 0;
#else
    return fseeko(Stream, static_cast<off_t>(Position), SEEK_SET) == 0;
#endif
}

// Bytes of the zeroed signature after the checksums.
constexpr uint32_t kTableSignatureSize = 128;

// A stretch of a file's data that one BlockEntry record describes.
struct Piece {
    uint64_t Offset = 0; // within the item's data
    uint32_t Length = 0;
    // Logical numbers run on within a piece even when the blocks are scattered; Layout::Block
    // gives the block really occupied.
    uint32_t FirstLogical = 0; // the piece's first block, before scattering
    uint32_t Item = 0;
};

} // namespace

// Reads four bytes, lowest first, the reverse of SetWord: 01 02 00 00 gives 513. Both go through
// at(), so a position past the end throws std::out_of_range.
uint32_t CacheImage::Word(uint64_t Position) const {
    const size_t At = static_cast<size_t>(Position);
    return static_cast<uint32_t>(Bytes.at(At)) | static_cast<uint32_t>(Bytes.at(At + 1)) << 8 |
           static_cast<uint32_t>(Bytes.at(At + 2)) << 16 |
           static_cast<uint32_t>(Bytes.at(At + 3)) << 24;
}

void CacheImage::SetWord(uint64_t Position, uint32_t Value) {
    const size_t At = static_cast<size_t>(Position);
    for (size_t I = 0; I < 4; ++I) {
        Bytes.at(At + I) = static_cast<uint8_t>(Value >> (8 * I));
    }
}

bool CacheImage::WriteTo(const std::string& Path) const {
    std::FILE* Stream = std::fopen(Path.c_str(), "wb");
    if (Stream == nullptr) {
        return false;
    }
    // fwrite of zero bytes returns 0, so an empty image needs its own case. The stream is closed
    // before Written is looked at, so it is closed either way, and a failure to flush buffered
    // bytes counts as well.
    const bool Written = Bytes.empty() || std::fwrite(Bytes.data(), Bytes.size(), 1, Stream) == 1;
    return std::fclose(Stream) == 0 && Written;
}

// Grows the WordTable to Words entries in place; a smaller or equal count changes nothing. New
// entries are inserted after the old ones and filled with 0xFF, the terminator. With 3 entries
// grown to 5, 8 bytes go in at 16 + 12 = 28 bytes past the table's header.
void CacheImage::WidenWordTable(uint32_t Words) {
    const uint32_t Had = Word(WordTableHeader);
    if (Words <= Had) {
        return;
    }
    const uint64_t Added = 4 * uint64_t{Words - Had};
    const auto At = static_cast<std::ptrdiff_t>(WordTableHeader + 16 + 4 * uint64_t{Had});
    Bytes.insert(Bytes.begin() + At, static_cast<size_t>(Added), 0xFF);
    SetWord(WordTableHeader, Words);
    for (uint64_t* Behind : {&PairTableHeader, &DirectoryHeader, &DirectoryEntries, &NameArea,
                             &ItemWordTableHeader, &SizedAreaHeader, &DataBlockHeader, &DataArea}) {
        // An offset of 0 means that the section does not exist, as with the pair table of versions
        // other than 5, and has to stay 0.
        if (*Behind != 0) {
            *Behind += Added;
        }
    }
    // Word 3 of the DataBlockHeader holds the position of block 0, and byte 28 of the file holds
    // the file size; both are out of date after the insertion.
    SetWord(DataBlockHeader + 12, U32(DataArea));
    SetWord(28, U32(Bytes.size()));
}

// Links Count blocks in a row, each to the next. First 4 and Count 3 set entry 4 to 5 and entry 5
// to 6; entry 6 keeps its value, so the end of the chain is up to the caller. A Count of 0 or 1
// writes nothing.
void CacheImage::ChainBlocks(uint32_t First, uint32_t Count) {
    for (uint32_t Block = First; Block + 1 < uint64_t{First} + Count; ++Block) {
        SetWord(WordTableHeader + 16 + 4 * uint64_t{Block}, Block + 1);
    }
}

bool ReadWholeFile(const std::string& Path, std::vector<uint8_t>& Data) {
    Data.clear();
    std::FILE* Stream = std::fopen(Path.c_str(), "rb");
    if (Stream == nullptr) {
        return false;
    }
    std::vector<uint8_t> Buffer(65536);
    size_t Got = 0;
    while ((Got = std::fread(Buffer.data(), 1, Buffer.size(), Stream)) > 0) {
        Data.insert(Data.end(), Buffer.begin(), Buffer.begin() + static_cast<std::ptrdiff_t>(Got));
    }
    // fread gives 0 both at the end and on an error, and only ferror tells them apart. After a
    // failed read, Data still holds what was read before it.
    const bool Failed = std::ferror(Stream) != 0;
    const bool Closed = std::fclose(Stream) == 0;
    return !Failed && Closed;
}

std::vector<uint8_t> Bytes(const std::string& Text) {
    return std::vector<uint8_t>(Text.begin(), Text.end());
}

CacheWriter::CacheWriter(const WriterOptions& Options) : Settings(Options) {
    // PlanBlocks and the copying divide by the block size, so 0 is refused before any item is
    // added.
    if (Settings.BlockSize == 0) {
        throw std::invalid_argument("block size 0");
    }
    // Item 0 is the root: a folder without a name or a parent. The directory's loops over names
    // and links rely on it being first and begin at item 1.
    Items.push_back(Item{"", kNone, true, {}, {}, 0});
}

uint32_t CacheWriter::AddFolder(uint32_t Parent, const std::string& Name) {
    Items.push_back(Item{Name, Parent, true, {}, {}, 0});
    return U32(Items.size() - 1);
}

uint32_t CacheWriter::AddFile(uint32_t Parent, const std::string& Name,
                              const std::vector<uint8_t>& Data) {
    Items.push_back(Item{Name, Parent, false, Data, {}, Data.size()});
    return U32(Items.size() - 1);
}

uint32_t CacheWriter::AddFileFrom(uint32_t Parent, const std::string& Name,
                                  const std::string& SourcePath, uint64_t Size) {
    // An empty Source marks an item whose data is held in memory, so a file on disk cannot have
    // one. Size is not compared with the file here; CopyItem does that while reading.
    if (SourcePath.empty()) {
        throw std::invalid_argument("no source for " + Name);
    }
    Items.push_back(Item{Name, Parent, false, {}, SourcePath, Size});
    return U32(Items.size() - 1);
}

uint32_t CacheWriter::AddFile(uint32_t Parent, const std::string& Name, const std::string& Data) {
    return AddFile(Parent, Name, Bytes(Data));
}

// Walks Path from the root, reusing a folder of the same name and parent or adding it. "a/b/c.txt"
// with Data finds or adds a, then b inside it, then adds the file. Without Data the last part is a
// folder too. Files are not looked up, so the same file path given twice makes two items.
uint32_t CacheWriter::AddPath(const std::string& Path, const std::vector<uint8_t>* Data) {
    uint32_t Parent = kRootItem;
    size_t Start = 0;
    while (Start <= Path.size()) {
        size_t End = Path.find('/', Start);
        const bool Last = End == std::string::npos;
        if (Last) {
            End = Path.size();
        }
        const std::string Part = Path.substr(Start, End - Start);
        if (Last && Data != nullptr) {
            return AddFile(Parent, Part, *Data);
        }
        uint32_t Found = kNone;
        for (uint32_t I = 1; I < Items.size(); ++I) {
            if (Items[I].IsFolder && Items[I].Parent == Parent && Items[I].Name == Part) {
                Found = I;
                break;
            }
        }
        Parent = Found != kNone ? Found : AddFolder(Parent, Part);
        if (Last) {
            return Parent;
        }
        Start = End + 1;
    }
    return Parent;
}

// Everything about a cache but its file data: the bytes before the data area
// and where each file's blocks go.
struct CacheWriter::Layout {
    CacheImage Image; // Bytes: everything before the data area
    uint64_t BlockSize = 0;
    uint64_t DataArea = 0;
    uint64_t TotalSize = 0;
    uint32_t BlockTotal = 0;
    uint32_t UsedBlocks = 0;
    uint32_t RecordTotal = 0;
    size_t FileSizeWord = 0;
    // Blocks are numbered back to back in item order; Physical maps those
    // numbers to the blocks they occupy (empty: the same numbers).
    std::vector<uint32_t> FirstLogical;
    // 0 for folders and empty files, whose FirstLogical is kNone; code that uses FirstLogical
    // tests for one or the other first.
    std::vector<uint32_t> BlocksOf;
    std::vector<uint32_t> Physical;
    std::vector<Piece> Pieces; // in item order, each item's in chain order
    std::vector<uint32_t> RecordOfPiece;

    uint32_t Block(uint64_t Logical) const {
        return Physical.empty() ? U32(Logical) : Physical[static_cast<size_t>(Logical)];
    }
    // Where a logical block starts in the finished file. With Physical {2, 0, 1}, a block size of
    // 100 and the data area at 1000, logical block 0 starts at 1200 and block 1 at 1000.
    uint64_t Position(uint64_t Logical) const {
        return DataArea + uint64_t{Block(Logical)} * BlockSize;
    }
};

void CacheWriter::PlanBlocks(Layout& Plan) const {
    Plan.BlockSize = Settings.BlockSize;
    Plan.FirstLogical.assign(Items.size(), kNone);
    Plan.BlocksOf.assign(Items.size(), 0);
    uint64_t Used = 0;
    for (size_t I = 0; I < Items.size(); ++I) {
        const Item& It = Items[I];
        if (It.IsFolder || It.Size == 0) {
            continue;
        }
        // The directory and the piece records hold sizes and offsets in 32-bit words.
        if (It.Size > 0xFFFFFFFFu) {
            Refuse("a file of 4 GiB or more: " + It.Name);
        }
        // Rounded up, so a partly filled last block counts: with blocks of 100 bytes, 200 bytes
        // take 2 blocks and 201 take 3.
        const uint64_t Blocks = (It.Size + Plan.BlockSize - 1) / Plan.BlockSize;
        Plan.FirstLogical[I] = U32(Used);
        Plan.BlocksOf[I] = U32(Blocks);
        Used += Blocks;
        // Used has 64 bits and is checked after each file, so the narrowing of the next file's
        // first block loses nothing.
        if (Used + Settings.SpareBlocks > 0xFFFFFFFFu) {
            Refuse("more than 2^32 - 1 data blocks");
        }
    }
    Plan.UsedBlocks = U32(Used);
    Plan.BlockTotal = U32(Used + Settings.SpareBlocks);
    if (Settings.Fragment) {
        Random Draws(*Settings.Fragment);
        // Only the used blocks are shuffled among themselves. Spare blocks stay behind them, which
        // keeps UsedBlocks right as the number of the first unused block.
        Plan.Physical = Order(Plan.UsedBlocks, &Draws);
    }
}

void CacheWriter::PlanRecords(Layout& Plan) const {
    std::optional<Random> Splits;
    std::optional<Random> Shuffle;
    if (Settings.Fragment) {
        // Splits and record order draw from streams of their own, so the number of draws taken for
        // one kind of choice does not shift the results of another.
        Splits.emplace(*Settings.Fragment ^ kSplitDraws);
        Shuffle.emplace(*Settings.Fragment ^ kRecordDraws);
    }
    const uint64_t BlockSize = Plan.BlockSize;
    for (uint32_t I = 0; I < Items.size(); ++I) {
        const uint32_t Blocks = Plan.BlocksOf[I];
        if (Blocks == 0) {
            continue;
        }
        // Block numbers within the file where its pieces start.
        std::vector<uint32_t> Cuts{0};
        // About one in four files of two or more blocks is split, into 2 to 4 pieces but never
        // more than it has blocks. A file of B blocks has B - 1 inner places to cut, so that limit
        // also lets the search for unused cuts come to an end.
        if (Splits && Blocks >= 2 && Splits->Below(4) == 0) {
            const uint32_t Count = std::min(2 + Splits->Below(3), Blocks);
            while (Cuts.size() < Count) {
                const uint32_t Cut = 1 + Splits->Below(Blocks - 1);
                if (std::find(Cuts.begin(), Cuts.end(), Cut) == Cuts.end()) {
                    Cuts.push_back(Cut);
                }
            }
            std::sort(Cuts.begin(), Cuts.end());
        }
        // The end of the last piece, so that neighbouring cuts bound each piece: {0, 2, 3, 5}
        // means blocks 0-1, 2 and 3-4.
        Cuts.push_back(Blocks);
        const uint64_t Delivered = DeliveredLength(I);
        // Pieces stop where the delivered data stops. With those cuts, blocks of 100 bytes and 250
        // bytes delivered, the pieces are 0-200 and 200-250, and the one starting at 300 gets no
        // record. A file cut to length 0 has no piece at all.
        for (size_t C = 0; C + 1 < Cuts.size() && Cuts[C] * BlockSize < Delivered; ++C) {
            const uint64_t Start = Cuts[C] * BlockSize;
            const uint64_t End = std::min(Delivered, Cuts[C + 1] * BlockSize);
            Plan.Pieces.push_back(
                Piece{Start, U32(End - Start), Plan.FirstLogical[I] + Cuts[C], I});
        }
    }
    const uint64_t Records = uint64_t{Settings.LeadingMarkerRecords} + Plan.Pieces.size() +
                             Settings.TrailingMarkerRecords;
    // Record numbers must stay below kNone, and the total itself is written as the link that leads
    // nowhere.
    if (Records > 0xFFFFFFFEu) {
        Refuse("more than 2^32 - 2 BlockEntry records");
    }
    Plan.RecordTotal = U32(Records);
    Plan.RecordOfPiece = Order(U32(Plan.Pieces.size()), Shuffle ? &*Shuffle : nullptr);
    CacheImage& Image = Plan.Image;
    Image.BlockEntryOfItem.assign(Items.size(), kNone);
    Image.RecordsOfItem.assign(Items.size(), {});
    for (size_t P = 0; P < Plan.Pieces.size(); ++P) {
        // Order counts from 0, while leading marker records come first in the table, so each
        // number moves up by their count.
        Plan.RecordOfPiece[P] += Settings.LeadingMarkerRecords;
        std::vector<uint32_t>& Chain = Image.RecordsOfItem[Plan.Pieces[P].Item];
        // Pieces come in file order, so the first one met for an item is the head of its chain,
        // wherever its record lies in the table.
        if (Chain.empty()) {
            Image.BlockEntryOfItem[Plan.Pieces[P].Item] = Plan.RecordOfPiece[P];
        }
        Chain.push_back(Plan.RecordOfPiece[P]);
    }
}

void CacheWriter::PutRecords(Layout& Plan) const {
    const WriterOptions& S = Settings;
    const uint32_t N = Plan.RecordTotal;
    std::vector<uint8_t>& Out = Plan.Image.Bytes;
    // FileHeader.
    for (uint32_t W : {1u, 1u, S.Version, kAppId, kAppVersion, 0u, 0u}) {
        Put(Out, W); // header version, cache type, format, application, its version, mounted
    }
    // The total is known only when the data area has been placed; PutTail comes back to this word.
    Plan.FileSizeWord = Out.size();
    Put(Out, 0);           // file size, filled in at the end
    Put(Out, S.BlockSize); // block size
    Put(Out, N);           // block count of the lookup
    Put(Out, 0);           // checksum, filled in at the end

    // BlockEntryHeader.
    Plan.Image.BlockEntryHeader = Out.size();
    Put(Out, N);
    Put(Out, U32(Plan.Pieces.size()));
    for (int W = 0; W < 6; ++W) {
        Put(Out, 0);
    }

    Plan.Image.BlockEntries = Out.size();
    const auto PutMarkers = [&](uint32_t Count) {
        for (uint32_t R = 0; R < Count; ++R) {
            for (uint32_t W : {kUnusedBlockMarkerWord, 0u, 0u, 0u, N, N, 0u}) {
                Put(Out, W);
            }
        }
    };
    PutMarkers(S.LeadingMarkerRecords);
    std::vector<uint32_t> PieceAt(Plan.Pieces.size());
    for (size_t P = 0; P < Plan.Pieces.size(); ++P) {
        // Turns the map around, because records are written in table order and not in piece order.
        // With one leading marker and RecordOfPiece {3, 1, 2}, PieceAt is {1, 2, 0}: piece 1 is
        // written first.
        PieceAt[Plan.RecordOfPiece[P] - S.LeadingMarkerRecords] = U32(P);
    }
    for (const uint32_t P : PieceAt) {
        const Piece& Run = Plan.Pieces[P];
        // Pieces of one item lie side by side in Plan.Pieces, so a neighbour with the same item is
        // the next or previous link of the chain.
        const bool HasNext = P + 1 < Plan.Pieces.size() && Plan.Pieces[P + 1].Item == Run.Item;
        const bool HasPrevious = P > 0 && Plan.Pieces[P - 1].Item == Run.Item;
        Put(Out, kUsedBlockFlags);
        Put(Out, U32(Run.Offset)); // where this piece starts within the file
        Put(Out, Run.Length);
        Put(Out, Plan.Block(Run.FirstLogical));
        Put(Out, HasNext ? Plan.RecordOfPiece[P + 1] : N);     // next piece
        Put(Out, HasPrevious ? Plan.RecordOfPiece[P - 1] : N); // previous; N for the head
        Put(Out, Run.Item);
    }
    PutMarkers(S.TrailingMarkerRecords);
}

void CacheWriter::PutWordTable(Layout& Plan) const {
    CacheImage& Image = Plan.Image;
    std::vector<uint8_t>& Out = Image.Bytes;
    // WordTable: the next data block of each block in the same piece.
    Image.WordTableHeader = Out.size();
    Put(Out, Plan.BlockTotal);
    Put(Out, Plan.UsedBlocks); // first unused block
    Put(Out, 0xFFFFFFFFu);     // terminator
    Put(Out, 0);               // checksum
    const uint64_t Words = Out.size();
    // Filling with 0xFF makes each entry the terminator. Only blocks with a successor are set
    // below, so the last block of each piece and the spare blocks already end their chains.
    Out.resize(static_cast<size_t>(Words + 4 * uint64_t{Plan.BlockTotal}), 0xFF);
    for (const Piece& Run : Plan.Pieces) {
        const uint64_t Blocks = (uint64_t{Run.Length} + Plan.BlockSize - 1) / Plan.BlockSize;
        // The links join occupied blocks, not logical ones: a piece whose three blocks lie at 4, 1
        // and 3 sets entry 4 to 1 and entry 1 to 3, and leaves entry 3 as the terminator.
        for (uint64_t B = Run.FirstLogical; B + 1 < Run.FirstLogical + Blocks; ++B) {
            Image.SetWord(Words + 4 * uint64_t{Plan.Block(B)}, Plan.Block(B + 1));
        }
    }

    if (Settings.Version == 5) {
        const uint32_t N = Plan.RecordTotal;
        Image.PairTableHeader = Out.size();
        for (uint32_t W : {N, 0u, 0u, N - 1, 0u}) {
            Put(Out, W);
        }
        // A doubly linked list through the records in table order, with N for no neighbour. For N
        // = 3 the pairs are (3, 1), (0, 2) and (1, 3).
        for (uint32_t R = 0; R < N; ++R) {
            Put(Out, R == 0 ? N : R - 1);
            Put(Out, R + 1 < N ? R + 1 : N);
        }
    }
}

void CacheWriter::PutDirectory(Layout& Plan) const {
    const uint32_t ItemTotal = U32(Items.size());
    std::vector<uint8_t>& Out = Plan.Image.Bytes;
    // Directory: header, records, names, three word tables, slack.
    std::vector<uint8_t> Names;
    std::vector<uint32_t> NameOffset(ItemTotal, 0);
    Names.push_back(0); // the root's name
    for (uint32_t I = 1; I < ItemTotal; ++I) {
        NameOffset[I] = U32(Names.size());
        Names.insert(Names.end(), Items[I].Name.begin(), Items[I].Name.end());
        Names.push_back(0);
    }
    const uint32_t FirstTableWords = 2;
    const uint32_t ThirdTableWords = 1;
    // The header holds the full size, so it is worked out before anything is written: 14 header
    // words are 56 bytes and 7 words per item are 28. A root and one file named "a" give 56 + 56 +
    // 3 + 20 = 135 bytes before slack. Names are not padded, so the words after them may start at
    // an odd position.
    const uint64_t DirectorySize = 56 + 28 * uint64_t{ItemTotal} + Names.size() +
                                   4 * (uint64_t{FirstTableWords} + ItemTotal + ThirdTableWords) +
                                   Settings.DirectorySlack;
    if (DirectorySize > 0xFFFFFFFFu) {
        Refuse("a directory of 4 GiB or more");
    }
    Plan.Image.DirectoryHeader = Out.size();
    const size_t DirectoryStart = Out.size();
    for (uint32_t W :
         {4u, kAppId, kAppVersion, ItemTotal, 0u, ItemTotal, U32(DirectorySize), U32(Names.size()),
          FirstTableWords, ThirdTableWords, 0u, 0x8000u, ItemTotal, 0u}) {
        // Header version, application, its version, Ni, first record index,
        // dummy item count, Sd, NameArea length, the word tables, checksum.
        Put(Out, W);
    }
    PutDirectoryEntries(Plan);
    Plan.Image.NameArea = Out.size();
    Out.insert(Out.end(), Names.begin(), Names.end());
    for (uint32_t W = 0; W < FirstTableWords; ++W) {
        Put(Out, W);
    }
    for (uint32_t I = 0; I < ItemTotal; ++I) {
        Put(Out, I);
    }
    for (uint32_t W = 0; W < ThirdTableWords; ++W) {
        Put(Out, 0);
    }
    Out.insert(Out.end(), Settings.DirectorySlack, 0xA5);
    // Catches a change to one of the parts written above that was not carried over into the size
    // formula.
    if (Out.size() - DirectoryStart != DirectorySize) {
        throw std::logic_error("directory size mismatch");
    }
}

void CacheWriter::PutDirectoryEntries(Layout& Plan) const {
    const uint32_t ItemTotal = U32(Items.size());
    std::vector<uint8_t>& Out = Plan.Image.Bytes;
    // Sibling and child links, for a tree that other readers could walk.
    std::vector<uint32_t> FirstChild(ItemTotal, 0);
    std::vector<uint32_t> NextSibling(ItemTotal, 0);
    // Going backwards and putting each item in front of its parent's list leaves siblings in
    // ascending order: root children 1, 2 and 3 give first child 1 and links 1 to 2 to 3. The root
    // is nobody's sibling or child, so 0 can end a list.
    for (uint32_t I = ItemTotal; I-- > 1;) {
        const uint32_t P = Items[I].Parent;
        if (P < ItemTotal) {
            NextSibling[I] = FirstChild[P];
            FirstChild[P] = I;
        }
    }
    Plan.Image.DirectoryEntries = Out.size();
    uint32_t NameOffset = 0;
    for (uint32_t I = 0; I < ItemTotal; ++I) {
        const Item& It = Items[I];
        Put(Out, NameOffset);
        // The full size is written even when the data is to be cut short, so the entry and the
        // piece records then disagree on purpose.
        Put(Out, It.IsFolder ? 0 : U32(It.Size));
        Put(Out, MapEntryWord(Plan, I));
        Put(Out, It.IsFolder ? 0 : 0x00004000u); // flags: 0 is a folder
        Put(Out, It.Parent);
        Put(Out, NextSibling[I]);
        Put(Out, It.IsFolder ? FirstChild[I] : 0);
        // Has to advance just as PutDirectory lays out the names: one byte for the root, then each
        // name and its NUL.
        NameOffset += U32(I == 0 ? 1 : It.Name.size() + 1);
    }
}

void CacheWriter::PutTail(Layout& Plan) const {
    const WriterOptions& S = Settings;
    CacheImage& Image = Plan.Image;
    std::vector<uint8_t>& Out = Image.Bytes;
    // ItemWordTable: the first data block of each item.
    Image.ItemWordTableHeader = Out.size();
    Put(Out, 1);
    Put(Out, U32(Items.size()));
    for (const uint32_t First : Plan.FirstLogical) {
        // A file's first block is given as the block it occupies after scattering; folders and
        // empty files keep kNone.
        Put(Out, First == kNone ? kNone : Plan.Block(First));
    }

    Image.SizedAreaHeader = Out.size();
    if (S.Checksums) {
        PutChecksumTable(Plan);
    } else {
        // The placeholder: four words whose word 2 counts the records after them.
        for (uint32_t W : {1u, 16 + 8 * S.SizedAreaRecords, 1u, 0u, S.SizedAreaRecords, 0u}) {
            Put(Out, W);
        }
        for (uint32_t R = 0; R < S.SizedAreaRecords; ++R) {
            Put(Out, R);
            Put(Out, 0x11111111u * (R + 1));
        }
    }

    // DataBlockHeader; data block 0 follows the gap.
    Image.DataBlockHeader = Out.size();
    // 24 bytes are the six header words written below, and the gap comes after them. The position
    // has to be known before the header that contains it is written.
    Plan.DataArea = Out.size() + 24 + uint64_t{S.DataAreaGap};
    if (Plan.DataArea > 0xFFFFFFFFu) {
        Refuse("data block 0 at or past 4 GiB");
    }
    for (uint32_t W :
         {kAppVersion, Plan.BlockTotal, S.BlockSize, U32(Plan.DataArea), Plan.UsedBlocks, 0u}) {
        Put(Out, W); // ..., position of block 0, blocks used, checksum
    }
    Out.insert(Out.end(), S.DataAreaGap, 0x5A);
    Image.DataArea = Plan.DataArea;
    Plan.TotalSize = Plan.DataArea + uint64_t{Plan.BlockTotal} * Plan.BlockSize;
    Image.SetWord(Plan.FileSizeWord, U32(Plan.TotalSize));
}

void CacheWriter::PutChecksumTable(Layout& Plan) const {
    using namespace gcf::checksum_table;
    CacheImage& Image = Plan.Image;
    std::vector<uint8_t>& Out = Image.Bytes;
    // The length of what follows this word: the table's head, map entries, checksums and
    // signature, but not the two words in front.
    const uint64_t Length = kHeadSize + kMapEntrySize * Image.MapEntryCount +
                            kChecksumSize * Image.ChecksumCount + kTableSignatureSize;
    if (Length > 0xFFFFFFFFu) {
        Refuse("a checksum table of 4 GiB or more");
    }
    Put(Out, 1);
    Put(Out, U32(Length));
    Image.ChecksumTable = Out.size();
    for (uint32_t W : {kSignatureWord, kVersionWord, Image.MapEntryCount, Image.ChecksumCount}) {
        Put(Out, W);
    }
    // One entry per file in item order: its count of checksums, the first.
    std::vector<uint32_t> Count(Items.size(), 0);
    std::vector<uint32_t> First = Image.FirstChecksumOfItem;
    for (uint32_t I = 0; I < Items.size(); ++I) {
        Count[I] = U32(ChunkCount(Items[I].Size));
    }
    // The changes touch only the words written here. The plan keeps the real first checksums, so
    // ChecksumBytes still finds a file's checksums by them. An item number out of range throws.
    for (const ChecksumDamage::MapEntryWords& Change : Settings.Damage.MapEntries) {
        Count.at(Change.Item) = Change.Count.value_or(Count.at(Change.Item));
        First.at(Change.Item) = Change.First.value_or(First.at(Change.Item));
    }
    for (uint32_t I = 0; I < Items.size(); ++I) {
        if (Image.MapEntryOfItem[I] != kNoMapEntry) {
            Put(Out, Count[I]);
            Put(Out, First[I]);
        }
    }
    // The checksums are known once the data is copied, the signature never.
    Out.insert(Out.end(),
               static_cast<size_t>(kChecksumSize * Image.ChecksumCount + kTableSignatureSize), 0);
}

// Map entries in item order, one per file, each file's checksums after those
// of the files before it.
void CacheWriter::PlanChecksums(Layout& Plan) const {
    CacheImage& Image = Plan.Image;
    Image.MapEntryOfItem.assign(Items.size(), checksum_table::kNoMapEntry);
    Image.FirstChecksumOfItem.assign(Items.size(), 0);
    if (!Settings.Checksums) {
        return;
    }
    uint64_t Checksums = 0;
    for (uint32_t I = 0; I < Items.size(); ++I) {
        // Empty files get a map entry too, with no checksums; only folders have none. Files of 3,
        // 0 and 2 checksums start at 0, 3 and 3, for a total of 5.
        if (!Items[I].IsFolder) {
            Image.MapEntryOfItem[I] = Image.MapEntryCount++;
            Image.FirstChecksumOfItem[I] = U32(Checksums);
            Checksums += ChunkCount(Items[I].Size);
        }
    }
    // Start numbers may have been narrowed in the loop before this test, but such a plan is
    // dropped here by the throw.
    if (Checksums > 0xFFFFFFFFu) {
        Refuse("2^32 checksums or more");
    }
    Image.ChecksumCount = U32(Checksums);
}

uint32_t CacheWriter::MapEntryWord(const Layout& Plan, uint32_t Index) const {
    // A requested change wins over both normal cases, and the first one for an item counts.
    for (const ChecksumDamage::MapIndex& Change : Settings.Damage.MapIndexes) {
        if (Change.Item == Index) {
            return Change.MapEntry;
        }
    }
    if (!Settings.Checksums) {
        return Items[Index].IsFolder ? 0xFFFFFFFFu : Index; // what earlier writers put there
    }
    return Plan.Image.MapEntryOfItem[Index];
}

// The data bytes of an item that really reach the cache. The shortest cut wins and none can
// lengthen a file: size 250 with cuts of 400 and 120 gives 120. PlanRecords and Deliver both ask
// here, so records and written data agree.
uint64_t CacheWriter::DeliveredLength(uint32_t Index) const {
    uint64_t Length = Items[Index].Size;
    for (const ChecksumDamage::ShortData& Cut : Settings.Damage.ShortFiles) {
        if (Cut.Item == Index) {
            Length = std::min(Length, Cut.Length);
        }
    }
    return Length;
}

std::vector<uint8_t> CacheWriter::ChecksumBytes(const CacheImage& Image,
                                                const CopiedData& Copied) const {
    std::vector<uint32_t> Words = Copied.Checksums;
    for (const ChecksumDamage::ChecksumWord& Change : Settings.Damage.ChecksumWords) {
        // Chunk counts from the item's own first checksum in the list shared by all files.
        Words.at(Image.FirstChecksumOfItem.at(Change.Item) + size_t{Change.Chunk}) = Change.Word;
    }
    std::vector<uint8_t> Bytes;
    for (const uint32_t Word : Words) {
        Put(Bytes, Word);
    }
    return Bytes;
}

// The planning steps go first because the sections need their numbers: PlanRecords uses the blocks
// from PlanBlocks, and the directory uses the map entries from PlanChecksums. The Put steps append
// to one buffer, so their order is the order in the file, and PutTail must be last because it
// fixes the data area and the total size.
CacheWriter::Layout CacheWriter::Plan() const {
    Layout Plan;
    PlanBlocks(Plan);
    PlanChecksums(Plan);
    PlanRecords(Plan);
    PutRecords(Plan);
    PutWordTable(Plan);
    PutDirectory(Plan);
    PutTail(Plan);
    return Plan;
}

// Reads one item in stretches that are unbroken in the cache, sums them and passes them to
// Deliver. A source file that turns out shorter or longer than its given size throws.
void CacheWriter::CopyItem(const Layout& Plan, uint32_t Index, const DataSink& Sink,
                           CopiedData& Copied) const {
    const Item& It = Items[Index];
    const uint64_t BlockSize = Plan.BlockSize;
    const uint64_t First = Plan.FirstLogical[Index];
    FilePtr Source;
    std::vector<uint8_t> Buffer;
    if (!It.Source.empty()) {
        Source.reset(std::fopen(It.Source.c_str(), "rb"));
        if (!Source) {
            FileFailed("cannot read", It.Source);
        }
        Buffer.resize(static_cast<size_t>(std::min(kChunk, It.Size)));
    }
    ChunkChecksumStream Checksums;
    for (uint64_t Done = 0; Done < It.Size;) {
        // One stretch: to the end of its block, and on through blocks that
        // follow it in the cache, up to a chunk.
        uint64_t Last = First + Done / BlockSize;
        uint64_t Length = std::min(BlockSize - Done % BlockSize, It.Size - Done);
        // The size test stands before the block test, so Last + 1 is looked up only while the item
        // has another block. With blocks of 4 bytes, 10 bytes of data and blocks at 5, 6 and 2,
        // the stretches are 8 bytes and then 2.
        while (Length < kChunk && Done + Length < It.Size &&
               Plan.Block(Last + 1) == Plan.Block(Last) + 1) {
            ++Last;
            Length += std::min(BlockSize, It.Size - Done - Length);
        }
        // Whole blocks may have carried the stretch past a chunk. After the trim, the next stretch
        // can start inside a block, which is why Done % BlockSize is taken into account above.
        Length = std::min(Length, kChunk);
        const uint8_t* Data = nullptr;
        if (!Source) {
            Data = &It.Data[static_cast<size_t>(Done)];
        } else {
            if (std::fread(Buffer.data(), 1, static_cast<size_t>(Length), Source.get()) != Length) {
                if (std::ferror(Source.get()) != 0) {
                    FileFailed("cannot read", It.Source);
                }
                throw std::runtime_error(It.Source + " changed size while being written");
            }
            Data = Buffer.data();
        }
        // Sum and checksums are taken from the item's full, unchanged data. Deliver applies the
        // damage afterwards, so a flipped or missing byte disagrees with them.
        Copied.Sum += ByteSum(Data, static_cast<size_t>(Length));
        if (Settings.Checksums) {
            Checksums.Add(Data, static_cast<size_t>(Length), Copied.Checksums);
        }
        Deliver(Plan, Index, Done, Data, static_cast<size_t>(Length), Sink);
        Done += Length;
    }
    // One more readable byte after Size means that the source has grown; the short read above
    // covers one that has shrunk.
    if (Source && std::fgetc(Source.get()) != EOF) {
        throw std::runtime_error(It.Source + " changed size while being written");
    }
    Checksums.Finish(Copied.Checksums);
}

void CacheWriter::Deliver(const Layout& Plan, uint32_t Index, uint64_t Done, const uint8_t* Data,
                          size_t Length, const DataSink& Sink) const {
    const uint64_t Delivered = DeliveredLength(Index);
    if (Done >= Delivered) {
        return;
    }
    const size_t Kept = static_cast<size_t>(std::min<uint64_t>(Length, Delivered - Done));
    std::vector<uint8_t> Damaged;
    for (const ChecksumDamage::ByteFlip& Flip : Settings.Damage.FlippedBytes) {
        // Offset >= Done is tested first, because the unsigned subtraction after it would wrap for
        // a byte before this stretch.
        if (Flip.Item == Index && Flip.Offset >= Done && Flip.Offset - Done < Kept) {
            // Copied only at the first hit, since Data may point into the item itself, which must
            // stay as it is for later builds.
            if (Damaged.empty()) {
                Damaged.assign(Data, Data + Kept); // NOLINT(*-pointer-arithmetic): Kept <= Length
            }
            Damaged[static_cast<size_t>(Flip.Offset - Done)] ^= 0xFF;
        }
    }
    const uint64_t First = Plan.FirstLogical[Index];
    // One position is enough for the whole stretch, because CopyItem ends it where the occupied
    // blocks stop following each other.
    Sink(Plan.Position(First + Done / Plan.BlockSize) + Done % Plan.BlockSize,
         Damaged.empty() ? Data : Damaged.data(), Kept);
}

CacheWriter::CopiedData CacheWriter::CopyData(const Layout& Plan, const DataSink& Sink) const {
    CopiedData Copied;
    for (uint32_t I = 0; I < Items.size(); ++I) {
        if (Plan.BlocksOf[I] != 0) {
            CopyItem(Plan, I, Sink, Copied);
        }
    }
    // Bytes of the slack past a file's end, each set to 0xFF.
    const uint8_t Flipped = 0xFF;
    for (const ChecksumDamage::ByteFlip& Flip : Settings.Damage.FlippedBytes) {
        const uint64_t Blocks = Plan.BlocksOf.at(Flip.Item);
        // Only offsets between the file's end and the end of its last block are handled here;
        // Deliver took those inside the data. With blocks of 100 bytes and a size of 250, offset
        // 260 is byte 60 of the third block. Offsets further out are ignored.
        if (Flip.Offset >= Items[Flip.Item].Size && Flip.Offset < Blocks * Plan.BlockSize) {
            const uint64_t Logical = Plan.FirstLogical[Flip.Item] + Flip.Offset / Plan.BlockSize;
            Sink(Plan.Position(Logical) + Flip.Offset % Plan.BlockSize, &Flipped, 1);
        }
    }
    return Copied;
}

CacheImage CacheWriter::Build() const {
    // The local variable hides the method of the same name, even in its own initializer, so the
    // call needs this->.
    Layout Plan = this->Plan();
    if (Plan.TotalSize > SIZE_MAX) {
        Refuse("more than this process can address");
    }
    CacheImage Image = std::move(Plan.Image);
    std::vector<uint8_t>& Out = Image.Bytes;
    // Taken while the checksum word and the checksum table are still 0, so adding the table's
    // bytes later counts each of them once.
    const uint32_t HeadSum = Checksum(Out, 0);
    Out.resize(static_cast<size_t>(Plan.TotalSize), 0);
    const auto Write = [&Out](uint64_t Position, const uint8_t* Data, size_t Length) {
        std::memcpy(&Out[static_cast<size_t>(Position)], Data, Length);
    };
    const CopiedData Copied = CopyData(Plan, Write);
    const std::vector<uint8_t> Checksums = ChecksumBytes(Image, Copied);
    if (!Checksums.empty()) {
        Write(Image.Checksum(0), Checksums.data(), Checksums.size());
    }
    // Byte 40 is the checksum word, the last of the FileHeader's eleven words. The sum counts that
    // word as 0.
    Image.SetWord(40, HeadSum + Copied.Sum + Checksum(Checksums, 0));
    return Image;
}

// Writes the same layout as Build without holding the whole cache in memory: data taken from
// source files passes through a buffer of at most 1 MiB.
void CacheWriter::WriteFile(const std::string& Path) const {
    const Layout Plan = this->Plan();
    const std::vector<uint8_t>& Head = Plan.Image.Bytes;
    std::vector<std::string> Sources;
    for (const Item& It : Items) {
        if (!It.Source.empty()) {
            Sources.push_back(It.Source);
        }
    }
    OutputFile Out(Path, Sources);
    uint64_t Cursor = 0;
    const auto Write = [&](uint64_t Position, const uint8_t* Data, size_t Length) {
        // Seeking flushes the stream: only where the data jumps.
        if ((Position != Cursor && !SeekTo(Out.Stream(), Position)) ||
            std::fwrite(Data, 1, Length, Out.Stream()) != Length) {
            FileFailed("cannot write", Path);
        }
        // Remembers where the stream stands, so data that follows on is written without a seek.
        Cursor = Position + Length;
    };
    Write(0, Head.data(), Head.size());
    const uint8_t Zero = 0;
    // Spare blocks and the slack of last blocks are never written on their own, so the last byte
    // sets the size. It goes before the data, which may then overwrite it. With no data blocks the
    // head is already the whole file.
    if (Plan.TotalSize > Head.size()) {
        Write(Plan.TotalSize - 1, &Zero, 1); // the file's full size; holes read as 0
    }
    const CopiedData Copied = CopyData(Plan, Write);
    const std::vector<uint8_t> Checksums = ChecksumBytes(Plan.Image, Copied);
    if (!Checksums.empty()) {
        Write(Plan.Image.Checksum(0), Checksums.data(), Checksums.size());
    }
    const uint32_t Sum = Checksum(Head, 0) + Copied.Sum + Checksum(Checksums, 0);
    std::vector<uint8_t> SumWord;
    Put(SumWord, Sum);
    // Last of the writes, since the sum needs the copied data and the final checksums.
    Write(40, SumWord.data(), SumWord.size());
    // Reached only when every write before it has succeeded, as a failed one throws.
    Out.Commit();
}

} // namespace gcf::writer
