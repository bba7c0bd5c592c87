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

DataLocator::DataLocator(const GcfFile& Cache)
    : File(Cache), View(Cache.Image()), FileSize(Cache.FileLength()) {
    const GcfFile::Regions& At = Cache.Layout();
    BlockEntries = At.BlockEntries;
    BlockCount = Cache.BlockCount();
    RecordsInFile = std::min(BlockCount, Cache.BlockRecordsInFile());
    WordTableWords = At.WordTableWords;
    WordCount = Cache.WordTableCount();
    DataBlock0 = At.DataBlock0;
    BlockSize = Cache.DataBlockSize();
    // The memo could not tell such record indices from its states.
    Memo = RecordsInFile > kUnresolved ? ChainMemo::Unavailable : ChainMemo::NotMade;
    constexpr uint64_t kWorkAlwaysAllowed = uint64_t{1} << 20;
    WorkLeft = 8 * (uint64_t{WordCount} + RecordsInFile) + kWorkAlwaysAllowed;
}

// The item that a record names; false for one with the unused-block marker.
bool DataLocator::BlockOwner(uint32_t Record, uint32_t& Owner) const {
    uint32_t Marker = 0;
    return layout::ReadField(View, BlockEntryAt(Record), layout::block_entry::kMarker, Marker) &&
           Marker != kUnusedBlockMarker &&
           layout::ReadField(View, BlockEntryAt(Record), layout::block_entry::kItem, Owner);
}

bool DataLocator::BlockLink(uint32_t Record, uint32_t& Link) const {
    return layout::ReadField(View, BlockEntryAt(Record), layout::block_entry::kLink, Link);
}

// Items taken in item order read records and WordTable words scattered over
// the file, one after another (listing a fragmented cache of 100,000 files
// takes 4-6% longer without this): the records of the items a little ahead
// are asked for, the WordTable word of the first block of those nearer, whose
// records have come, and for those nearer still, whose first word has come
// too, the word after it and the records that their first record links to.
void DataLocator::PrefetchAhead(const std::vector<uint32_t>& FirstRecord, uint32_t Item) const {
    constexpr uint32_t kRecordsAhead = 32;
    constexpr uint32_t kWordsAhead = 16;
    constexpr uint32_t kLinksAhead = 8;
    const auto RecordAhead = [&](uint32_t Ahead) {
        return uint64_t{Item} + Ahead < FirstRecord.size() ? FirstRecord[Item + Ahead] : kNoRecord;
    };
    if (const uint32_t Record = RecordAhead(kRecordsAhead); Record != kNoRecord) {
        View.Prefetch(BlockEntryAt(Record));
        View.Prefetch(BlockEntryAt(Record) + layout::kBlockEntrySize - 1);
    }
    uint32_t Block = 0;
    if (const uint32_t Record = RecordAhead(kWordsAhead);
        Record != kNoRecord &&
        View.ReadU32LittleEndian(BlockEntryAt(Record) + layout::block_entry::kFirstBlock, Block)) {
        View.Prefetch(WordTableWords + layout::kWordSize * Block);
    }
    Piece Words;
    if (const uint32_t Record = RecordAhead(kLinksAhead);
        Record != kNoRecord && ReadPiece(Record, Words)) {
        uint32_t Next = 0;
        if (Words.FirstBlock < WordCount && Words.Length > BlockSize &&
            View.ReadU32LittleEndian(WordTableWords + layout::kWordSize * Words.FirstBlock, Next)) {
            View.Prefetch(WordTableWords + layout::kWordSize * Next);
        }
        if (Words.Next < RecordsInFile) {
            View.Prefetch(BlockEntryAt(Words.Next));
        }
        if (Words.Link < RecordsInFile) {
            View.Prefetch(BlockEntryAt(Words.Link));
        }
    }
}

// A long piece is checked a bitmap word at a time.
bool DataLocator::LongPieceFollowsOn(uint64_t First, uint64_t Further) const {
    for (uint64_t Block = First; Further != 0;) {
        const uint64_t Step = std::min(Further, kBitsAtOnce - 1);
        const uint64_t Wanted = (uint64_t{1} << Step) - 1;
        if ((FollowsOnFrom(Block) & Wanted) != Wanted) {
            return false;
        }
        Block += Step;
        Further -= Step;
    }
    return true;
}

namespace {
// Bit k set where word k names block Base + k. The compares go a byte each,
// and eight of those bytes make a byte of bits with one multiplication (the
// flag of byte i lands in bit 56 + i): LocateAll/100000 takes 235 us so,
// against 258 us with a shift per bit.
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
    if (Memo != ChainMemo::Made) {
        bool GoesOn = false;
        const uint32_t Head = FollowLinks(Record, kShortChain, GoesOn);
        if (!GoesOn) {
            return Head;
        }
        if (Memo == ChainMemo::NotMade) {
            try {
                ChainEnd.assign(RecordsInFile, kUnresolved);
                Memo = ChainMemo::Made;
            } catch (const std::bad_alloc&) {
                Memo = ChainMemo::Unavailable;
            }
        }
        if (Memo == ChainMemo::Unavailable) {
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

// One piece from the head: its blocks' chain is walked once for all the
// items whose data it is, and each takes the runs its length needs.
ItemRuns DataLocator::LocateOnePiece(uint32_t HeadRecord, const Piece& Head) {
    if (Head.FirstBlock >= WordCount) {
        return Fail(DataRule::BlockPastTable, HeadRecord, 0, Head.FirstBlock, WordCount);
    }
    const ChainWalk* Walked = WalkFrom(Head.FirstBlock, Head.Length);
    if (Walked == nullptr) {
        return Fail(DataRule::WorkSpent, HeadRecord, 0, 0, 0);
    }
    if (Head.Length > Walked->Reach) {
        Fault.Record = HeadRecord;
        return {};
    }
    const DataRun* First = &Store[Walked->First];
    const ItemRuns All(First, Walked->Count, Store[Walked->First + Walked->Count - 1].Length);
    // The walk made for this item ends where it does.
    const size_t Last =
        Head.Length == Walked->Walked ? Walked->Count - 1 : All.RunHolding(Head.Length - 1U);
    const DataRun LastRun = All[Last];
    if (Last == 0) {
        return ItemRuns(DataRun{LastRun.Position, 0, Head.Length});
    }
    return {First, Last + 1, Head.Length - LastRun.Offset, Walked->First};
}

// The walk of the chain from FirstBlock. A sound cache starts each chain
// in one item, so the first walk from a block is the item's own and only
// noted; a second item from the same block walks it again and keeps the
// walk, which every later one shares. Asked again for more bytes, a kept
// walk is made again at least twice as long, so that lengths growing one
// by one cost no more than twice the longest.
const DataLocator::ChainWalk* DataLocator::WalkFrom(uint32_t FirstBlock, uint32_t Length) {
    // The piece is longer than a block, so its first block lies below the
    // WordTable's count, whose words all lie in the view.
    if (WalkedFrom.empty()) {
        WalkedFrom.assign(static_cast<size_t>(WordCount / kBitsAtOnce) + 1, 0);
    }
    uint64_t& Bits = WalkedFrom[FirstBlock / kBitsAtOnce];
    const uint64_t Bit = uint64_t{1} << (FirstBlock % kBitsAtOnce);
    if ((Bits & Bit) == 0) {
        if (WorkLeft == 0) {
            return nullptr;
        }
        Bits |= Bit;
        Walk(FirstBlock, Length, OwnWalk);
        return &OwnWalk;
    }
    const auto Kept = SharedWalks.find(FirstBlock);
    const bool Longer = Kept != SharedWalks.end() && Length > Kept->second.Walked &&
                        Kept->second.Reach == Kept->second.Walked;
    if ((Kept == SharedWalks.end() || Longer) && WorkLeft == 0) {
        return nullptr;
    }
    if (Kept == SharedWalks.end()) {
        ChainWalk& Walked = SharedWalks[FirstBlock];
        Walk(FirstBlock, Length, Walked);
        return &Walked;
    }
    ChainWalk& Walked = Kept->second;
    if (Longer) {
        const uint64_t Twice = std::min<uint64_t>(2 * uint64_t{Walked.Walked}, 0xFFFFFFFFu);
        Walk(FirstBlock, static_cast<uint32_t>(std::max<uint64_t>(Length, Twice)), Walked);
    }
    return &Walked;
}

// A walk reading more words than the table holds has met a block twice, so
// it stops there; the bytes before the first block met twice, the first
// word not read or the first byte outside the file are its reach. Its runs
// go straight to the end of the store.
void DataLocator::Walk(uint32_t FirstBlock, uint32_t Length, ChainWalk& Found) {
    const size_t First = StartRuns();
    uint64_t WordsLeft = WordCount;
    const uint64_t Before = ChainWordsRead;
    Fault = DataFault{};
    uint64_t Reach = AddPiece(FirstBlock, Length, 0, First, WordsLeft);
    WorkLeft -= std::min(WorkLeft, ChainWordsRead - Before);
    if (!NoBlockTwice(First)) {
        const uint32_t Repeat = FirstRepeat(First);
        if (Repeat < Reach) {
            Reach = Repeat;
            Fault = DataFault{DataRule::BlockTwice, 0, 0, 0, Repeat, 0};
        }
    }
    Found.First = First;
    Found.Count = static_cast<uint32_t>(Store.size() - First);
    Found.Walked = Length;
    Found.Reach = static_cast<uint32_t>(Reach);
}

// The offset of the first block of the runs from From in the store that an
// earlier one holds too.
uint32_t DataLocator::FirstRepeat(size_t From) const {
    if (BlockSize == 0) {
        return 0; // every piece starts at the same byte
    }
    std::vector<std::pair<uint64_t, uint32_t>> Blocks; // position, offset
    for (size_t Index = From; Index < Store.size(); ++Index) {
        const DataRun& Run = Store[Index];
        for (uint64_t Into = 0; Into < Run.Length; Into += BlockSize) {
            Blocks.emplace_back(Run.Position + Into, static_cast<uint32_t>(Run.Offset + Into));
        }
    }
    std::sort(Blocks.begin(), Blocks.end());
    uint32_t First = 0xFFFFFFFFu;
    for (size_t Index = 1; Index < Blocks.size(); ++Index) {
        if (Blocks[Index].first == Blocks[Index - 1].first) {
            First = std::min(First, Blocks[Index].second);
        }
    }
    return First;
}

// Where the runs of the walk about to be made start in the store; room for
// a run per item and one per record is taken at the first, enough for most
// caches updated in place, so that the runs are seldom moved as they come.
size_t DataLocator::StartRuns() {
    if (Store.empty()) {
        Store.reserve(static_cast<size_t>(uint64_t{ItemsWanted} + RecordsInFile));
    }
    return Store.size();
}

// An item's data from its first record: the usual one run at once, else
// from the head that the links reach.
ItemRuns DataLocator::Locate(uint32_t Record, uint32_t Item, const Piece& First) {
    DataRun Only;
    const Quick Tried = QuickRun(First, Only);
    return Tried == Quick::OneRun ? ItemRuns(Only) : LocateBeyond(Record, Item, First, Tried, Only);
}

// The same once the first record was tried for the usual one run.
ItemRuns DataLocator::LocateBeyond(uint32_t Record, uint32_t Item, const Piece& First, Quick Tried,
                                   const DataRun& Only) {
    if (Tried == Quick::Missing) {
        return Fail(DataRule::OutsideFile, Record, Only.Position, Only.Length, FileSize);
    }
    Piece Words = First;
    const uint32_t Head = Words.Link == BlockCount ? Record : FindBlockEntry(Record);
    if (Head == kNoRecord || (Head != Record && !ReadPiece(Head, Words))) {
        return Fail(DataRule::NoHead, Record, 0, Words.Link, BlockCount);
    }
    if (Words.Length == 0) {
        return Fail(DataRule::EmptyPiece, Head, 0, 0, 0);
    }
    if (Words.Next < BlockCount) {
        return LocatePieces(Head, Item, Words);
    }
    // A head reached by links has not been tried for one run yet.
    DataRun HeadRun;
    const Quick HeadTried = Head == Record ? Quick::Pieces : QuickRun(Words, HeadRun);
    if (HeadTried == Quick::OneRun) {
        return ItemRuns(HeadRun);
    }
    if (HeadTried == Quick::Missing) {
        return Fail(DataRule::OutsideFile, Head, HeadRun.Position, HeadRun.Length, FileSize);
    }
    return LocateOnePiece(Head, Words);
}

ItemRuns DataLocator::Fail(DataRule What, uint32_t Record, uint64_t Position, uint64_t Value,
                           uint64_t Expected) {
    Fault = DataFault{What, 0, Record, Position, Value, Expected};
    return {};
}

// A piece after the first, read from Next: it must name the item, be in
// use, hold bytes, and start where the pieces before it end.
bool DataLocator::FurtherPiece(uint32_t Next, uint32_t Item, uint64_t Located, Piece& Words) {
    if (Next >= RecordsInFile || !ReadPiece(Next, Words)) {
        Fail(DataRule::PieceOutside, Next, 0, Next, RecordsInFile);
    } else if (Words.Marker == kUnusedBlockMarker) {
        Fail(DataRule::UnusedPiece, Next, 0, Words.Marker, 0);
    } else if (Words.Item != Item) {
        Fail(DataRule::OtherItem, Next, 0, Words.Item, Item);
    } else if (Words.Offset != Located) {
        Fail(DataRule::OutOfPlace, Next, 0, Words.Offset, Located);
    } else if (Words.Length == 0) {
        Fail(DataRule::EmptyPiece, Next, 0, 0, 0);
    } else {
        return true;
    }
    return false;
}

// Pieces follow the head through word 4 until a link of the block count or
// more. A further piece must start where the pieces before it end, and none
// is empty, so no record but the head can come back, and the head would
// bring its blocks a second time. The pieces after the head name the item,
// so no other item walks them.
ItemRuns DataLocator::LocatePieces(uint32_t Head, uint32_t Item, Piece Words) {
    if (WorkLeft == 0) {
        return Fail(DataRule::WorkSpent, Head, 0, 0, 0);
    }
    const size_t First = StartRuns();
    uint64_t WordsLeft = WordCount;
    const uint64_t Before = ChainWordsRead;
    uint32_t Record = Head;
    bool Sound = AddPiece(Words.FirstBlock, Words.Length, 0, First, WordsLeft) == Words.Length;
    uint64_t Located = Words.Length;
    for (uint32_t Next = Words.Next; Sound && Next < BlockCount; Next = Words.Next) {
        Record = Next;
        Sound = FurtherPiece(Next, Item, Located, Words) &&
                AddPiece(Words.FirstBlock, Words.Length, Located, First, WordsLeft) == Words.Length;
        Located += Words.Length;
    }
    const size_t Count = Store.size() - First;
    WorkLeft -= std::min<uint64_t>(WorkLeft, ChainWordsRead - Before + Count);
    ItemRuns Found;
    if (!Sound) {
        Fault.Record = Record;
    } else if (!NoBlockTwice(First)) {
        Fail(DataRule::BlockTwice, Head, 0, FirstRepeat(First), 0);
    } else if (Count == 1) {
        Found = ItemRuns(Store[First]);
    } else {
        return {&Store[First], Count, Store.back().Length, First};
    }
    // Only runs that several items share stay in the store.
    Store.resize(First);
    return Found;
}

// A piece takes its length in blocks, rounded up: its first block, then
// each block that the WordTable names after the one before. The last
// block's word is not read. Blocks that follow each other are one stretch
// of the file, added as one run. Returns the bytes of the piece located
// before the first word that cannot be read or the first byte outside the
// file: Length when there is none.
uint64_t DataLocator::AddPiece(uint32_t FirstBlock, uint32_t Length, uint64_t Offset, size_t From,
                               uint64_t& WordsLeft) {
    if (BlockSize == 0 || Length <= BlockSize) {
        // No next block to read.
        return AddRun(BlockAddress(FirstBlock), Length, Offset, From) ? Length : 0;
    }
    uint32_t Block = FirstBlock;
    uint32_t Left = Length;
    uint64_t Done = 0;
    while (Left != 0) {
        const uint64_t Start = BlockAddress(Block);
        uint32_t Stretch = 0;
        bool Broken = false;
        for (;;) {
            const uint32_t Take = std::min(Left, BlockSize);
            Stretch += Take;
            Left -= Take;
            uint32_t Next = 0;
            if (Left == 0) {
                break;
            }
            if (WordsLeft == 0) {
                // More words than the table holds: some block came twice.
                Fault = DataFault{DataRule::BlockTwice, 0, 0, 0, Offset + Done + Stretch, 0};
                Broken = true;
                break;
            }
            if (Block >= WordCount ||
                !View.ReadU32LittleEndian(WordTableWords + layout::kWordSize * Block, Next)) {
                Fault = DataFault{DataRule::BlockPastTable, 0, 0, 0, Block, WordCount};
                Broken = true;
                break;
            }
            --WordsLeft;
            ++ChainWordsRead;
            // Block is below the WordTable's count, so Block + 1 cannot wrap.
            const bool Follows = Next == Block + 1;
            Block = Next;
            if (!Follows) {
                break;
            }
        }
        if (!AddRun(Start, Stretch, Offset + Done, From)) {
            // The bytes of the stretch inside the file are kept too, for
            // the shorter items that share the walk.
            const uint64_t Inside =
                Start < FileSize ? std::min<uint64_t>(Stretch, FileSize - Start) : 0;
            const DataFault Cut = Fault;
            if (Inside != 0 && AddRun(Start, static_cast<uint32_t>(Inside), Offset + Done, From)) {
                Done += Inside;
            }
            Fault = Cut;
            return Done;
        }
        Done += Stretch;
        if (Broken) {
            return Done;
        }
    }
    return Done;
}

// Bytes that follow the last run in the file extend it, so an item written
// back to back is one run; runs before From belong to other walks. The
// item's data is a 32-bit count of bytes.
bool DataLocator::AddRun(uint64_t Position, uint32_t Length, uint64_t Offset, size_t From) {
    if (!InFile(Position, Length)) {
        Fault = DataFault{DataRule::OutsideFile, 0, 0, Position, Length, FileSize};
        return false;
    }
    if (Offset + Length > 0xFFFFFFFFu) {
        Fault = DataFault{DataRule::TooLong, 0, 0, Position, Offset + Length, 0xFFFFFFFFu};
        return false;
    }
    if (Store.size() > From && Store.back().Position + Store.back().Length == Position) {
        Store.back().Length += Length;
        return true;
    }
    DataRun Run;
    Run.Position = Position;
    Run.Offset = static_cast<uint32_t>(Offset);
    Run.Length = Length;
    Store.push_back(Run);
    return true;
}

namespace {
bool Overlap(const DataRun& First, const DataRun& Second) {
    return First.Position < Second.Position + Second.Length &&
           Second.Position < First.Position + First.Length;
}
} // namespace

// Every run starts at a block's first byte, so two runs share a block
// exactly when their bytes overlap: a run that starts at or past another's
// last byte starts past that one's last block too. The few runs of most
// items are compared pair by pair; many are sorted by where they lie.
bool DataLocator::NoBlockTwice(size_t From) {
    const size_t End = Store.size();
    if (End - From < 2) {
        return true;
    }
    if (BlockSize == 0) {
        return false; // every piece starts at the same byte
    }
    constexpr size_t kPairwise = 16;
    if (End - From > kPairwise) {
        return NoBlockTwiceSorted(From);
    }
    for (size_t Later = From + 1; Later < End; ++Later) {
        for (size_t Earlier = From; Earlier < Later; ++Earlier) {
            if (Overlap(Store[Earlier], Store[Later])) {
                return false;
            }
        }
    }
    return true;
}

bool DataLocator::NoBlockTwiceSorted(size_t From) {
    Sorted.assign(Store.begin() + static_cast<std::ptrdiff_t>(From), Store.end());
    std::sort(Sorted.begin(), Sorted.end(), [](const DataRun& Left, const DataRun& Right) {
        return Left.Position < Right.Position;
    });
    for (size_t Index = 1; Index < Sorted.size(); ++Index) {
        if (Overlap(Sorted[Index - 1], Sorted[Index])) {
            return false;
        }
    }
    return true;
}

} // namespace gcf

namespace gcf {

// The item's first record from the scan, located as the pass locates it,
// with what broke kept.
DataFault DataLocator::Explain(uint32_t Item) {
    MarkBlocksThatFollowOn();
    Fault = DataFault{DataRule::NoRecord, 0, 0, 0, 0, 0};
    for (uint32_t Record = 0; Record < RecordsInFile; ++Record) {
        Piece Words;
        if (ReadPiece(Record, Words) && Words.Marker != kUnusedBlockMarker && Words.Item == Item) {
            if (Locate(Record, Item, Words).Located()) {
                Fault = DataFault{};
            }
            break;
        }
    }
    Fault.Item = Item;
    return Fault;
}

} // namespace gcf
