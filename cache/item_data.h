// Where an item's data lies in an open cache: its pieces, each a BlockEntry
// record, in chain order, and each piece's data blocks as the WordTable
// chains them, merged into runs of consecutive bytes of the file.
#pragma once

#include "cache/byte_view.h"
#include "cache/gcf_file.h"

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
    ItemRuns() = default;
    explicit ItemRuns(const DataRun& Only) : Single(Only), Total(1) {}
    ItemRuns(const DataRun* First, size_t Count) : Many(First), Total(Count) {}

    bool Located() const { return Total != 0; }
    size_t Count() const { return Total; }
    const DataRun& operator[](size_t Index) const {
        // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic): Index < Count().
        return Data()[Index];
    }
    // The first of Count() runs in a row.
    const DataRun* Data() const { return Many != nullptr ? Many : &Single; }
    // The run that holds byte Offset of the data, or Count() when none does.
    size_t RunHolding(uint64_t Offset) const;

private:
    DataRun Single;
    const DataRun* Many = nullptr;
    size_t Total = 0;
};

// Locates the data of the items of one open cache, each item once, from the
// item's first record in the BlockEntry scan (ListOwnedRecords). Built once
// per open: it holds the bounds of the record chains, the memo of where the
// chains end, and how many WordTable words the cache can still be asked for.
// The GcfFile must stay open while the locator is used.
class DataLocator {
public:
    explicit DataLocator(const GcfFile& Cache);

    // Hands Sink(Record, Owner) every BlockEntry record that the scan reads,
    // in ascending order, with the item it names: those below the block
    // count that lie wholly in the file, less the ones with the unused-block
    // marker. An item's first record handed over is where its lookup starts.
    template <typename RecordSink> void ListOwnedRecords(RecordSink&& Sink) const;

    // Locates the data of every item below ItemCount that Wanted(Item) asks
    // for, once each from its first record, and hands the runs found to
    // Located(Item, const ItemRuns&), which may not keep the view. Records
    // that come in item order are taken as they come; once one comes out of
    // that order, as in a cache updated in place, the first record of each
    // item still to do is noted in one more pass and those items are taken
    // in item order, so that whoever keeps the runs writes them in order
    // too. Wanted is asked once per record read.
    template <typename WantedItem, typename LocatedItem>
    void LocateEveryItem(uint32_t ItemCount, WantedItem&& Wanted, LocatedItem&& Located);

    // The BlockEntry records that the scan reads.
    uint32_t RecordsRead() const { return RecordsInFile; }

    // The head of the chain that the scan met at Record: the record reached
    // by word 5 links whose word 5 is the block count. kNoRecord for a link
    // that leaves the records in the file, or a loop.
    uint32_t FindBlockEntry(uint32_t Record);
    // Position of data block N, formed in 64 bits so it cannot wrap.
    uint64_t BlockAddress(uint32_t Block) const { return DataBlock0 + uint64_t{Block} * BlockSize; }
    // The runs of Item's data, whose first record in the scan is Record,
    // into Runs (cleared first). False, with Runs empty, when the data cannot
    // be located: no head, a head of length 0, a chain or a block chain that
    // breaks the cache's rules, or a byte outside the file.
    bool LocateItemData(uint32_t Record, uint32_t Item, std::vector<DataRun>& Runs) {
        Piece Words;
        if (Record >= RecordsInFile || !ReadPiece(Record, Words)) {
            Runs.clear();
            return false;
        }
        return LocateFrom(Record, Item, Words, Runs);
    }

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
    // The whole record at once: every piece needs all but its word 0 and 5,
    // and the first record its word 5 too.
    bool ReadPiece(uint32_t Record, Piece& Words) const {
        uint32_t Record7[7];
        if (!View.ReadU32sLittleEndian(BlockEntryAt(Record), Record7)) {
            return false;
        }
        using namespace layout::block_entry;
        const auto WordAt = [&Record7](uint64_t Offset) {
            return Record7[Offset / layout::kWordSize];
        };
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
    // piece whose blocks follow each other: the usual item, in one run.
    // Kept where the loop over the records can take it in, since every item
    // comes here.
    enum class Quick : uint8_t { OneRun, Missing, Pieces };
    Quick QuickRun(const Piece& Words, DataRun& Run) {
        if (Words.Link != BlockCount || Words.Next < BlockCount || Words.Length == 0 ||
            !BlocksFollowOn(Words.FirstBlock, Words.Length)) {
            return Quick::Pieces;
        }
        Run = DataRun{BlockAddress(Words.FirstBlock), 0, Words.Length};
        return InFile(Run.Position, Run.Length) ? Quick::OneRun : Quick::Missing;
    }
    // The same from the first record's words, already read.
    bool LocateFrom(uint32_t Record, uint32_t Item, const Piece& Words,
                    std::vector<DataRun>& Runs) {
        Runs.clear();
        DataRun Only;
        switch (QuickRun(Words, Only)) {
        case Quick::OneRun:
            Runs.push_back(Only);
            return true;
        case Quick::Missing:
            return false;
        case Quick::Pieces:
            break;
        }
        return LocateFromPieces(Record, Item, Words, Runs);
    }
    bool LocateFromPieces(uint32_t Record, uint32_t Item, const Piece& First,
                          std::vector<DataRun>& Runs);
    // Locates Item from its first record's words and hands what it found to
    // Located: the usual one run as it is, several through Runs.
    template <typename LocatedItem>
    void LocateAndHand(uint32_t Record, uint32_t Item, const Piece& Words,
                       std::vector<DataRun>& Runs, LocatedItem& Located) {
        DataRun Only;
        switch (QuickRun(Words, Only)) {
        case Quick::OneRun:
            Located(Item, ItemRuns(Only));
            return;
        case Quick::Missing:
            return;
        case Quick::Pieces:
            break;
        }
        Runs.clear();
        if (LocateFromPieces(Record, Item, Words, Runs)) {
            Located(Item, ItemRuns(Runs.data(), Runs.size()));
        }
    }
    // Items taken in item order read records and WordTable words scattered
    // over the file, one after another: the records of the items a little
    // ahead are asked for, the WordTable word of the first block of those
    // nearer, whose records have come, and for those nearer still, whose
    // first word has come too, the word after it and the records that
    // their first record links to.
    void PrefetchAhead(const std::vector<uint32_t>& FirstRecord, uint32_t Item) const {
        constexpr uint32_t kRecordsAhead = 32;
        constexpr uint32_t kWordsAhead = 16;
        constexpr uint32_t kLinksAhead = 8;
        const auto RecordAhead = [&](uint32_t Ahead) {
            return uint64_t{Item} + Ahead < FirstRecord.size() ? FirstRecord[Item + Ahead]
                                                               : kNoRecord;
        };
        if (const uint32_t Record = RecordAhead(kRecordsAhead); Record != kNoRecord) {
            View.Prefetch(BlockEntryAt(Record));
            View.Prefetch(BlockEntryAt(Record) + layout::kBlockEntrySize - 1);
        }
        uint32_t Block = 0;
        if (const uint32_t Record = RecordAhead(kWordsAhead);
            Record != kNoRecord &&
            View.ReadU32LittleEndian(BlockEntryAt(Record) + layout::block_entry::kFirstBlock,
                                     Block)) {
            View.Prefetch(WordTableWords + layout::kWordSize * Block);
        }
        Piece Words;
        if (const uint32_t Record = RecordAhead(kLinksAhead);
            Record != kNoRecord && ReadPiece(Record, Words)) {
            uint32_t Next = 0;
            if (Words.FirstBlock < WordCount && Words.Length > BlockSize &&
                View.ReadU32LittleEndian(WordTableWords + layout::kWordSize * Words.FirstBlock,
                                         Next)) {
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
    // Whether a piece of Length bytes from block First takes the blocks
    // that follow it, as the WordTable chains them; the words read count
    // against what the cache can be asked for only then.
    bool BlocksFollowOn(uint32_t First, uint32_t Length) {
        // A piece of one block has no word to read.
        if (BlockSize == 0 || Length <= BlockSize) {
            return true;
        }
        const uint64_t Further = (Length - 1U) / BlockSize;
        if (Further > WordsLeft) {
            return false;
        }
        if (Further < kBitsAtOnce && !FollowsOn.empty()) {
            if (uint64_t{First} + Further > MarkedBlocks) {
                return false;
            }
            const uint64_t Wanted = (uint64_t{1} << Further) - 1;
            if ((FollowsOnFrom(First) & Wanted) != Wanted) {
                return false;
            }
            WordsLeft -= Further;
            return true;
        }
        if (uint64_t{First} + Further > WordCount) {
            return false;
        }
        for (uint64_t Step = 0; Step < Further; ++Step) {
            const uint64_t Block = First + Step;
            uint32_t Next = 0;
            if (!View.ReadU32LittleEndian(WordTableWords + layout::kWordSize * Block, Next) ||
                Next != Block + 1) {
                return false;
            }
        }
        WordsLeft -= Further;
        return true;
    }
    // Bits Block on of FollowsOn, Block below MarkedBlocks; the word after
    // the last holds none, so that the second word read is always there,
    // and it is shifted in two steps, since no shift may take all 64 bits.
    uint64_t FollowsOnFrom(uint64_t Block) const {
        // Below MarkedBlocks, whose words all lie in the view, so the index
        // fits in memory's own size.
        const auto At = static_cast<size_t>(Block / kBitsAtOnce);
        const uint64_t Low = FollowsOn[At] >> (Block % kBitsAtOnce);
        const uint64_t High = (FollowsOn[At + 1] << 1) << (kBitsAtOnce - 1 - Block % kBitsAtOnce);
        return Low | High;
    }
    void MarkBlocksThatFollowOn();
    // The item that a record names; false for one with the unused-block
    // marker. Asked only of records wholly inside the file, once each per
    // open, so kept where the scan's loop can take it in.
    bool BlockOwner(uint32_t Record, uint32_t& Owner) const {
        uint32_t Marker = 0;
        return layout::ReadField(View, BlockEntryAt(Record), layout::block_entry::kMarker,
                                 Marker) &&
               Marker != kUnusedBlockMarker &&
               layout::ReadField(View, BlockEntryAt(Record), layout::block_entry::kItem, Owner);
    }
    bool BlockLink(uint32_t Record, uint32_t& Link) const {
        return layout::ReadField(View, BlockEntryAt(Record), layout::block_entry::kLink, Link);
    }
    uint32_t FollowLinks(uint32_t Record, uint64_t Links, bool& GoesOn) const;
    uint32_t FollowLinksThroughMemo(uint32_t Record);
    bool AddPiece(uint32_t FirstBlock, uint32_t Length, uint64_t Offset,
                  std::vector<DataRun>& Runs);
    bool AddRun(uint64_t Position, uint32_t Length, uint64_t Offset,
                std::vector<DataRun>& Runs) const;
    bool NoBlockTwice(const std::vector<DataRun>& Runs);

    // Links followed without the memo before it is made.
    static constexpr uint64_t kShortChain = 64;

    // Data lies in the file, not in the view, which holds the directory.
    bool InFile(uint64_t Position, uint64_t Length) const {
        return Position <= FileSize && Length <= FileSize - Position;
    }

    ByteView View;
    uint64_t FileSize = 0;
    uint64_t BlockEntries = 0;
    uint32_t BlockCount = 0;    // FileHeader word 9: the scan's bound, the chains' end
    uint32_t RecordsInFile = 0; // records below BlockCount that lie wholly in the file
    uint64_t WordTableWords = 0;
    uint32_t WordCount = 0; // WordTableHeader word 0
    uint64_t DataBlock0 = 0;
    uint32_t BlockSize = 0;
    // A sound cache chains each block into at most one piece, so it is asked
    // for each WordTable word once at most; a cache whose pieces share their
    // blocks has its later items refused once the words are spent, which
    // keeps the work linear in the cache's size.
    uint64_t WordsLeft = 0;
    // Bit k is set when block k lies below the WordTable's count and its
    // word names block k + 1: a piece of consecutive blocks, the usual one,
    // is then checked by one look at its bits rather than a walk whose
    // length no branch could foresee. Made for the pass over every item.
    static constexpr uint64_t kBitsAtOnce = 64;
    std::vector<uint64_t> FollowsOn;
    uint64_t MarkedBlocks = 0; // blocks whose word lies in the file, below the count
    // Where each record's word 5 chain ends, made for the first long chain.
    std::vector<uint32_t> ChainEnd;
    bool ChainMemoUnavailable = false;
    std::vector<DataRun> Sorted; // scratch of NoBlockTwice
};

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
    std::vector<DataRun> Runs;
    std::vector<bool> Met(ItemCount, false);
    MarkBlocksThatFollowOn();
    uint32_t Last = 0;
    uint32_t Record = 0;
    for (; Record < RecordsInFile; ++Record) {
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
        LocateAndHand(Record, Owner, Words, Runs, Located);
    }
    if (Record == RecordsInFile) {
        return;
    }
    std::vector<uint32_t> FirstRecord(ItemCount, kNoRecord);
    for (; Record < RecordsInFile; ++Record) {
        uint32_t Owner = 0;
        if (BlockOwner(Record, Owner) && Owner < ItemCount && FirstRecord[Owner] == kNoRecord &&
            !Met[Owner] && Wanted(Owner)) {
            FirstRecord[Owner] = Record;
        }
    }
    for (uint32_t Item = 0; Item < ItemCount; ++Item) {
        PrefetchAhead(FirstRecord, Item);
        Piece Words;
        if (FirstRecord[Item] != kNoRecord && ReadPiece(FirstRecord[Item], Words)) {
            LocateAndHand(FirstRecord[Item], Item, Words, Runs, Located);
        }
    }
}

} // namespace gcf
