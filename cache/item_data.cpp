#include "cache/gcf_file.h"

#include <algorithm>
#include <new>

namespace gcf {

namespace {
// Chain-end states of the lookup index. The index covers only records
// below kUnresolved, so no record it holds can be taken for one of them;
// a file would need more than 112 GiB of records to reach them.
constexpr uint32_t kUnresolved = 0xFFFFFFFDu;
constexpr uint32_t kInProgress = 0xFFFFFFFEu;
} // namespace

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

// Links are followed only through records below Reachable; a chain through
// distinct such records has at most that many links, so any walk that goes
// on longer has met a loop.
GcfFile::ChainWalk GcfFile::FollowChain(uint32_t Record, uint32_t BlockCount, uint32_t Reachable,
                                        uint64_t Links, uint32_t& Last) const {
    for (uint64_t Followed = 0;; ++Followed) {
        uint32_t Link = 0;
        if (!BlockLink(Record, Link)) {
            return ChainWalk::Broken;
        }
        if (Link == BlockCount) {
            Last = Record;
            return ChainWalk::Ended;
        }
        if (Link >= Reachable) {
            return ChainWalk::Broken; // past the block count, or outside the file
        }
        if (Followed == Links) {
            return ChainWalk::GoesOn;
        }
        Record = Link;
    }
}

uint32_t GcfFile::FollowChainByScan(uint32_t Record) const {
    const uint32_t Reachable = std::min(LookupBlockCount, BlockRecordsInFile());
    uint32_t Last = kNoRecord;
    return FollowChain(Record, LookupBlockCount, Reachable, Reachable, Last) == ChainWalk::Ended
               ? Last
               : kNoRecord;
}

uint32_t GcfFile::ScanForBlockEntry(uint32_t Item) const {
    const uint32_t BlockCount = LookupBlockCount;
    if (BlockCount == 0) {
        return kNoRecord;
    }
    const uint32_t InFile = BlockRecordsInFile();
    for (uint32_t Record = 0; Record < BlockCount; ++Record) {
        if (Record >= InFile) {
            return kNoRecord; // the scan would go on past the end of the file
        }
        uint32_t Owner = 0;
        if (BlockOwner(Record, Owner) && Owner == Item) {
            return FollowChainByScan(Record);
        }
    }
    return kNoRecord;
}

bool GcfFile::BuildLookupIndex() const {
    Lookup.Built = true;
    PrepareChainBounds();
    if (Lookup.RecordsInFile > kUnresolved) {
        Lookup = LookupIndex();
        Lookup.Built = true;
        Lookup.Unavailable = true;
        return false;
    }
    try {
        Lookup.FirstRecord.assign(ItemsInFile(), kNoRecord);
    } catch (const std::bad_alloc&) {
        Lookup = LookupIndex();
        Lookup.Built = true;
        Lookup.Unavailable = true;
        return false;
    }
    // A scan past the records in the file fails, so an item first named
    // beyond them has no record, exactly as the plain scan finds.
    ListOwnedRecords([this](uint32_t Record, uint32_t Owner) {
        if (Owner < Lookup.FirstRecord.size() && Lookup.FirstRecord[Owner] == kNoRecord) {
            Lookup.FirstRecord[Owner] = Record;
        }
    });
    return true;
}

// Most chains are one record or a few, and are followed as they are. Once a
// chain runs longer, every chain from then on goes through a memo of where
// each record's chain ends, so the lookups stay linear in the records
// whatever links a damaged cache holds; without memory for the memo, chains
// are followed step by step with the scan's bound on their length.
uint32_t GcfFile::ResolveChainEnd(uint32_t Record) const {
    if (Lookup.ChainEnd.empty()) {
        uint32_t Last = kNoRecord;
        const ChainWalk Walk =
            FollowChain(Record, Lookup.BlockCount, Lookup.RecordsInFile, kShortChain, Last);
        if (Walk != ChainWalk::GoesOn) {
            return Walk == ChainWalk::Ended ? Last : kNoRecord;
        }
        if (Lookup.ChainMemoUnavailable) {
            return FollowChainByScan(Record);
        }
        try {
            Lookup.ChainEnd.assign(Lookup.RecordsInFile, kUnresolved);
        } catch (const std::bad_alloc&) {
            Lookup.ChainMemoUnavailable = true;
            return FollowChainByScan(Record);
        }
    }
    return ResolveChainEndThroughMemo(Record);
}

// Resolves where the chain from Record ends and remembers it for every
// record passed, so each record's link is read at most twice per archive.
uint32_t GcfFile::ResolveChainEndThroughMemo(uint32_t Record) const {
    uint32_t Result = kNoRecord;
    uint32_t Current = Record;
    for (;;) {
        const uint32_t Known = Lookup.ChainEnd[Current];
        if (Known == kInProgress) {
            break; // a loop: Result stays kNoRecord
        }
        if (Known != kUnresolved) {
            Result = Known;
            break;
        }
        Lookup.ChainEnd[Current] = kInProgress;
        // Every record passed lies below RecordsInFile, so its link can be
        // read; were it not, the chain would count as broken.
        uint32_t Link = 0;
        if (!BlockLink(Current, Link)) {
            break;
        }
        if (Link == Lookup.BlockCount) {
            Result = Current;
            break;
        }
        if (Link >= Lookup.RecordsInFile) {
            break; // past the block count, or outside the file
        }
        Current = Link;
    }
    Current = Record;
    while (Lookup.ChainEnd[Current] == kInProgress) {
        Lookup.ChainEnd[Current] = Result;
        uint32_t Link = 0;
        if (!BlockLink(Current, Link) || Link == Lookup.BlockCount ||
            Link >= Lookup.RecordsInFile) {
            break;
        }
        Current = Link;
    }
    return Result;
}

uint32_t GcfFile::FindBlockEntry(uint32_t Item) const {
    if (!Lookup.Built) {
        BuildLookupIndex();
    }
    if (Lookup.Unavailable || Item >= Lookup.FirstRecord.size()) {
        return ScanForBlockEntry(Item);
    }
    const uint32_t First = Lookup.FirstRecord[Item];
    return First == kNoRecord ? kNoRecord : ResolveChainEnd(First);
}

void GcfFile::ReleaseLookup() const {
    Lookup = LookupIndex();
    Lookup.Built = true;
    Lookup.Unavailable = true;
}

bool GcfFile::LocateItemRun(uint32_t Item, DataRun& Run) const {
    return RunOfRecord(FindBlockEntry(Item), Run);
}

void GcfFile::FindChainBounds() const {
    Lookup.BoundsKnown = true;
    Lookup.BlockCount = LookupBlockCount;
    Lookup.RecordsInFile = std::min(LookupBlockCount, BlockRecordsInFile());
    // The memo could not tell such record indices from its states.
    if (Lookup.RecordsInFile > kUnresolved) {
        Lookup.ChainMemoUnavailable = true;
    }
}

bool GcfFile::LocateItemData(uint32_t Item, const uint8_t*& Address, uint32_t& Length) const {
    DataRun Found;
    if (!LocateItemRun(Item, Found)) {
        return false;
    }
    Address = View.Run(Found.Position, Found.Length);
    Length = Found.Length;
    return true;
}

} // namespace gcf
