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

// Links are followed only through records below the block count that lie in
// the file; a chain through distinct such records has at most that many
// steps, so any longer walk has met a loop.
uint32_t GcfFile::FollowChainByScan(uint32_t Record) const {
    const uint32_t BlockCount = LookupBlockCount;
    const uint32_t Reachable = std::min(BlockCount, BlockRecordsInFile());
    uint64_t Steps = 0;
    for (;;) {
        uint32_t Link = 0;
        if (!BlockLink(Record, Link)) {
            return kNoRecord;
        }
        if (Link == BlockCount) {
            return Record;
        }
        if (Link >= Reachable || ++Steps > Reachable) {
            return kNoRecord;
        }
        Record = Link;
    }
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
    for (uint32_t Record = 0; Record < Lookup.RecordsInFile; ++Record) {
        if (Record % kRecordsBetweenReleases == kRecordsBetweenReleases - 1) {
            ReleaseTouchedPages();
        }
        uint32_t Owner = 0;
        if (BlockOwner(Record, Owner) && Owner < Lookup.FirstRecord.size() &&
            Lookup.FirstRecord[Owner] == kNoRecord) {
            Lookup.FirstRecord[Owner] = Record;
        }
    }
    return true;
}

// Most chains are one record or a few, and are followed as they are. Once a
// chain runs longer, every chain from then on goes through a memo of where
// each record's chain ends, so the lookups stay linear in the records
// whatever links a damaged cache holds; without memory for the memo, chains
// are followed step by step with the scan's bound on their length.
uint32_t GcfFile::ResolveChainEnd(uint32_t Record) const {
    if (Lookup.ChainEnd.empty()) {
        uint32_t Current = Record;
        for (uint32_t Step = 0; Step < kShortChain; ++Step) {
            uint32_t Link = 0;
            if (!BlockLink(Current, Link)) {
                return kNoRecord;
            }
            if (Link == Lookup.BlockCount) {
                return Current;
            }
            if (Link >= Lookup.RecordsInFile) {
                return kNoRecord; // past the block count, or outside the file
            }
            Current = Link;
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

bool GcfFile::PrepareLookup() const {
    if (!Lookup.Built) {
        BuildLookupIndex();
    }
    return !Lookup.Unavailable;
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
