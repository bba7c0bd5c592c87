#include "plugin/host_item_list.h"

#include "wcx/destination_rule.h"
#include "wcx/wcx_interface.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace gcf {

namespace {

// Names come from the cache and the host turns the path into a destination
// path; '\' and '/' both separate, since the plugin cannot know which one a
// host splits at. Either separator joins names, so a path's parts are its
// names' parts: the start of a path is its first name's start, and a name
// further down adds only its own parts.
wcx::PathRule PluginRule() {
    wcx::PathRule Rule;
    Rule.BackslashSeparates = true;
    Rule.WindowsFileSystem = false;
    return Rule;
}

bool FirstNameLeaves(std::string_view Name) {
    return wcx::CheckBelowDestination(Name, PluginRule()) != wcx::PathRefusal::None;
}

bool LaterNameLeaves(std::string_view Name) {
    return wcx::CheckParts(Name, PluginRule()) != wcx::PathRefusal::None;
}

// Bytes the cache's names take at most, when they do not share bytes: room
// reserved once, so that copying the names never moves them. Capped, since
// a damaged directory may claim any size.
size_t NameAreaEstimate(const GcfFile& File) {
    constexpr uint64_t kMostReserved = uint64_t{64} << 20;
    const GcfFile::Regions& At = File.Layout();
    if (At.ItemWordTableHeader <= At.NameArea) {
        return 0;
    }
    return static_cast<size_t>(std::min(At.ItemWordTableHeader - At.NameArea, kMostReserved));
}

} // namespace

void HostItemList::Clear() {
    Items = decltype(Items)();
    Names = decltype(Names)();
    NamesUsed = 0;
    Spreads = decltype(Spreads)();
    SpreadRuns = decltype(SpreadRuns)();
}

ItemRuns HostItemList::Runs(size_t Slot) const {
    const Listed& Item = Items[Slot];
    if ((Item.Shape & kSpreadBit) != 0) {
        const auto Found = std::lower_bound(
            Spreads.begin(), Spreads.end(), Item.Index,
            [](const Spread& Entry, uint32_t Wanted) { return Entry.Item < Wanted; });
        return {&SpreadRuns[Found->First], Found->Count};
    }
    if (Item.RunLength == 0) {
        return {};
    }
    DataRun Only;
    Only.Position = Item.RunPosition;
    Only.Length = Item.RunLength;
    return ItemRuns(Only);
}

// The one place that forms addresses in the list's names and in a path
// being formed: every name lies inside Names, and every path, FileName's
// size at most, is written below PathLength + 1.
// NOLINTBEGIN(cppcoreguidelines-pro-bounds-pointer-arithmetic)

std::string_view HostItemList::Name(size_t Slot) const {
    return {Names.data() + Items[Slot].NameStart, NameLength(Slot)};
}

// Filled from the end: each named ancestor's name goes in front of what is
// there, with one separator between neighbours.
void HostItemList::FormPath(size_t Slot, char* Out) const {
    size_t At = PathLength(Slot);
    Out[At] = '\0';
    uint32_t Node = NameLength(Slot) != 0 ? static_cast<uint32_t>(Slot) : Items[Slot].Above;
    while (Node != kNoSlot) {
        const size_t Length = NameLength(Node);
        At -= Length;
        std::memcpy(Out + At, Names.data() + Items[Node].NameStart, Length);
        Node = Items[Node].Above;
        if (Node != kNoSlot) {
            Out[--At] = Separator;
        }
    }
}

// Puts the name of Named at Level of Last, after the separator unless it is
// the top-most name, with the text up to At kept; returns the new end.
size_t HostItemList::PlaceName(FormedPath& Last, size_t Level, size_t At, uint32_t Named) const {
    if (Level != 0) {
        Last.Text[At++] = Separator;
    }
    const size_t Length = NameLength(Named);
    std::memcpy(Last.Text + At, Names.data() + Items[Named].NameStart, Length);
    At += Length;
    Last.Slots[Level] = Named;
    Last.Ends[Level] = static_cast<uint16_t>(At);
    return At;
}

// Neighbours in the list mostly share their folders, so only the names
// below the part shared with the last path are copied. The walk up is
// bounded by the path's own length.
void HostItemList::FormPath(size_t Slot, char* Out, FormedPath& Last) const {
    const uint32_t Deepest =
        NameLength(Slot) != 0 ? static_cast<uint32_t>(Slot) : Items[Slot].Above;
    // A sibling or a child of the last item, or an item of a folder just
    // left: its named parent is among the last few of Last.
    for (size_t Level = Last.Depth;
         Level > 0 && Level + 3 > Last.Depth && Level < FormedPath::kMostNames; --Level) {
        const uint32_t Above = Last.Slots[Level - 1];
        if (Above == Deepest || (Deepest != kNoSlot && Above == Items[Deepest].Above)) {
            size_t At = Last.Ends[Level - 1];
            if (Above != Deepest) {
                At = PlaceName(Last, Level, At, Deepest);
                ++Level;
            }
            Last.Depth = Level;
            std::memcpy(Out, Last.Text, At);
            Out[At] = '\0';
            return;
        }
    }
    uint32_t Chain[FormedPath::kMostNames];
    size_t Count = 0;
    uint32_t Node = Deepest;
    for (; Node != kNoSlot; Node = Items[Node].Above) {
        if (Count == FormedPath::kMostNames) {
            // Never met: every name adds a character and a separator.
            Last.Depth = 0;
            FormPath(Slot, Out);
            return;
        }
        Chain[Count++] = Node;
    }
    // Chain runs from the item up; Last runs from the top down.
    size_t Same = 0;
    while (Same < Count && Same < Last.Depth && Last.Slots[Same] == Chain[Count - 1 - Same]) {
        ++Same;
    }
    size_t At = Same == 0 ? 0 : Last.Ends[Same - 1];
    for (size_t Level = Same; Level < Count; ++Level) {
        At = PlaceName(Last, Level, At, Chain[Count - 1 - Level]);
    }
    Last.Depth = Count;
    std::memcpy(Out, Last.Text, At);
    Out[At] = '\0';
}

// NOLINTEND(cppcoreguidelines-pro-bounds-pointer-arithmetic)

std::string HostItemList::Path(size_t Slot) const {
    char Buffer[kMaxPathLength + 1];
    FormPath(Slot, Buffer);
    return {Buffer, PathLength(Slot)};
}

void HostItemList::Build(const GcfFile& File, char PathSeparator, bool KeepEmptyPaths) {
    Clear();
    Separator = PathSeparator;
    try {
        std::vector<uint32_t> SlotOf;
        bool AnyWaiting = false;
        Collect(File, SlotOf, KeepEmptyPaths, AnyWaiting);
        LocateRuns(File, SlotOf);
        if (AnyWaiting) {
            FormWaitingPaths(SlotOf);
            // The map's memory serves again for the new slots.
            DropLeftOut(KeepEmptyPaths, SlotOf);
        }
        std::vector<uint32_t>().swap(SlotOf);
    } catch (...) {
        Clear();
        File.ReleaseTouchedPages();
        throw;
    }
    File.ReleaseTouchedPages();
}

// Where a parent leaves its children: the nearest named ancestor and the
// length of the path they are joined to, or refused.
struct HostItemList::Base {
    uint32_t Above = kNoSlot;
    size_t Length = 0;
    bool Refused = false;
};

namespace {

// What SlotOf holds for an item that has no slot: not listed (yet), left
// out, or listed with an empty path that is not kept.
constexpr uint32_t kNotListed = HostItemList::kNoSlot;
constexpr uint32_t kLeftOut = 0xFFFFFFFEu;
constexpr uint32_t kEmptyPath = 0xFFFFFFFDu;

} // namespace

[[gnu::always_inline]] inline HostItemList::Base HostItemList::BaseOf(uint32_t Slot) const {
    Base Found;
    if (Slot == kEmptyPath) {
        return Found;
    }
    if (Slot == kLeftOut || Slot == kNotListed || (Items[Slot].Shape & kRefusedBit) != 0) {
        Found.Refused = true;
        return Found;
    }
    Found.Above = NameLength(Slot) != 0 ? Slot : Items[Slot].Above;
    Found.Length = PathLength(Slot);
    return Found;
}

// The path below Parent of an item named Own, or a refusal: a path longer
// than FileName holds, one that leaves the destination, or one below a
// refused path. Below a path that leaves the destination every path leaves
// it too, so a refusal is passed down.
[[gnu::always_inline]] inline HostItemList::Base HostItemList::Below(const Base& Parent,
                                                                     std::string_view Own) {
    Base Placed;
    Placed.Length = Parent.Length + Own.size() + (Parent.Length != 0 && !Own.empty() ? 1 : 0);
    Placed.Above = Parent.Above;
    const bool Leaves =
        !Own.empty() && (Parent.Above == kNoSlot ? FirstNameLeaves(Own) : LaterNameLeaves(Own));
    Placed.Refused = Parent.Refused || Placed.Length > kMaxPathLength || Leaves;
    return Placed;
}

void HostItemList::Append(const CacheItem& Item, const Base& Placed, uint32_t ExtraShape) {
    Listed Entry;
    Entry.Index = Item.Index;
    Entry.NameStart = static_cast<uint32_t>(NamesUsed);
    Entry.Above = Placed.Above;
    Entry.Size = Item.Size;
    // The reader yields no name longer than kMaxPathLength.
    Entry.Shape = static_cast<uint32_t>(Item.Name.size()) |
                  static_cast<uint32_t>(Placed.Length) << kPathShift |
                  (Item.IsFolder ? kFolderBit : 0) | ExtraShape;
    if (!Item.Name.empty()) {
        if (Item.Name.size() > Names.size() - NamesUsed) {
            Names.resize(std::max(Names.size() * 2, NamesUsed + Item.Name.size()));
        }
        std::memcpy(&Names[NamesUsed], Item.Name.data(), Item.Name.size());
        NamesUsed += Item.Name.size();
    }
    Items.push_back(Entry);
}

// An item whose parent came before it (every item, in a tree listed parents
// first) is placed at once: listed, or left out with no slot at all. One
// whose parent is still to come waits in a slot of its own, with its
// parent's item index in Above, for FormWaitingPaths. SlotOf maps an item
// index to its slot, or says why it has none.
void HostItemList::Collect(const GcfFile& File, std::vector<uint32_t>& SlotOf, bool KeepEmptyPaths,
                           bool& AnyWaiting) {
    Items.reserve(File.ItemsInFile());
    // Sized at once and filled up to NamesUsed: growing it name by name
    // would cost more than the copies.
    Names.resize(NameAreaEstimate(File));
    NamesUsed = 0;
    SlotOf.assign(File.ItemsInFile(), kNotListed);
    AnyWaiting = false;
    File.ListItems(
        [&](const CacheItem& Item) {
            Base Parent;
            if (Item.Parent != kNoItem) {
                const uint32_t ParentSlot =
                    Item.Parent < SlotOf.size() ? SlotOf[Item.Parent] : kNotListed;
                // The reader hands over every parent, so one below this item
                // that never came is refused; one above it may still come.
                const bool ParentToCome = ParentSlot == kNotListed && Item.Parent > Item.Index;
                if (ParentToCome ||
                    (ParentSlot < kEmptyPath && (Items[ParentSlot].Shape & kPendingBit) != 0)) {
                    Base Waiting;
                    Waiting.Above = Item.Parent;
                    SlotOf[Item.Index] = static_cast<uint32_t>(Items.size());
                    Append(Item, Waiting, kPendingBit);
                    AnyWaiting = true;
                    return;
                }
                Parent = BaseOf(ParentSlot);
            }
            const Base Placed = Below(Parent, Item.Name);
            if (Placed.Refused) {
                SlotOf[Item.Index] = kLeftOut;
            } else if (Placed.Length == 0 && !KeepEmptyPaths) {
                SlotOf[Item.Index] = kEmptyPath;
            } else {
                SlotOf[Item.Index] = static_cast<uint32_t>(Items.size());
                Append(Item, Placed, 0);
            }
        },
        kMaxPathLength);
    Names.resize(NamesUsed);
}

// Each waiting item climbs only as far as the first ancestor whose path is
// known, and the items it passed are placed on the way down. Those left out
// are marked, and dropped afterwards.
void HostItemList::FormWaitingPaths(const std::vector<uint32_t>& SlotOf) {
    std::vector<uint32_t> Chain;
    for (size_t First = 0; First < Items.size(); ++First) {
        if ((Items[First].Shape & kPendingBit) == 0) {
            continue;
        }
        Chain.clear();
        auto Current = static_cast<uint32_t>(First);
        Base Parent;
        for (;;) {
            Items[Current].Shape |= kClimbingBit;
            Chain.push_back(Current);
            const uint32_t ParentItem = Items[Current].Above;
            if (ParentItem == kNoItem) {
                break;
            }
            const uint32_t Next = ParentItem < SlotOf.size() ? SlotOf[ParentItem] : kNotListed;
            // A loop is never yielded by the reader; refused were it.
            if (Next < kEmptyPath && (Items[Next].Shape & kClimbingBit) != 0) {
                Parent.Refused = true;
                break;
            }
            if (Next >= kEmptyPath || (Items[Next].Shape & kPendingBit) == 0) {
                Parent = BaseOf(Next);
                break;
            }
            Current = Next;
        }
        for (auto Step = Chain.rbegin(); Step != Chain.rend(); ++Step) {
            Listed& Item = Items[*Step];
            const Base Placed = Below(Parent, Name(*Step));
            Item.Above = Placed.Above;
            Item.Shape &= ~(kPendingBit | kClimbingBit | (kLengthMask << kPathShift));
            Item.Shape |=
                Placed.Refused ? kRefusedBit : static_cast<uint32_t>(Placed.Length) << kPathShift;
            Parent = BaseOf(*Step);
        }
    }
}

// Refused items, and empty paths unless kept, are dropped with their names.
// Kept slots and their names move down in order, so both moves are made in
// place, and every Above is moved to its ancestor's new slot. An item's
// named ancestor is always kept: its path is not empty, and had it been
// refused the item would have been too.
void HostItemList::DropLeftOut(bool KeepEmptyPaths, std::vector<uint32_t>& NewSlot) {
    NewSlot.assign(Items.size(), kNoSlot);
    uint32_t Kept = 0;
    for (size_t Slot = 0; Slot < Items.size(); ++Slot) {
        if ((Items[Slot].Shape & kRefusedBit) == 0 && (KeepEmptyPaths || PathLength(Slot) != 0)) {
            NewSlot[Slot] = Kept++;
        }
    }
    if (Kept == Items.size()) {
        return;
    }
    size_t NameEnd = 0;
    for (size_t Slot = 0; Slot < Items.size(); ++Slot) {
        if (NewSlot[Slot] == kNoSlot) {
            continue;
        }
        Listed Moved = Items[Slot];
        const size_t Length = NameLength(Slot);
        const auto From = Names.begin() + static_cast<std::ptrdiff_t>(Moved.NameStart);
        std::copy(From, From + static_cast<std::ptrdiff_t>(Length),
                  Names.begin() + static_cast<std::ptrdiff_t>(NameEnd));
        Moved.NameStart = static_cast<uint32_t>(NameEnd);
        NameEnd += Length;
        Moved.Above = Moved.Above == kNoSlot ? kNoSlot : NewSlot[Moved.Above];
        Items[NewSlot[Slot]] = Moved;
    }
    Items.resize(Kept);
    Names.resize(NameEnd);
}

// One pass over the records: an item's first record is where its lookup
// starts, so its data is located there, while SlotOf still maps items to
// slots. Later records of the same item are passed over, as a lookup would.
void HostItemList::LocateRuns(const GcfFile& File, const std::vector<uint32_t>& SlotOf) {
    DataLocator Locator(File);
    std::vector<DataRun> Found;
    Locator.ListOwnedRecords([&](uint32_t Record, uint32_t Owner) {
        const uint32_t Slot = Owner < SlotOf.size() ? SlotOf[Owner] : kNotListed;
        if (Slot >= kEmptyPath || (Items[Slot].Shape & kRecordSeenBit) != 0) {
            return;
        }
        Listed& Item = Items[Slot];
        Item.Shape |= kRecordSeenBit;
        if (Locator.LocateItemData(Record, Owner, Found)) {
            KeepRuns(Item, Found);
        }
    });
    for (Listed& Item : Items) {
        Item.Shape &= ~kRecordSeenBit;
    }
    // Records of a cache come mostly in item order, so this rarely moves.
    if (!std::is_sorted(Spreads.begin(), Spreads.end(),
                        [](const Spread& A, const Spread& B) { return A.Item < B.Item; })) {
        std::sort(Spreads.begin(), Spreads.end(),
                  [](const Spread& A, const Spread& B) { return A.Item < B.Item; });
    }
}

void HostItemList::KeepRuns(Listed& Item, const std::vector<DataRun>& Found) {
    if (Found.size() == 1) {
        Item.RunPosition = Found.front().Position;
        Item.RunLength = Found.front().Length;
        return;
    }
    Spread Entry;
    Entry.Item = Item.Index;
    Entry.First = static_cast<uint32_t>(SpreadRuns.size());
    Entry.Count = static_cast<uint32_t>(Found.size());
    SpreadRuns.insert(SpreadRuns.end(), Found.begin(), Found.end());
    Spreads.push_back(Entry);
    Item.Shape |= kSpreadBit;
}

void BuildItemList(const GcfFile& File, std::vector<ItemEntry>& List, char Separator) {
    HostItemList Listed;
    Listed.Build(File, Separator, true);
    List.reserve(List.size() + Listed.Count());
    for (size_t Slot = 0; Slot < Listed.Count(); ++Slot) {
        ItemEntry Entry;
        Entry.ItemIndex = Listed.ItemIndex(Slot);
        Entry.Path = Listed.Path(Slot);
        Entry.Size = Listed.Size(Slot);
        Entry.IsDirectory = Listed.IsDirectory(Slot);
        const ItemRuns Runs = Listed.Runs(Slot);
        for (size_t Run = 0; Run < Runs.Count(); ++Run) {
            Entry.Data.push_back(Runs[Run]);
        }
        List.push_back(std::move(Entry));
    }
}

void PruneEmptyPaths(std::vector<ItemEntry>& Items) {
    Items.erase(std::remove_if(Items.begin(), Items.end(),
                               [](const ItemEntry& Entry) { return Entry.Path.empty(); }),
                Items.end());
}

} // namespace gcf
