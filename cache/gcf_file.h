// Reader of one GCF cache file: maps it, walks its regions, yields the items
// of its directory tree in the cache's terms and locates an item's data in
// the view. Nothing of the cache is copied and nothing is ever written to it.
// What a host can take (path lengths, separators, destinations) is decided
// on the host's side, from the items yielded here.
#pragma once

#include "cache/byte_view.h"
#include "cache/layout.h"
#include "platform/mapped_file.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gcf {

// Item index of "no item": the parent of the root.
inline constexpr uint32_t kNoItem = 0xFFFFFFFFu;
// Record index of "no record".
inline constexpr uint32_t kNoRecord = 0xFFFFFFFFu;
// A BlockEntry record whose word 0 holds this is passed over by the lookup.
inline constexpr uint32_t kUnusedBlockMarker = 0x200F0000u;
inline constexpr const char* kMapFailedText = "Failed to map GCF file to memory.";
inline constexpr const char* kBadVersionText = "Invalid GCF version number.";
inline constexpr const char* kCorruptFileText = "Corrupt file.";

// Where an item's data lies in the file: Length bytes from Position.
struct DataRun {
    bool Located = false;
    uint64_t Position = 0;
    uint32_t Length = 0;
};

// One item as the directory gives it. Name points into the view and lives
// as long as the open file.
struct CacheItem {
    uint32_t Index = 0;
    uint32_t Parent = kNoItem;
    std::string_view Name;
    uint32_t Size = 0;
    bool IsFolder = false;
};

class GcfFile {
public:
    GcfFile();
    ~GcfFile();
    GcfFile(const GcfFile&) = delete;
    GcfFile& operator=(const GcfFile&) = delete;

    bool IsOpen() const { return !View.Empty(); }

    // Maps the file at Path and checks it; false with LastErrorText() set
    // when it cannot be used, and then nothing is held.
    bool Open(const char* Path);
    // The same checks on an image already in memory, which the caller keeps
    // alive and unchanged until Close.
    bool OpenImage(const uint8_t* Data, size_t Size);
    void Close();

    const char* LastErrorText() const { return LastError; }
    const std::string& FileName() const { return Name; }
    uint32_t Version() const { return FormatVersion; }
    // Items whose DirectoryEntry records lie inside the file, at most Ni.
    uint32_t ItemsInFile() const;
    const platform::FileIdentity& Identity() const { return Mapping.Identity; }
    // The mapped file, through which the platform fetches a run's bytes.
    const platform::MappedView& Source() const { return Mapping; }

    // Positions of the regions that the walk found, from the start of the file.
    struct Regions {
        uint64_t FileHeader = 0;
        uint64_t BlockEntryHeader = 0;
        uint64_t BlockEntries = 0;
        uint64_t WordTableHeader = 0;
        uint64_t WordTableWords = 0;
        bool HasPairTable = false;
        uint64_t PairTableHeader = 0;
        uint64_t PairTableRecords = 0;
        uint64_t DirectoryHeader = 0;
        uint64_t DirectoryEntries = 0;
        uint64_t NameArea = 0;
        uint64_t ItemWordTableHeader = 0;
        uint64_t ItemWordTableWords = 0;
        uint64_t SizedAreaHeader = 0;
        uint64_t SizedAreaBody = 0;
        uint64_t DataBlockHeader = 0;
        uint64_t DataBlock0 = 0;
    };
    const Regions& Layout() const { return Where; }

    // The name of an item: empty for item 0, otherwise the NUL-terminated
    // text its record points at. False when the record or the name's end
    // lies outside the file, or the name is longer than MaxLength.
    bool ItemName(uint32_t Item, uint64_t MaxLength, std::string_view& ItemNameText) const;
    // The same with the record's NameOffset word already read; inline, so
    // that the walk keeps the name in registers.
    bool NameAt(uint32_t Item, uint32_t NameOffset, uint64_t MaxLength,
                std::string_view& ItemNameText) const {
        if (Item == 0) {
            ItemNameText = std::string_view();
            return true;
        }
        uint64_t Length = 0;
        if (!View.TextLength(Where.NameArea + NameOffset, MaxLength, Length)) {
            return false;
        }
        const uint8_t* Text = View.Run(Where.NameArea + NameOffset, Length);
        if (Text == nullptr) {
            return false;
        }
        ItemNameText =
            std::string_view(reinterpret_cast<const char*>(Text), static_cast<size_t>(Length));
        return true;
    }

    // Hands Sink every item whose parent chain climbs to no item through
    // records and names that lie inside the file, without a loop, in
    // ascending item index; every item's parent is handed over too, or is no
    // item. A name longer than MaxNameLength counts as lying outside, which
    // keeps the search for each name's end short. The pages read on the way
    // are given back as the walk goes, so the directory of a large cache
    // never counts in the resident size all at once.
    // Sink is called as Sink(const CacheItem&); a template, so that the
    // walk and what is done with each item compile into one loop.
    template <typename ItemSink> void ListItems(ItemSink&& Sink, uint64_t MaxNameLength) const;

    // The BlockEntry record that describes an item's data, or kNoRecord.
    uint32_t FindBlockEntry(uint32_t Item) const;
    // The same answer found by scanning from record 0 on every call, as a
    // fallback when the lookup index cannot be had.
    uint32_t ScanForBlockEntry(uint32_t Item) const;
    // Position of data block N, formed in 64 bits so it cannot wrap.
    uint64_t BlockAddress(uint32_t Block) const {
        return Where.DataBlock0 + static_cast<uint64_t>(Block) * DataBlocks.BlockSize;
    }
    // The item's data as a run inside the view; false when it has none, or
    // the run would not lie inside the file.
    bool LocateItemData(uint32_t Item, const uint8_t*& Address, uint32_t& Length) const;
    // The same run as a position in the file, so that it can be fetched
    // later without the view.
    bool LocateItemRun(uint32_t Item, DataRun& Run) const;
    // Hands Sink(Record, Owner) every BlockEntry record that a lookup scans,
    // in ascending order, with the item it names: those below the block
    // count that lie in the file, less the ones passed over. An item's first
    // record handed over is where its lookup starts, so a caller that wants
    // every item's run can take them all in this one pass.
    template <typename RecordSink> void ListOwnedRecords(RecordSink&& Sink) const;
    // The run of the chain that starts at Record, as the lookup of an item
    // whose first record it is finds it; false when it has none. Inline, as
    // the list calls it for every item: a chain of one record, the usual
    // case, ends where it starts.
    bool LocateRunFrom(uint32_t Record, DataRun& Run) const {
        PrepareChainBounds();
        if (Record >= Lookup.RecordsInFile) {
            Run = DataRun();
            return false;
        }
        uint32_t Link = 0;
        if (Lookup.ChainEnd.empty() && BlockLink(Record, Link) && Link == Lookup.BlockCount) {
            return RunOfRecord(Record, Run);
        }
        return RunOfRecord(ResolveChainEnd(Record), Run);
    }
    // Frees the lookup index once every run that is needed is known; later
    // lookups scan.
    void ReleaseLookup() const;
    // Gives back the pages of the file that reading it has made resident;
    // the view stays valid.
    void ReleaseTouchedPages() const;

private:
    // Records read between two releases of the touched pages: about half a
    // megabyte of them, so that the madvise calls cost nothing beside the walk.
    static constexpr uint32_t kRecordsBetweenReleases = 16384;

    enum class ChainState : uint8_t { Unknown, InProgress, Sound, Broken };

    bool OpenView(const char* Path);
    bool Walk();
    uint32_t BlockRecordsInFile() const;
    // Called once or more per record on every open, so kept where the
    // compiler can fold them into the walks.
    uint64_t DirectoryEntryAt(uint32_t Item) const {
        return Where.DirectoryEntries + layout::kDirectoryEntrySize * Item;
    }
    uint64_t BlockEntryAt(uint32_t Record) const {
        return Where.BlockEntries + layout::kBlockEntrySize * Record;
    }
    // The item that a BlockEntry record names; false for a record the
    // lookup passes over (the unused-block marker). Only records that lie
    // wholly inside the file are asked about, so one word read of each is
    // enough.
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
    enum class ChainWalk : uint8_t { Ended, Broken, GoesOn };
    // Follows links from Record, at most Links of them: Ended with Last the
    // record whose link is BlockCount; Broken at a link that cannot be read
    // or leads to Reachable or beyond; GoesOn when Links ran out first.
    ChainWalk FollowChain(uint32_t Record, uint32_t BlockCount, uint32_t Reachable, uint64_t Links,
                          uint32_t& Last) const;
    // The chain's end with the scan's bound on its length, which no chain
    // without a loop exceeds; kNoRecord for a broken chain or a loop.
    uint32_t FollowChainByScan(uint32_t Record) const;
    uint32_t ResolveChainEnd(uint32_t Record) const;
    // The lookup's block count and records in the file, which the chains
    // need, also when no index is built.
    void PrepareChainBounds() const {
        if (!Lookup.BoundsKnown) {
            FindChainBounds();
        }
    }
    void FindChainBounds() const;
    // The run that the chain-end Record describes; false for kNoRecord, an
    // empty run or one outside the file. The lookup yields only records that
    // lie wholly inside the file, so the two words the run needs are all
    // that is read.
    bool RunOfRecord(uint32_t Record, DataRun& Run) const {
        Run = DataRun();
        uint32_t DataLength = 0;
        uint32_t FirstBlock = 0;
        if (Record == kNoRecord ||
            !layout::ReadField(View, BlockEntryAt(Record), layout::block_entry::kDataLength,
                               DataLength) ||
            DataLength == 0 ||
            !layout::ReadField(View, BlockEntryAt(Record), layout::block_entry::kFirstBlock,
                               FirstBlock)) {
            return false;
        }
        const uint64_t Position = BlockAddress(FirstBlock);
        if (!View.Contains(Position, DataLength)) {
            return false;
        }
        Run.Located = true;
        Run.Position = Position;
        Run.Length = DataLength;
        return true;
    }
    uint32_t ResolveChainEndThroughMemo(uint32_t Record) const;
    // Links followed without the memo before it is made.
    static constexpr uint64_t kShortChain = 64;
    bool BuildLookupIndex() const;

    platform::MappedView Mapping;
    ByteView View;
    uint64_t FileSize = 0;
    std::string Name;
    const char* LastError = nullptr;
    uint32_t FormatVersion = 0;
    Regions Where;
    // The header words that the walk read, kept for the lookups after it.
    uint32_t LookupBlockCount = 0; // FileHeader word 9
    layout::DirectoryHeader Directory;
    layout::DataBlockHeader DataBlocks;

    // Built on the first lookup so that extracting every item stays linear
    // in the cache's size; a cache of the view, never a copy of its data.
    struct LookupIndex {
        bool Built = false;
        bool Unavailable = false;
        uint32_t BlockCount = 0;           // FileHeader word 9
        uint32_t RecordsInFile = 0;        // records below BlockCount inside the file
        std::vector<uint32_t> FirstRecord; // by item index
        std::vector<uint32_t> ChainEnd;    // by record index; made for the first long chain
        bool ChainMemoUnavailable = false;
        bool BoundsKnown = false; // BlockCount and RecordsInFile
    };
    mutable LookupIndex Lookup;
};

// Each record is climbed through once for the whole list: a climb stops at
// the first ancestor already known to be sound or broken. A chain is broken
// by a loop, a parent outside the records in the file, or a name that cannot
// be read, and everything below a broken item is broken too. An item is
// handed over at its own turn, so the list comes in ascending index while
// only one state per record is kept.
template <typename ItemSink>
void GcfFile::ListItems(ItemSink&& Sink, uint64_t MaxNameLength) const {
    const uint32_t Usable = ItemsInFile();
    if (Usable == 0) {
        return;
    }

    std::vector<ChainState> State(Usable, ChainState::Unknown);
    std::vector<uint32_t> Chain;

    for (uint32_t Item = 0; Item < Usable; ++Item) {
        if (Item % kRecordsBetweenReleases == kRecordsBetweenReleases - 1) {
            ReleaseTouchedPages();
        }
        // The item's own record, read once: its parent starts the climb and
        // its words are what is handed over.
        layout::DirectoryEntry Entry;
        if (!layout::Read(View, DirectoryEntryAt(Item), Entry)) {
            State[Item] = ChainState::Broken; // cannot happen below Usable
            continue;
        }
        std::string_view Own;
        bool OwnKnown = false;
        const bool ParentSound =
            Entry.Parent == kNoItem ||
            (Entry.Parent < Usable && State[Entry.Parent] == ChainState::Sound);
        if (State[Item] == ChainState::Unknown && ParentSound) {
            // The usual turn: the parent came before and is sound, so there
            // is no climb, and the name's place is in the record at hand.
            if (!NameAt(Item, Entry.NameOffset, MaxNameLength, Own)) {
                State[Item] = ChainState::Broken;
                continue;
            }
            State[Item] = ChainState::Sound;
            OwnKnown = true;
        } else if (State[Item] == ChainState::Unknown) {
            Chain.clear();
            uint32_t Current = Item;
            bool BaseBroken = false;
            while (Current != kNoItem) {
                if (Current >= Usable || State[Current] == ChainState::InProgress ||
                    State[Current] == ChainState::Broken) {
                    BaseBroken = true;
                    break;
                }
                if (State[Current] == ChainState::Sound) {
                    break;
                }
                State[Current] = ChainState::InProgress;
                Chain.push_back(Current);
                uint32_t Parent = Entry.Parent;
                if (Current != Item &&
                    !layout::ReadField(View, DirectoryEntryAt(Current),
                                       layout::directory_entry::kParent, Parent)) {
                    BaseBroken = true; // cannot happen below Usable; counted as broken
                    break;
                }
                Current = Parent;
            }
            // Downwards, each item is sound when its parent is and its name
            // can be read. The item itself comes last, so its name is at hand.
            for (auto Step = Chain.rbegin(); Step != Chain.rend(); ++Step) {
                if (BaseBroken || !ItemName(*Step, MaxNameLength, Own)) {
                    State[*Step] = ChainState::Broken;
                    BaseBroken = true;
                    continue;
                }
                State[*Step] = ChainState::Sound;
            }
            OwnKnown = true;
        }
        // An item made sound by a climb from below has its name read again.
        if (State[Item] != ChainState::Sound ||
            (!OwnKnown && !ItemName(Item, MaxNameLength, Own))) {
            continue;
        }
        CacheItem Listed;
        Listed.Index = Item;
        Listed.Parent = Entry.Parent;
        Listed.Name = Own;
        Listed.Size = Entry.ItemSize;
        Listed.IsFolder = Entry.Kind == 0;
        Sink(Listed);
    }
}

template <typename RecordSink> void GcfFile::ListOwnedRecords(RecordSink&& Sink) const {
    PrepareChainBounds();
    for (uint32_t Record = 0; Record < Lookup.RecordsInFile; ++Record) {
        if (Record % kRecordsBetweenReleases == kRecordsBetweenReleases - 1) {
            ReleaseTouchedPages();
        }
        uint32_t Owner = 0;
        if (BlockOwner(Record, Owner)) {
            Sink(Record, Owner);
        }
    }
}

} // namespace gcf
