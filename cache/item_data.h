// Where an item's data lies in an open cache: its pieces, each a BlockEntry
// record, in chain order, and each piece's data blocks as the WordTable
// chains them, merged into runs of consecutive bytes of the file.
#pragma once

#include "cache/byte_view.h"
#include "cache/gcf_file.h"
#include "cache/open_fault.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace gcf {

// One stretch of an item's data that lies in consecutive bytes of the file:
// Length bytes at Position, which are bytes Offset on of the item's data.
struct DataRun {
    uint64_t Position = 0;
    uint32_t Offset = 0;
    uint32_t Length = 0;

    bool operator==(const DataRun& Other) const {
        return Position == Other.Position && Offset == Other.Offset && Length == Other.Length;
    }
};

// An item's runs in the order of its bytes, as a view: one run held by
// value, or several that live as long as whoever holds them. No runs means
// the item's data was not located.
class ItemRuns {
public:
    // Index of the runs in the locator's store, for runs held by value.
    static constexpr size_t kNotStored = ~size_t{0};

    ItemRuns() = default;
    // The one run of Length bytes at Position, made where it is held: a
    // DataRun made field by field and then copied whole is read back before
    // its parts have landed, which made building a list of 100,000 items
    // 25% slower.
    ItemRuns(uint64_t Position, uint32_t Length) : Total(1) {
        Single.Position = Position;
        Single.Length = Length;
    }
    // Count runs from First, which lies at Stored in the locator's store.
    ItemRuns(const DataRun* First, size_t Count, size_t Stored = kNotStored)
        : Many(First), Total(Count), StoredAt(Stored) {}

    bool Located() const { return Total != 0; }
    size_t Count() const { return Total; }
    // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic): Index < Count().
    const DataRun& operator[](size_t Index) const { return Many != nullptr ? Many[Index] : Single; }
    // Where the first run lies in the store.
    size_t Stored() const { return StoredAt; }
    // The run that holds byte Offset of the data, or Count() when none does.
    size_t RunHolding(uint64_t Offset) const;

private:
    DataRun Single;
    const DataRun* Many = nullptr;
    size_t Total = 0;
    size_t StoredAt = kNotStored;
};

// The number of bytes that Runs locate: they follow one another from byte 0
// of the item's data, so the last one ends there.
uint64_t RunsLength(const ItemRuns& Runs);

// Where an item's data lies, as the open found it. Most items have their
// own runs. An item whose blocks an earlier item's walk took first is
// shared: the open found that its data keeps the rules and how long it is,
// from what is kept once per block of the chains (DataLocator::ReachFrom),
// and its runs are made from its first record when it is read
// (DataLocator::LocateAlone), so that items on one chain never hold a copy
// of it each. Neither means the data was not located.
struct ItemData {
    ItemRuns Runs;
    uint32_t SharedRecord = kNoRecord; // the first record of a shared item
    uint32_t SharedLength = 0;         // the bytes of a shared item's data

    bool Shared() const { return SharedRecord != kNoRecord; }
    bool Located() const { return Runs.Located() || Shared(); }
    uint64_t Length() const { return Shared() ? SharedLength : RunsLength(Runs); }
};

// Locates the data of the items of one open cache, each item once, from the
// item's first record in the BlockEntry scan (ListOwnedRecords). Built once
// per open: it holds the bounds of the record chains, the memo of where the
// chains end, the blocks walked so far and, once items share blocks, how far
// a piece can reach from each block. The GcfFile must stay open while the
// locator is used.
class DataLocator {
public:
    explicit DataLocator(const GcfFile& Cache);

    // Hands Sink(Record, Owner) every BlockEntry record that the scan reads,
    // in ascending order, with the item it names: those below the block
    // count that lie wholly in the file, less the ones with the unused-block
    // marker. An item's first record handed over is where its lookup starts.
    template <typename RecordSink> void ListOwnedRecords(RecordSink&& Sink) const;

    // Locates the data of every item below ItemCount that Wanted(Item) asks
    // for, once each from its first record, and hands what it found to
    // Located(Item, const ItemData&) when the data keeps the rules. Runs held
    // by value may not be kept; the others lie in the store (TakeRuns) at
    // Stored(). Records that come in item order are taken as they come; once
    // one comes out of that order, as in a cache updated in place, the first
    // record of each item still to do is noted in one more pass and those
    // items are taken in item order. Wanted is asked once per record read.
    // An item's result depends on its own records and the blocks they name
    // alone; the blocks of the chains are walked about once in all.
    template <typename WantedItem, typename LocatedItem>
    void LocateEveryItem(uint32_t ItemCount, WantedItem&& Wanted, LocatedItem&& Located);

    // Item's data found from its first record as if no other item had been
    // located: its runs, never shared; the runs of a shared item as it is
    // read. Nothing located when the data breaks the rules: Fault() says how.
    ItemData LocateAlone(uint32_t Record, uint32_t Item);
    // What broke when Item's data cannot be located, from its first record,
    // as LocateAlone finds it; What is None when it can.
    DataFault Explain(uint32_t Item);
    // What broke the item located last, when it was not.
    const DataFault& Fault() const { return Broke; }

    // The runs of the items handed over with more than one, for whoever
    // keeps them; the locator holds none afterwards.
    std::vector<DataRun> TakeRuns() { return std::move(Store); }

    // The BlockEntry records that the scan reads.
    uint32_t RecordsRead() const { return RecordsInFile; }
    // WordTable words read one at a time while following block chains (the
    // pass that marks the blocks that follow on reads each word once more).
    uint64_t WordsRead() const { return ChainWordsRead; }

    // The head of the chain that the scan met at Record: the record reached
    // by word 5 links whose word 5 is the block count. kNoRecord for a link
    // that leaves the records in the file, or a loop.
    uint32_t FindBlockEntry(uint32_t Record);
    // Position of data block N, formed in 64 bits so it cannot wrap.
    uint64_t BlockAddress(uint32_t Block) const { return DataBlock0 + uint64_t{Block} * BlockSize; }

private:
    struct Piece {
        uint32_t Marker = 0;
        uint32_t Offset = 0;
        uint32_t Length = 0;
        uint32_t FirstBlock = 0;
        uint32_t Next = 0;
        uint32_t Link = 0;
        uint32_t Item = 0;
    };
    uint64_t BlockEntryAt(uint32_t Record) const {
        return BlockEntries + layout::kBlockEntrySize * Record;
    }
    bool ReadPiece(uint32_t Record, Piece& Words) const;
    enum class Quick : uint8_t { OneRun, Missing, Pieces };
    Quick QuickRun(const Piece& Words, uint64_t& Position) const;
    ItemData Locate(uint32_t Record, uint32_t Item, const Piece& First);
    ItemData LocateBeyond(uint32_t Record, uint32_t Item, const Piece& First, Quick Tried,
                          uint64_t Position);
    ItemData LocatePieces(uint32_t Record, uint32_t Head, uint32_t Item, Piece Words);
    ItemData SharedPieces(uint32_t Record, uint32_t Head, uint32_t Item, Piece Words);
    bool FurtherPiece(uint32_t Next, uint32_t Item, uint64_t Located, Piece& Words);
    ItemData Fail(DataRule What, uint32_t Record, uint64_t Position, uint64_t Value,
                  uint64_t Expected);
    void PrefetchAhead(const std::vector<uint32_t>& FirstRecord, uint32_t Item) const;
    bool BlocksFollowOn(uint32_t First, uint32_t Length) const;
    uint64_t FollowsOnFrom(uint64_t Block) const;
    bool LongPieceFollowsOn(uint64_t First, uint64_t Further) const;
    void MarkBlocksThatFollowOn();
    bool BlockOwner(uint32_t Record, uint32_t& Owner) const;
    bool BlockLink(uint32_t Record, uint32_t& Link) const;
    uint32_t FollowLinks(uint32_t Record, uint64_t Links, bool& GoesOn) const;
    uint32_t FollowLinksThroughMemo(uint32_t Record);
    uint64_t AddPiece(uint32_t FirstBlock, uint32_t Length, uint64_t Offset, size_t From);
    bool TakeBlock(uint32_t Block, uint64_t Start, uint32_t Stretch, uint64_t Offset, size_t From);
    bool AddRun(uint64_t Position, uint32_t Length, uint64_t Offset, size_t From);
    bool NoBlockTwice(size_t From);
    bool NoBlockTwiceSorted(size_t From);
    size_t StartRuns();
    uint64_t InsideFile(uint32_t Block) const;
    uint64_t ReachFrom(uint32_t Block);
    uint64_t PieceHolds(const Piece& Words);
    uint32_t FirstRepeat(size_t From) const;

    // Links followed without the memo before it is made.
    static constexpr uint64_t kShortChain = 64;

    // Data lies in the file, not in the view, which holds the directory.
    bool InFile(uint64_t Position, uint64_t Length) const {
        return Position <= FileSize && Length <= FileSize - Position;
    }

    const GcfFile& File;
    ByteView View;
    uint64_t FileSize = 0;
    uint64_t BlockEntries = 0;
    uint32_t BlockCount = 0;    // FileHeader word 9: the scan's bound, the chains' end
    uint32_t RecordsInFile = 0; // records below BlockCount that lie wholly in the file
    uint64_t WordTableWords = 0;
    uint32_t WordCount = 0;     // WordTableHeader word 0
    uint64_t ReadableWords = 0; // the words below WordCount that lie in the view
    uint64_t DataBlock0 = 0;
    uint32_t BlockSize = 0;
    uint32_t ItemsWanted = 0; // LocateEveryItem's count, for the store's room
    // Bit k is set when block k lies below the WordTable's count and its
    // word names block k + 1: a piece of consecutive blocks, the usual one,
    // is then checked by one look at its bits rather than a walk whose
    // length no branch could foresee. Made for the pass over every item;
    // until then no block is taken to follow on.
    static constexpr uint64_t kBitsAtOnce = 64;
    std::vector<uint64_t> FollowsOn;
    // For each bitmap word, the first word from it on that is not all set.
    std::vector<uint32_t> NotAllSet;
    uint64_t MarkedBlocks = 0; // blocks whose bit is made: ReadableWords, once made
    // Where each record's word 5 chain ends, made for the first long chain;
    // without memory for it, chains are followed with the loop bound alone.
    enum class ChainMemo : uint8_t { NotMade, Made, Unavailable };
    ChainMemo Memo = ChainMemo::NotMade;
    std::vector<uint32_t> ChainEnd;
    // A bit per block whose word can be read, set once a walk takes the
    // block: a walk that meets one of its own blocks has met a block twice,
    // one that meets another walk's leaves its item to ReachFrom, so that no
    // block's word is walked for more than one item. Made for the first walk.
    std::vector<uint64_t> Walked;
    bool MetShared = false; // the last AddPiece stopped at another walk's block
    // For each block whose word can be read, the bytes a piece from it can
    // hold, made as shared items ask (kUnknown until then); the blocks of
    // the path being resolved hold kOnPath plus their place on it.
    static constexpr uint64_t kUnknown = ~uint64_t{0};
    static constexpr uint64_t kOnPath = uint64_t{1} << 63;
    std::vector<uint64_t> Reach;
    std::vector<uint32_t> Path; // scratch of ReachFrom
    std::vector<DataRun> Store;
    uint64_t ChainWordsRead = 0;
    DataFault Broke;             // what broke the last item that failed
    std::vector<DataRun> Sorted; // scratch of NoBlockTwice
};

// The few steps that every item takes, kept where the pass's loop can take
// them in: out of line, LocateAll/100000 took 12.8 ns an item against 2.2.

// The whole record at once: every piece needs all but its word 0 and 5,
// and the first record its word 5 too.
inline bool DataLocator::ReadPiece(uint32_t Record, Piece& Words) const {
    uint32_t Record7[7];
    if (!View.ReadU32sLittleEndian(BlockEntryAt(Record), Record7)) {
        return false;
    }
    using namespace layout::block_entry;
    const auto WordAt = [&Record7](uint64_t Offset) { return Record7[Offset / layout::kWordSize]; };
    Words.Marker = WordAt(kMarker);
    Words.Offset = WordAt(kPieceOffset);
    Words.Length = WordAt(kDataLength);
    Words.FirstBlock = WordAt(kFirstBlock);
    Words.Next = WordAt(kNextPiece);
    Words.Link = WordAt(kLink);
    Words.Item = WordAt(kItem);
    return true;
}

// Where the item's data lies when its first record is its head, of one
// piece whose blocks follow each other: the usual item, in one run of its
// length from Position.
inline DataLocator::Quick DataLocator::QuickRun(const Piece& Words, uint64_t& Position) const {
    if (Words.Link != BlockCount || Words.Next < BlockCount || Words.Length == 0 ||
        !BlocksFollowOn(Words.FirstBlock, Words.Length)) {
        return Quick::Pieces;
    }
    Position = BlockAddress(Words.FirstBlock);
    return InFile(Position, Words.Length) ? Quick::OneRun : Quick::Missing;
}

// Bits Block on of FollowsOn, Block below MarkedBlocks; the word after the
// last holds none, so that the second word read is always there, and it is
// shifted in two steps, since no shift may take all 64 bits.
inline uint64_t DataLocator::FollowsOnFrom(uint64_t Block) const {
    // Below MarkedBlocks, whose words all lie in the view, so the index fits
    // in memory's own size.
    const auto At = static_cast<size_t>(Block / kBitsAtOnce);
    const uint64_t Low = FollowsOn[At] >> (Block % kBitsAtOnce);
    const uint64_t High = (FollowsOn[At + 1] << 1) << (kBitsAtOnce - 1 - Block % kBitsAtOnce);
    return Low | High;
}

// Whether a piece of Length bytes from block First takes the blocks that
// follow it, as the WordTable chains them: a look at the bitmap, a word of
// it at a time for long pieces.
inline bool DataLocator::BlocksFollowOn(uint32_t First, uint32_t Length) const {
    // A piece of one block has no word to read.
    if (BlockSize == 0 || Length <= BlockSize) {
        return true;
    }
    const uint64_t Further = (Length - 1U) / BlockSize;
    if (uint64_t{First} + Further > MarkedBlocks) {
        return false;
    }
    if (Further < kBitsAtOnce) {
        const uint64_t Wanted = (uint64_t{1} << Further) - 1;
        return (FollowsOnFrom(First) & Wanted) == Wanted;
    }
    return LongPieceFollowsOn(First, Further);
}

template <typename RecordSink> void DataLocator::ListOwnedRecords(RecordSink&& Sink) const {
    for (uint32_t Record = 0; Record < RecordsInFile; ++Record) {
        uint32_t Owner = 0;
        if (BlockOwner(Record, Owner)) {
            Sink(Record, Owner);
        }
    }
}

template <typename WantedItem, typename LocatedItem>
void DataLocator::LocateEveryItem(uint32_t ItemCount, WantedItem&& Wanted, LocatedItem&& Located) {
    std::vector<bool> Met(ItemCount, false);
    ItemsWanted = ItemCount;
    MarkBlocksThatFollowOn();
    // The pages read are given back every so many records or items.
    uint64_t Steps = 0;
    uint64_t NextRelease = GcfFile::kRecordsBetweenReleases;
    const auto Release = [&](uint32_t /*Step*/) {
        if (++Steps == NextRelease) {
            File.ReleaseTouchedPages();
            NextRelease += GcfFile::kRecordsBetweenReleases;
        }
    };
    // The usual one run is handed where the loops take it in, the rest out
    // of line. GCC keeps Hand out of line, for its two loops, unless told:
    // opening a back-to-back cache of 100,000 files then takes 56.0 M
    // instructions against 54.3 M.
    const auto HandBeyond = [&](uint32_t Record, uint32_t Item, const Piece& Words, Quick Tried,
                                uint64_t Position) {
        const ItemData Found = LocateBeyond(Record, Item, Words, Tried, Position);
        if (Found.Located()) {
            Located(Item, Found);
        }
    };
    const auto Hand = [&](uint32_t Record, uint32_t Item, const Piece& Words)
        __attribute__((always_inline)) {
        uint64_t Position = 0;
        const Quick Tried = QuickRun(Words, Position);
        if (Tried == Quick::OneRun) {
            Located(Item, ItemData{ItemRuns(Position, Words.Length)});
        } else {
            HandBeyond(Record, Item, Words, Tried, Position);
        }
    };
    uint32_t Last = 0;
    uint32_t Record = 0;
    for (; Record < RecordsInFile; ++Record) {
        Release(Record);
        Piece Words;
        if (!ReadPiece(Record, Words) || Words.Marker == kUnusedBlockMarker) {
            continue;
        }
        const uint32_t Owner = Words.Item;
        if (Owner >= ItemCount || !Wanted(Owner) || Met[Owner]) {
            continue;
        }
        if (Owner < Last) {
            break;
        }
        Last = Owner;
        Met[Owner] = true;
        Hand(Record, Owner, Words);
    }
    if (Record == RecordsInFile) {
        File.ReleaseTouchedPages();
        return;
    }
    std::vector<uint32_t> FirstRecord(ItemCount, kNoRecord);
    for (; Record < RecordsInFile; ++Record) {
        Release(Record);
        uint32_t Owner = 0;
        if (BlockOwner(Record, Owner) && Owner < ItemCount && FirstRecord[Owner] == kNoRecord &&
            !Met[Owner] && Wanted(Owner)) {
            FirstRecord[Owner] = Record;
        }
    }
    for (uint32_t Item = 0; Item < ItemCount; ++Item) {
        Release(Item);
        PrefetchAhead(FirstRecord, Item);
        Piece Words;
        if (FirstRecord[Item] != kNoRecord && ReadPiece(FirstRecord[Item], Words)) {
            Hand(FirstRecord[Item], Item, Words);
        }
    }
    File.ReleaseTouchedPages();
}

} // namespace gcf
