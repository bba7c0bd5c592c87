/*
 * Locates an item's bytes in a raw cache by plain scans and link following, on region positions
 * handed in by the caller. ReferenceRuns drives the work: it finds the first record naming the
 * item, walks back to the head of its chain, gathers the pieces forward, then turns each piece's
 * blocks into runs of the file. BytesOfRuns copies such runs out of the same bytes. A loop, a
 * piece out of place or a block past the end yields nullopt rather than partial runs.
 */
#include "tests/unit/reference_data.h"

#include <algorithm>
#include <set>

namespace gcf::testing {

namespace {

constexpr uint64_t kBlockCountAt = 36;
constexpr uint64_t kRecordSize = 28;

// Puts the low byte first, so 14 00 00 00 reads as 20 whatever the host's byte order. at() throws
// for a position past the end instead of reading there.
uint32_t WordAt(const std::vector<uint8_t>& Bytes, uint64_t Position) {
    uint32_t Word = 0;
    for (uint64_t Byte = 0; Byte < 4; ++Byte) {
        Word |= static_cast<uint32_t>(Bytes.at(static_cast<size_t>(Position + Byte))) << (8 * Byte);
    }
    return Word;
}

// The seven words in file order. RecordAt fills them by position, so moving a member would
// silently swap values.
struct Record {
    uint32_t Marker, Offset, Length, FirstBlock, Next, Previous, Item;
};

// Records are read from the directory, which ends with the DataBlockHeader.
bool RecordInFile(const std::vector<uint8_t>& Bytes, const GcfFile::Regions& At, uint64_t Index) {
    const uint64_t DirectoryEnd = std::min<uint64_t>(Bytes.size(), At.DataBlockHeader + 16);
    return At.BlockEntries + kRecordSize * (Index + 1) <= DirectoryEnd;
}

Record RecordAt(const std::vector<uint8_t>& Bytes, const GcfFile::Regions& At, uint64_t Index) {
    const uint64_t Start = At.BlockEntries + kRecordSize * Index;
    return {WordAt(Bytes, Start),      WordAt(Bytes, Start + 4),  WordAt(Bytes, Start + 8),
            WordAt(Bytes, Start + 12), WordAt(Bytes, Start + 16), WordAt(Bytes, Start + 20),
            WordAt(Bytes, Start + 24)};
}

// Appends the bytes from Position on, joined to the last run when they
// follow it in the file.
void AddRun(std::vector<DataRun>& Runs, uint64_t Position, uint32_t Length, uint64_t Offset) {
    // Offset is dropped on a merge because runs are added in item order: the joined bytes continue
    // the last run in the item as well. Blocks of 16 bytes at 400 and 416 become one run of 32.
    if (!Runs.empty() && Runs.back().Position + Runs.back().Length == Position) {
        Runs.back().Length += Length;
        return;
    }
    Runs.push_back(DataRun{Position, static_cast<uint32_t>(Offset), Length});
}

} // namespace

std::optional<uint32_t> ReferenceFirstRecord(const std::vector<uint8_t>& Bytes,
                                             const GcfFile::Regions& At, uint32_t Item) {
    const uint32_t Count = WordAt(Bytes, kBlockCountAt);
    for (uint64_t Index = 0; Index < Count; ++Index) {
        // Records lie in index order, so once one is cut off, all later ones are too and the scan
        // can stop.
        if (!RecordInFile(Bytes, At, Index)) {
            return std::nullopt;
        }
        const Record R = RecordAt(Bytes, At, Index);
        if (R.Marker != kUnusedBlockMarker && R.Item == Item) {
            return static_cast<uint32_t>(Index);
        }
    }
    return std::nullopt;
}

std::optional<uint32_t> ReferenceHead(const std::vector<uint8_t>& Bytes, const GcfFile::Regions& At,
                                      uint32_t Index) {
    const uint32_t Count = WordAt(Bytes, kBlockCountAt);
    // Starting with Index makes a link back to it count as a loop. Each step must add a new index,
    // so the walk ends.
    std::set<uint32_t> Seen{Index};
    for (;;) {
        const uint32_t Link = RecordAt(Bytes, At, Index).Previous;
        // A link equal to the count marks the head and must not be followed as a record. With a
        // count of 3, record 2 linking to 0 and record 0 linking to 3 give 0.
        if (Link == Count) {
            return Index;
        }
        if (Link > Count || !RecordInFile(Bytes, At, Link) || !Seen.insert(Link).second) {
            return std::nullopt;
        }
        Index = Link;
    }
}

std::optional<std::vector<DataRun>> ReferenceRuns(const std::vector<uint8_t>& Bytes,
                                                  const GcfFile::Regions& At, uint32_t Item) {
    const uint32_t Count = WordAt(Bytes, kBlockCountAt);
    const std::optional<uint32_t> First = ReferenceFirstRecord(Bytes, At, Item);
    const std::optional<uint32_t> Head =
        First ? ReferenceHead(Bytes, At, *First) : std::optional<uint32_t>();
    if (!Head || RecordAt(Bytes, At, *Head).Length == 0) {
        return std::nullopt;
    }
    // The pieces in chain order: the head, then word 4 on.
    std::vector<Record> Pieces{RecordAt(Bytes, At, *Head)};
    std::set<uint32_t> Seen{*Head};
    // Total is also the offset that the next piece must state: after a head of 16 bytes, the next
    // record has to say 16.
    uint64_t Total = Pieces.back().Length;
    for (uint32_t Next = Pieces.back().Next; Next < Count; Next = Pieces.back().Next) {
        if (!RecordInFile(Bytes, At, Next) || !Seen.insert(Next).second) {
            return std::nullopt;
        }
        const Record R = RecordAt(Bytes, At, Next);
        if (R.Marker == kUnusedBlockMarker || R.Item != Item || R.Offset != Total ||
            R.Length == 0) {
            return std::nullopt;
        }
        Pieces.push_back(R);
        Total += R.Length;
    }
    // A run's offset in the item is kept in 32 bits, so a larger total could not be expressed.
    if (Total > 0xFFFFFFFFu) {
        return std::nullopt;
    }
    const uint32_t WordCount = WordAt(Bytes, At.WordTableHeader);
    const uint32_t BlockSize = WordAt(Bytes, At.DataBlockHeader + 8);
    // Blocks of size 0 all start at DataBlock0: one piece can be taken whole from there, but a
    // second would cover the same bytes.
    if (BlockSize == 0 && Pieces.size() > 1) {
        return std::nullopt;
    }
    std::vector<DataRun> Runs;
    // Shared by all pieces, so a block reached twice is refused within one piece or between two.
    // This also ends a looping chain of words.
    std::set<uint32_t> Used;
    uint64_t Offset = 0;
    for (const Record& Piece : Pieces) {
        uint32_t Block = Piece.FirstBlock;
        uint64_t Left = Piece.Length;
        for (;;) {
            const uint64_t Take = BlockSize == 0 ? Left : std::min<uint64_t>(Left, BlockSize);
            const uint64_t Position = At.DataBlock0 + uint64_t{Block} * BlockSize;
            if (Position + Take > Bytes.size() || !Used.insert(Block).second) {
                return std::nullopt;
            }
            AddRun(Runs, Position, static_cast<uint32_t>(Take), Offset);
            Offset += Take;
            Left -= Take;
            if (Left == 0) {
                break;
            }
            // Tested only while bytes are still due, since the last block needs no successor: 20
            // bytes in 16-byte blocks take 16, read one word, then take 4.
            if (Block >= WordCount) {
                return std::nullopt;
            }
            Block = WordAt(Bytes, At.WordTableWords + 4 * uint64_t{Block});
        }
    }
    return Runs;
}

std::vector<uint8_t> BytesOfRuns(const std::vector<uint8_t>& Bytes,
                                 const std::vector<DataRun>& Runs) {
    std::vector<uint8_t> Data;
    for (const DataRun& Run : Runs) {
        // These iterators are not bounds-checked, so the runs must fit these same bytes, as those
        // from ReferenceRuns do.
        const auto From = Bytes.begin() + static_cast<std::ptrdiff_t>(Run.Position);
        Data.insert(Data.end(), From, From + Run.Length);
    }
    return Data;
}

} // namespace gcf::testing
