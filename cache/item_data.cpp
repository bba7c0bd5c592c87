#include "cache/gcf_file.h"

#include <algorithm>
#include <new>

namespace gcf {

namespace {
// Chain-end states of the lookup index; real record indices stay far below
// them, since every record inside a file of under 4 GiB has an index < 2^28.
constexpr uint32_t kUnresolved = 0xFFFFFFFDu;
constexpr uint32_t kInProgress = 0xFFFFFFFEu;
constexpr uint64_t kFileHeaderBlockCount = 36;
} // namespace

uint32_t GcfFile::BlockRecordsInFile() const {
    if (!View.Contains(Where.BlockEntries, 0)) {
        return 0;
    }
    return static_cast<uint32_t>((View.Size() - Where.BlockEntries) / layout::kBlockEntrySize);
}

uint32_t GcfFile::ItemsInFile() const {
    uint32_t ItemCount = 0;
    if (!View.ReadU32LittleEndian(Where.DirectoryHeader + 12, ItemCount) ||
        !View.Contains(Where.DirectoryEntries, 0)) {
        return 0;
    }
    const uint64_t RecordsInFile =
        (View.Size() - Where.DirectoryEntries) / layout::kDirectoryEntrySize;
    return static_cast<uint32_t>(std::min<uint64_t>(ItemCount, RecordsInFile));
}

bool GcfFile::BlockOwner(uint32_t Record, uint32_t& Owner) const {
    const uint64_t At = Where.BlockEntries + layout::kBlockEntrySize * Record;
    uint32_t Marker = 0;
    return View.ReadU32LittleEndian(At, Marker) && Marker != kUnusedBlockMarker &&
           View.ReadU32LittleEndian(At + 24, Owner);
}

bool GcfFile::BlockLink(uint32_t Record, uint32_t& Link) const {
    return View.ReadU32LittleEndian(Where.BlockEntries + layout::kBlockEntrySize * Record + 20,
                                    Link);
}

uint64_t GcfFile::BlockAddress(uint32_t Block) const {
    uint32_t BlockLength = 0;
    View.ReadU32LittleEndian(Where.DataBlockHeader + 8, BlockLength);
    return Where.DataBlock0 + static_cast<uint64_t>(Block) * BlockLength;
}

// Links are followed only through records below the block count that lie in
// the file; a chain through distinct such records has at most that many
// steps, so any longer walk has met a loop.
uint32_t GcfFile::FollowChainByScan(uint32_t Record) const {
    uint32_t BlockCount = 0;
    View.ReadU32LittleEndian(kFileHeaderBlockCount, BlockCount);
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
    uint32_t BlockCount = 0;
    if (!View.ReadU32LittleEndian(kFileHeaderBlockCount, BlockCount) || BlockCount == 0) {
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
    uint32_t BlockCount = 0;
    View.ReadU32LittleEndian(kFileHeaderBlockCount, BlockCount);
    Lookup.BlockCount = BlockCount;
    Lookup.RecordsInFile = std::min(BlockCount, BlockRecordsInFile());
    try {
        Lookup.FirstRecord.assign(ItemsInFile(), kNoRecord);
        Lookup.ChainEnd.assign(Lookup.RecordsInFile, kUnresolved);
    } catch (const std::bad_alloc&) {
        Lookup = LookupIndex();
        Lookup.Built = true;
        Lookup.Unavailable = true;
        return false;
    }
    // A scan past the records in the file fails, so an item first named
    // beyond them has no record, exactly as the plain scan finds.
    for (uint32_t Record = 0; Record < Lookup.RecordsInFile; ++Record) {
        uint32_t Owner = 0;
        if (BlockOwner(Record, Owner) && Owner < Lookup.FirstRecord.size() &&
            Lookup.FirstRecord[Owner] == kNoRecord) {
            Lookup.FirstRecord[Owner] = Record;
        }
    }
    return true;
}

// Resolves where the chain from Record ends and remembers it for every
// record passed, so each record's link is read at most twice per archive.
uint32_t GcfFile::ResolveChainEnd(uint32_t Record) const {
    // Every record passed lies below RecordsInFile, so its link can be read.
    auto LinkOf = [this](uint32_t From) {
        uint32_t Link = 0;
        BlockLink(From, Link);
        return Link;
    };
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
        const uint32_t Link = LinkOf(Current);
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
        const uint32_t Link = LinkOf(Current);
        if (Link == Lookup.BlockCount || Link >= Lookup.RecordsInFile) {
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

bool GcfFile::LocateItemRun(uint32_t Item, uint64_t& Position, uint32_t& Length) const {
    const uint32_t Record = FindBlockEntry(Item);
    if (Record == kNoRecord) {
        return false;
    }
    const uint64_t At = Where.BlockEntries + layout::kBlockEntrySize * Record;
    uint32_t FirstBlock = 0;
    uint32_t DataLength = 0;
    if (!View.ReadU32LittleEndian(At + 12, FirstBlock) ||
        !View.ReadU32LittleEndian(At + 8, DataLength) || DataLength == 0) {
        return false;
    }
    const uint64_t Start = BlockAddress(FirstBlock);
    if (!View.Contains(Start, DataLength)) {
        return false;
    }
    Position = Start;
    Length = DataLength;
    return true;
}

bool GcfFile::LocateItemData(uint32_t Item, const uint8_t*& Address, uint32_t& Length) const {
    uint64_t Position = 0;
    uint32_t DataLength = 0;
    if (!LocateItemRun(Item, Position, DataLength)) {
        return false;
    }
    Address = View.Run(Position, DataLength);
    Length = DataLength;
    return true;
}

} // namespace gcf
