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

uint64_t RunsLength(const ItemRuns& Runs) {
    if (!Runs.Located()) {
        return 0;
    }
    const DataRun& Last = Runs[Runs.Count() - 1];
    return uint64_t{Last.Offset} + Last.Length;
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
    const uint64_t InView =
        View.Size() > WordTableWords ? (View.Size() - WordTableWords) / layout::kWordSize : 0;
    ReadableWords = std::min<uint64_t>(WordCount, InView);
    // The memo could not tell such record indices from its states.
    Memo = RecordsInFile > kUnresolved ? ChainMemo::Unavailable : ChainMemo::NotMade;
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

// A long piece follows on when the first clear bit from its first block lies
// past its last: in the first block's own bitmap word, or in the first word
// after it that is not all set, which NotAllSet gives at once, so that a
// pass over items whose pieces are long costs no more than a short one.
bool DataLocator::LongPieceFollowsOn(uint64_t First, uint64_t Further) const {
    // First is below MarkedBlocks, so its word and the one after it exist.
    const auto At = static_cast<size_t>(First / kBitsAtOnce);
    const uint64_t Own = FollowsOn[At] | ((uint64_t{1} << (First % kBitsAtOnce)) - 1);
    uint64_t FirstClear = 0;
    if (Own != ~uint64_t{0}) {
        FirstClear = At * kBitsAtOnce + static_cast<uint64_t>(__builtin_ctzll(~Own));
    } else {
        const uint32_t Word = NotAllSet[At + 1];
        FirstClear =
            uint64_t{Word} * kBitsAtOnce + static_cast<uint64_t>(__builtin_ctzll(~FollowsOn[Word]));
    }
    return FirstClear >= First + Further;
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
    MarkedBlocks = ReadableWords;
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
    // The last word is never all set, so every word finds one.
    NotAllSet.resize(FollowsOn.size());
    for (size_t Word = FollowsOn.size(); Word-- != 0;) {
        NotAllSet[Word] =
            FollowsOn[Word] == ~uint64_t{0} ? NotAllSet[Word + 1] : static_cast<uint32_t>(Word);
    }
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

// Where the runs of the walk about to be made start in the store; room for
// a run per item and one per record is taken at the first walk of a pass,
// enough for most caches updated in place, so that the runs are seldom
// moved as they come.
size_t DataLocator::StartRuns() {
    if (Store.empty() && ItemsWanted != 0) {
        Store.reserve(static_cast<size_t>(uint64_t{ItemsWanted} + RecordsInFile));
    }
    return Store.size();
}

// An item's data from its first record: the usual one run at once, else
// from the head that the links reach.
ItemData DataLocator::Locate(uint32_t Record, uint32_t Item, const Piece& First) {
    uint64_t Position = 0;
    const Quick Tried = QuickRun(First, Position);
    return Tried == Quick::OneRun ? ItemData{ItemRuns(Position, First.Length)}
                                  : LocateBeyond(Record, Item, First, Tried, Position);
}

// The same once the first record was tried for the usual one run.
ItemData DataLocator::LocateBeyond(uint32_t Record, uint32_t Item, const Piece& First, Quick Tried,
                                   uint64_t Position) {
    if (Tried == Quick::Missing) {
        return Fail(DataRule::OutsideFile, Record, Position, First.Length, FileSize);
    }
    Piece Words = First;
    const uint32_t Head = Words.Link == BlockCount ? Record : FindBlockEntry(Record);
    if (Head == kNoRecord || (Head != Record && !ReadPiece(Head, Words))) {
        return Fail(DataRule::NoHead, Record, 0, Words.Link, BlockCount);
    }
    if (Words.Length == 0) {
        return Fail(DataRule::EmptyPiece, Head, 0, 0, 0);
    }
    // A head reached by links has not been tried for one run yet.
    uint64_t HeadAt = 0;
    const Quick HeadTried =
        Head == Record || Words.Next < BlockCount ? Quick::Pieces : QuickRun(Words, HeadAt);
    if (HeadTried == Quick::OneRun) {
        return ItemData{ItemRuns(HeadAt, Words.Length)};
    }
    if (HeadTried == Quick::Missing) {
        return Fail(DataRule::OutsideFile, Head, HeadAt, Words.Length, FileSize);
    }
    return LocatePieces(Record, Head, Item, Words);
}

ItemData DataLocator::Fail(DataRule What, uint32_t Record, uint64_t Position, uint64_t Value,
                           uint64_t Expected) {
    Broke = DataFault{What, 0, Record, Position, Value, Expected};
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
// so no other item walks them. A walk that meets a block that another
// item's walk took leaves the item to SharedPieces; Record, the item's
// first record, is where its runs are made from when it is read.
ItemData DataLocator::LocatePieces(uint32_t Record, uint32_t Head, uint32_t Item, Piece Words) {
    const size_t First = StartRuns();
    Broke = DataFault{};
    MetShared = false;
    uint32_t At = Head;
    const Piece HeadWords = Words;
    bool Sound = AddPiece(Words.FirstBlock, Words.Length, 0, First) == Words.Length;
    uint64_t Located = Words.Length;
    for (uint32_t Next = Words.Next; Sound && Next < BlockCount; Next = Words.Next) {
        At = Next;
        Sound = FurtherPiece(Next, Item, Located, Words) &&
                AddPiece(Words.FirstBlock, Words.Length, Located, First) == Words.Length;
        Located += Words.Length;
    }
    const size_t Count = Store.size() - First;
    ItemData Found;
    if (MetShared) {
        Store.resize(First);
        return SharedPieces(Record, Head, Item, HeadWords);
    }
    if (!Sound) {
        Broke.Record = At;
    } else if (!NoBlockTwice(First)) {
        Fail(DataRule::BlockTwice, Head, 0, FirstRepeat(First), 0);
    } else if (Count == 1) {
        Found.Runs = ItemRuns(Store[First].Position, Store[First].Length);
    } else {
        return ItemData{ItemRuns(&Store[First], Count, First)};
    }
    // Runs that no item holds are not kept.
    Store.resize(First);
    return Found;
}

// A shared item keeps the rules when each of its pieces does, as ReachFrom
// says for a piece of several blocks, and the pieces after the head keep the
// rules of further pieces; whether its pieces share a block is found when
// its runs are made. Nothing here walks the item's blocks.
ItemData DataLocator::SharedPieces(uint32_t Record, uint32_t Head, uint32_t Item, Piece Words) {
    uint64_t Located = 0;
    uint32_t At = Head;
    for (;;) {
        const uint64_t Holds = PieceHolds(Words);
        if (Words.Length > Holds) {
            return Fail(DataRule::ShortReach, At, BlockAddress(Words.FirstBlock), Words.Length,
                        Holds);
        }
        Located += Words.Length;
        if (Located > 0xFFFFFFFFu) {
            return Fail(DataRule::TooLong, At, 0, Located, 0xFFFFFFFFu);
        }
        if (Words.Next >= BlockCount) {
            break;
        }
        At = Words.Next;
        if (!FurtherPiece(At, Item, Located, Words)) {
            return {};
        }
    }
    ItemData Found;
    Found.SharedRecord = Record;
    Found.SharedLength = static_cast<uint32_t>(Located);
    return Found;
}

// The bytes of a piece that can be located from its first block: those in
// the file for a piece of one block, else the block's reach.
uint64_t DataLocator::PieceHolds(const Piece& Words) {
    const uint64_t Start = BlockAddress(Words.FirstBlock);
    if (BlockSize == 0 || Words.Length <= BlockSize) {
        return Start < FileSize ? std::min<uint64_t>(Words.Length, FileSize - Start) : 0;
    }
    return Words.FirstBlock < ReadableWords ? ReachFrom(Words.FirstBlock)
                                            : InsideFile(Words.FirstBlock);
}

// The bytes of Block that lie in the file, at most a block's.
uint64_t DataLocator::InsideFile(uint32_t Block) const {
    const uint64_t Start = BlockAddress(Block);
    return Start < FileSize ? std::min<uint64_t>(BlockSize, FileSize - Start) : 0;
}

// The bytes that a piece from Block can hold, as a walk would locate them:
// up to the first byte outside the file, the end of the first block whose
// word cannot be read, or the first block met again. Along one chain a
// block's reach is a block more than its successor's, and every block of a
// loop reaches around the loop, so each block is resolved once per locator:
// the path from Block is followed until a block already known, one that
// ends it, or one on the path itself, which closes a loop; then the path is
// resolved backwards. Reaches past what 32 bits count are held as that.
// Block lies below ReadableWords.
uint64_t DataLocator::ReachFrom(uint32_t Block) {
    if (Reach.empty()) {
        // Every readable word lies in the view, so the count fits in memory's size.
        Reach.assign(static_cast<size_t>(ReadableWords), kUnknown);
    }
    const auto EndsThere = [this](uint32_t At) {
        return At >= ReadableWords || InsideFile(At) < BlockSize;
    };
    if (EndsThere(Block)) {
        return InsideFile(Block);
    }
    Path.clear();
    uint64_t After = 0; // the reach of the block after the path
    for (uint32_t At = Block;;) {
        if (Reach[At] != kUnknown) {
            break; // known before the path came here
        }
        Reach[At] = kOnPath + Path.size();
        Path.push_back(At);
        uint32_t Next = 0;
        (void)View.ReadU32LittleEndian(WordTableWords + layout::kWordSize * At, Next);
        ++ChainWordsRead;
        if (EndsThere(Next)) {
            After = InsideFile(Next);
            break;
        }
        const uint64_t Known = Reach[Next];
        if (Known == kUnknown) {
            At = Next;
            continue;
        }
        if (Known >= kOnPath) {
            // A loop from Next back to it: each of its blocks reaches around it.
            const auto Loop = static_cast<size_t>(Known - kOnPath);
            After = std::min<uint64_t>(uint64_t{BlockSize} * (Path.size() - Loop), 0xFFFFFFFFu);
            for (size_t On = Loop; On < Path.size(); ++On) {
                Reach[Path[On]] = After;
            }
            Path.resize(Loop);
        } else {
            After = Known;
        }
        break;
    }
    for (; !Path.empty(); Path.pop_back()) {
        After = std::min<uint64_t>(BlockSize + After, 0xFFFFFFFFu);
        Reach[Path.back()] = After;
    }
    return Reach[Block];
}

// A piece takes its length in blocks, rounded up: its first block, then
// each block that the WordTable names after the one before. The last
// block's word is not read. Blocks that follow each other are one stretch
// of the file, added as one run. Returns the bytes of the piece located
// before the first word that cannot be read, the first byte outside the
// file or the first block taken before: Length when there is none.
uint64_t DataLocator::AddPiece(uint32_t FirstBlock, uint32_t Length, uint64_t Offset, size_t From) {
    if (BlockSize == 0 || Length <= BlockSize) {
        // No next block to read.
        return AddRun(BlockAddress(FirstBlock), Length, Offset, From) ? Length : 0;
    }
    if (FirstBlock >= WordCount) {
        // Named before the bytes of the block, which lie far past the file.
        Broke = DataFault{DataRule::BlockPastTable, 0, 0, 0, FirstBlock, WordCount};
        return 0;
    }
    uint32_t Block = FirstBlock;
    uint32_t Left = Length;
    uint64_t Done = 0;
    while (Left != 0) {
        const uint64_t Start = BlockAddress(Block);
        uint32_t Stretch = 0;
        bool Broken = false;
        for (;;) {
            if (!TakeBlock(Block, Start, Stretch, Offset + Done, From)) {
                Broken = true;
                break;
            }
            const uint32_t Take = std::min(Left, BlockSize);
            Stretch += Take;
            Left -= Take;
            uint32_t Next = 0;
            if (Left == 0) {
                break;
            }
            if (Block >= WordCount ||
                !View.ReadU32LittleEndian(WordTableWords + layout::kWordSize * Block, Next)) {
                Broke = DataFault{DataRule::BlockPastTable, 0, 0, 0, Block, WordCount};
                Broken = true;
                break;
            }
            ++ChainWordsRead;
            // Block is below the WordTable's count, so Block + 1 cannot wrap.
            const bool Follows = Next == Block + 1;
            Block = Next;
            if (!Follows) {
                break;
            }
        }
        if (Stretch != 0 && !AddRun(Start, Stretch, Offset + Done, From)) {
            return Done;
        }
        Done += Stretch;
        if (Broken) {
            return Done;
        }
    }
    return Done;
}

// Notes that the walk from From takes Block, whose stretch so far holds
// Stretch bytes from Start, Offset bytes into the item's data. A block that
// a walk took before stops this one: when it is one of this walk's own
// blocks, a block has come twice; when another's, the item is shared
// (MetShared). Blocks whose word cannot be read end a piece anyway and are
// not noted.
bool DataLocator::TakeBlock(uint32_t Block, uint64_t Start, uint32_t Stretch, uint64_t Offset,
                            size_t From) {
    if (Block >= ReadableWords) {
        return true;
    }
    if (Walked.empty()) {
        // Every readable word lies in the view, so the count fits in memory's size.
        Walked.assign(static_cast<size_t>(ReadableWords / kBitsAtOnce) + 1, 0);
    }
    uint64_t& Bits = Walked[Block / kBitsAtOnce];
    const uint64_t Bit = uint64_t{1} << (Block % kBitsAtOnce);
    if ((Bits & Bit) == 0) {
        Bits |= Bit;
        return true;
    }
    const uint64_t Position = BlockAddress(Block);
    bool Own = Position >= Start && Position - Start < Stretch;
    for (size_t Index = From; Index < Store.size() && !Own; ++Index) {
        Own = Position >= Store[Index].Position &&
              Position - Store[Index].Position < Store[Index].Length;
    }
    if (Own) {
        Broke = DataFault{DataRule::BlockTwice, 0, 0, 0, Offset + Stretch, 0};
    } else {
        MetShared = true;
    }
    return false;
}

// Bytes that follow the last run in the file extend it, so an item written
// back to back is one run; runs before From belong to other walks. The
// item's data is a 32-bit count of bytes.
bool DataLocator::AddRun(uint64_t Position, uint32_t Length, uint64_t Offset, size_t From) {
    if (!InFile(Position, Length)) {
        Broke = DataFault{DataRule::OutsideFile, 0, 0, Position, Length, FileSize};
        return false;
    }
    if (Offset + Length > 0xFFFFFFFFu) {
        Broke = DataFault{DataRule::TooLong, 0, 0, Position, Offset + Length, 0xFFFFFFFFu};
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

// The item alone: the blocks that other items' walks took are forgotten, so
// that every block the item's walk meets is its own.
ItemData DataLocator::LocateAlone(uint32_t Record, uint32_t Item) {
    std::fill(Walked.begin(), Walked.end(), 0);
    Piece Words;
    if (Record >= RecordsInFile || !ReadPiece(Record, Words)) {
        return Fail(DataRule::NoRecord, Record, 0, 0, 0);
    }
    return Locate(Record, Item, Words);
}

DataFault DataLocator::Explain(uint32_t Item) {
    Broke = DataFault{DataRule::NoRecord, 0, 0, 0, 0, 0};
    for (uint32_t Record = 0; Record < RecordsInFile; ++Record) {
        Piece Words;
        if (ReadPiece(Record, Words) && Words.Marker != kUnusedBlockMarker && Words.Item == Item) {
            if (LocateAlone(Record, Item).Located()) {
                Broke = DataFault{};
            }
            break;
        }
    }
    Broke.Item = Item;
    return Broke;
}

} // namespace gcf
