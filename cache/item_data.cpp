#include "cache/item_data.h"

#include <algorithm>
#include <new>

namespace gcf {

namespace {
// Chain-end states of the memo. It covers only records below kUnresolved,
// so no record it holds can be taken for one of them; a file would need
// more than 112 GiB of records to reach them.
constexpr uint32_t kUnresolved = 0xFFFFFFFDu;
constexpr uint32_t kInProgress = 0xFFFFFFFEu;
} // namespace

size_t ItemRuns::RunHolding(uint64_t Offset) const {
    size_t Low = 0;
    size_t High = Total;
    while (Low < High) {
        const size_t Middle = Low + (High - Low) / 2;
        const DataRun& Run = (*this)[Middle];
        if (Offset < Run.Offset) {
            High = Middle;
        } else if (Offset - Run.Offset >= Run.Length) {
            Low = Middle + 1;
        } else {
            return Middle;
        }
    }
    return Total;
}

DataLocator::DataLocator(const GcfFile& Cache) : View(Cache.Image()), FileSize(Cache.FileLength()) {
    const GcfFile::Regions& At = Cache.Layout();
    BlockEntries = At.BlockEntries;
    BlockCount = Cache.BlockCount();
    RecordsInFile = std::min(BlockCount, Cache.BlockRecordsInFile());
    WordTableWords = At.WordTableWords;
    WordCount = Cache.WordTableCount();
    WordsLeft = WordCount;
    DataBlock0 = At.DataBlock0;
    BlockSize = Cache.DataBlockWords().BlockSize;
    // The memo could not tell such record indices from its states.
    ChainMemoUnavailable = RecordsInFile > kUnresolved;
}

namespace {
// Bit k set where word k names block Base + k. The compares go a byte each,
// so that they can be made several at a time, and eight of those bytes
// make a byte of bits with one multiplication: the flag of byte i lands
// in bit 56 + i and no two products meet.
uint64_t FollowOnBits(const uint32_t (&Words)[64], uint32_t Base) {
    uint8_t Flags[64];
    for (uint32_t Step = 0; Step < 64; ++Step) {
        Flags[Step] = Words[Step] == Base + Step ? 1 : 0;
    }
    uint64_t Bits = 0;
    for (uint32_t Byte = 0; Byte < 8; ++Byte) {
        uint64_t Eight = 0;
        for (uint32_t Flag = 0; Flag < 8; ++Flag) {
            Eight |= uint64_t{Flags[8 * Byte + Flag]} << (8 * Flag);
        }
        Bits |= ((Eight * 0x0102040810204080u) >> 56) << (8 * Byte);
    }
    return Bits;
}
} // namespace

// One pass over the WordTable words that lie in the file, in order, a
// bitmap word's worth of them at a time.
void DataLocator::MarkBlocksThatFollowOn() {
    if (!FollowsOn.empty()) {
        return;
    }
    const uint64_t InFile =
        View.Size() > WordTableWords ? (View.Size() - WordTableWords) / layout::kWordSize : 0;
    MarkedBlocks = std::min<uint64_t>(WordCount, InFile);
    // Every word counted lies in the view, so the count fits in memory's size.
    FollowsOn.assign(static_cast<size_t>(MarkedBlocks / kBitsAtOnce) + 2, 0);
    uint64_t First = 0;
    // Whole bitmap words: First + 64 is at most the WordTable's count, a
    // 32-bit word, so no block number here wraps. Every word counted lies
    // in the view; were one not read, its bitmap word would stay clear,
    // which only sends its pieces the slow way, as a word of 0 does below.
    for (; MarkedBlocks - First >= kBitsAtOnce; First += kBitsAtOnce) {
        uint32_t Words[kBitsAtOnce];
        if (View.ReadU32sLittleEndian(WordTableWords + layout::kWordSize * First, Words)) {
            FollowsOn[static_cast<size_t>(First / kBitsAtOnce)] =
                FollowOnBits(Words, static_cast<uint32_t>(First + 1));
        }
    }
    uint64_t Bits = 0;
    for (uint64_t Step = 0; First + Step < MarkedBlocks; ++Step) {
        uint32_t Word = 0;
        (void)View.ReadU32LittleEndian(WordTableWords + layout::kWordSize * (First + Step), Word);
        Bits |= static_cast<uint64_t>(Word == First + Step + 1) << Step;
    }
    FollowsOn[static_cast<size_t>(First / kBitsAtOnce)] = Bits;
}

// Links are followed only through records in the file below the block
// count; a chain through distinct such records has at most that many links,
// so any walk that goes on longer has met a loop.
uint32_t DataLocator::FollowLinks(uint32_t Record, uint64_t Links, bool& GoesOn) const {
    GoesOn = false;
    for (uint64_t Followed = 0;; ++Followed) {
        uint32_t Link = 0;
        if (!BlockLink(Record, Link)) {
            return kNoRecord;
        }
        if (Link == BlockCount) {
            return Record;
        }
        if (Link >= RecordsInFile) {
            return kNoRecord; // past the block count, or outside the file
        }
        if (Followed == Links) {
            GoesOn = true;
            return kNoRecord;
        }
        Record = Link;
    }
}

// Most chains are one record or a few, and are followed as they are. Once a
// chain runs longer, every chain from then on goes through a memo of where
// each record's chain ends, so locating every item stays linear in the
// records whatever links a damaged cache holds; without memory for the
// memo, chains are followed with the bound that no chain without a loop
// exceeds.
uint32_t DataLocator::FindBlockEntry(uint32_t Record) {
    if (Record >= RecordsInFile) {
        return kNoRecord;
    }
    if (ChainEnd.empty()) {
        bool GoesOn = false;
        const uint32_t Head = FollowLinks(Record, kShortChain, GoesOn);
        if (!GoesOn) {
            return Head;
        }
        if (!ChainMemoUnavailable) {
            try {
                ChainEnd.assign(RecordsInFile, kUnresolved);
            } catch (const std::bad_alloc&) {
                ChainMemoUnavailable = true;
            }
        }
        if (ChainMemoUnavailable) {
            return FollowLinks(Record, RecordsInFile, GoesOn);
        }
    }
    return FollowLinksThroughMemo(Record);
}

// Resolves where the chain from Record ends and remembers it for every
// record passed, so each record's link is read at most twice per open.
uint32_t DataLocator::FollowLinksThroughMemo(uint32_t Record) {
    uint32_t Result = kNoRecord;
    uint32_t Current = Record;
    for (;;) {
        const uint32_t Known = ChainEnd[Current];
        if (Known == kInProgress) {
            break; // a loop: Result stays kNoRecord
        }
        if (Known != kUnresolved) {
            Result = Known;
            break;
        }
        ChainEnd[Current] = kInProgress;
        uint32_t Link = 0;
        if (!BlockLink(Current, Link) || Link >= RecordsInFile) {
            if (Link == BlockCount) {
                Result = Current;
            }
            break;
        }
        Current = Link;
    }
    Current = Record;
    while (ChainEnd[Current] == kInProgress) {
        ChainEnd[Current] = Result;
        uint32_t Link = 0;
        if (!BlockLink(Current, Link) || Link >= RecordsInFile) {
            break;
        }
        Current = Link;
    }
    return Result;
}

// Pieces follow the head through word 4 until a link of the block count or
// more. A further piece must start where the pieces before it end, and none
// is empty, so no record but the head can come back, and the head would
// bring its blocks a second time.
bool DataLocator::LocateFromPieces(uint32_t Record, uint32_t Item, const Piece& First,
                                   std::vector<DataRun>& Runs) {
    Piece Words = First;
    const uint32_t Head = Words.Link == BlockCount ? Record : FindBlockEntry(Record);
    if (Head == kNoRecord || (Head != Record && !ReadPiece(Head, Words)) || Words.Length == 0 ||
        !AddPiece(Words.FirstBlock, Words.Length, 0, Runs)) {
        Runs.clear();
        return false;
    }
    uint64_t Located = Words.Length;
    for (uint32_t Next = Words.Next; Next < BlockCount; Next = Words.Next) {
        if (Next >= RecordsInFile || !ReadPiece(Next, Words) ||
            Words.Marker == kUnusedBlockMarker || Words.Item != Item || Words.Offset != Located ||
            Words.Length == 0 || !AddPiece(Words.FirstBlock, Words.Length, Located, Runs)) {
            Runs.clear();
            return false;
        }
        Located += Words.Length;
    }
    if (Runs.size() > 1 && !NoBlockTwice(Runs)) {
        Runs.clear();
        return false;
    }
    return true;
}

// A piece takes its length in blocks, rounded up: its first block, then
// each block that the WordTable names after the one before. The last
// block's word is not read. Blocks that follow each other are one stretch
// of the file, added as one run.
bool DataLocator::AddPiece(uint32_t FirstBlock, uint32_t Length, uint64_t Offset,
                           std::vector<DataRun>& Runs) {
    if (BlockSize == 0 || Length <= BlockSize) {
        return AddRun(BlockAddress(FirstBlock), Length, Offset, Runs); // no next block to read
    }
    uint32_t Block = FirstBlock;
    uint32_t Left = Length;
    while (Left != 0) {
        const uint64_t Start = BlockAddress(Block);
        uint32_t Stretch = 0;
        for (;;) {
            const uint32_t Take = std::min(Left, BlockSize);
            Stretch += Take;
            Left -= Take;
            uint32_t Next = 0;
            if (Left == 0) {
                break;
            }
            if (Block >= WordCount || WordsLeft == 0 ||
                !View.ReadU32LittleEndian(WordTableWords + layout::kWordSize * Block, Next)) {
                return false;
            }
            --WordsLeft;
            // Block is below the WordTable's count, so Block + 1 cannot wrap.
            const bool Follows = Next == Block + 1;
            Block = Next;
            if (!Follows) {
                break;
            }
        }
        if (!AddRun(Start, Stretch, Offset, Runs)) {
            return false;
        }
        Offset += Stretch;
    }
    return true;
}

// Bytes that follow the last run in the file extend it, so an item written
// back to back is one run. The item's data is a 32-bit count of bytes.
bool DataLocator::AddRun(uint64_t Position, uint32_t Length, uint64_t Offset,
                         std::vector<DataRun>& Runs) const {
    if (!InFile(Position, Length) || Offset + Length > 0xFFFFFFFFu) {
        return false;
    }
    if (!Runs.empty() && Runs.back().Position + Runs.back().Length == Position) {
        Runs.back().Length += Length;
        return true;
    }
    DataRun Run;
    Run.Position = Position;
    Run.Offset = static_cast<uint32_t>(Offset);
    Run.Length = Length;
    Runs.push_back(Run);
    return true;
}

// Every run starts at a block's first byte, so two runs share a block
// exactly when their bytes overlap: a run that starts at or past another's
// last byte starts past that one's last block too. The few runs of most
// items are compared pair by pair; many are sorted by where they lie.
bool DataLocator::NoBlockTwice(const std::vector<DataRun>& Runs) {
    if (BlockSize == 0) {
        return false; // every piece starts at the same byte
    }
    // Bitwise, not short-circuit: where runs lie follows no pattern that a
    // branch could foresee.
    const auto Overlap = [](const DataRun& First, const DataRun& Second) {
        return static_cast<unsigned>(First.Position < Second.Position + Second.Length) &
               static_cast<unsigned>(Second.Position < First.Position + First.Length);
    };
    constexpr size_t kPairwise = 16;
    if (Runs.size() <= kPairwise) {
        unsigned Shared = 0;
        for (size_t Later = 1; Later < Runs.size(); ++Later) {
            for (size_t Earlier = 0; Earlier < Later; ++Earlier) {
                Shared |= Overlap(Runs[Earlier], Runs[Later]);
            }
        }
        return Shared == 0;
    }
    Sorted.assign(Runs.begin(), Runs.end());
    std::sort(Sorted.begin(), Sorted.end(), [](const DataRun& Left, const DataRun& Right) {
        return Left.Position < Right.Position;
    });
    for (size_t Index = 1; Index < Sorted.size(); ++Index) {
        if (Overlap(Sorted[Index - 1], Sorted[Index]) != 0) {
            return false;
        }
    }
    return true;
}

} // namespace gcf
