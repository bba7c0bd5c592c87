#include "plugin/host_item_list.h"

#include "wcx/destination_rule.h"

#include <algorithm>
#include <cassert>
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

} // namespace

void HostItemList::Clear() {
    Items = decltype(Items)();
    Names = decltype(Names)();
    Spreads = decltype(Spreads)();
    SpreadRuns = decltype(SpreadRuns)();
    SharedItems = 0;
}

ItemData HostItemList::DataOf(size_t Slot) const {
    const Listed& Item = Items[Slot];
    ItemData Found;
    if ((Item.Shape & kSpreadBit) != 0) {
        // A spread item's RunPosition is its place in Spreads.
        const Spread& Runs = Spreads[static_cast<size_t>(Item.RunPosition)];
        Found.Runs =
            ItemRuns(&SpreadRuns[static_cast<size_t>(Runs.First)], static_cast<size_t>(Runs.Count));
    } else if ((Item.Shape & kSharedBit) != 0) {
        // A shared item's RunPosition is its first record.
        Found.SharedRecord = static_cast<uint32_t>(Item.RunPosition);
        Found.SharedLength = Item.RunLength;
    } else if (Item.RunLength != 0) {
        Found.Runs = ItemRuns(Item.RunPosition, Item.RunLength);
    }
    return Found;
}

HostItemList::DataState HostItemList::Data(size_t Slot) const {
    const Listed& Item = Items[Slot];
    if ((Item.Shape & (kSpreadBit | kSharedBit)) != 0 || Item.RunLength != 0) {
        return DataState::Located;
    }
    return !IsDirectory(Slot) && Item.Size == 0 ? DataState::Empty : DataState::Missing;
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
        // Every named ancestor adds a character and a separator to a path
        // of at most kMostPathBytes characters.
        assert(Count < FormedPath::kMostNames);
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
    std::string Text(PathLength(Slot) + 1, '\0');
    FormPath(Slot, Text.data());
    Text.pop_back();
    return Text;
}

// What the list knows of each item while it is built, apart from the
// finished list: whether and where it is placed, the parent item of those
// whose path waits for a parent still to come, and the names already kept.
class HostItemList::Builder {
public:
    Builder(HostItemList& Target, const GcfFile& Cache, size_t MaxPath, bool KeepEmpty)
        : List(Target), File(Cache), PathBound(std::min(MaxPath, kMostPathBytes)),
          KeepEmptyPaths(KeepEmpty), Placed(Cache.ItemsInFile()), SlotOf(Cache.ItemsInFile()) {}

    void Collect();
    void LocateRuns();
    void FormWaitingPaths();
    void DropLeftOut();

private:
    enum class Placing : uint8_t { NotMet, Listed, Waiting, LeftOut, EmptyPath };
    // Where a parent leaves its children: the nearest named ancestor and
    // the length of the path they are joined to, or refused.
    struct Base {
        uint32_t Above = kNoSlot;
        size_t Length = 0;
        bool Refused = false;
    };
    struct Waiting {
        uint32_t Slot = 0;
        uint32_t Parent = 0; // item index
        bool Formed = false;
        bool Climbing = false;
        bool Refused = false;
    };
    // Names met again, by where they lie in the file, so that records
    // sharing a name find it; a table of fixed size, whatever the number of
    // items.
    struct KeptName {
        uint64_t Position = 0;
        uint32_t Start = 0;
        uint32_t Length = 0;
    };
    static constexpr size_t kKeptNames = 4096;

    void Place(const CacheItem& Item);
    Base BaseOfItem(uint32_t Item) const;
    Base BaseOfSlot(uint32_t Slot) const;
    Base Below(const Base& Parent, std::string_view Own) const;
    bool Append(const CacheItem& Item, const Base& Where);
    bool KeepName(const CacheItem& Item, uint32_t& Start);
    Waiting& WaitOf(uint32_t Item);

    HostItemList& List;
    const GcfFile& File;
    size_t PathBound;
    bool KeepEmptyPaths;
    std::vector<Placing> Placed; // by item index
    // By item index; meaningful when Listed or Waiting. The reader names an
    // item's parent by its index, and a child's path starts from its
    // parent's slot, so the map is needed while paths are formed; the
    // locator, which hands items by index too, uses the same map.
    std::vector<uint32_t> SlotOf;
    std::vector<Waiting> Waits; // in slot order
    std::vector<KeptName> Kept; // made for the first name met again
    uint64_t NameBudget = 0;
    uint64_t FurthestName = 0; // where the furthest name copied lies
};

namespace {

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

void HostItemList::Build(const GcfFile& File, char PathSeparator, size_t MaxPathLength,
                         bool KeepEmptyPaths) {
    Clear();
    Separator = PathSeparator;
    try {
        Builder Building(*this, File, MaxPathLength, KeepEmptyPaths);
        Building.Collect();
        Building.LocateRuns();
        Building.FormWaitingPaths();
        Building.DropLeftOut();
    } catch (...) {
        Clear();
        throw;
    }
}

HostItemList::Builder::Base HostItemList::Builder::BaseOfSlot(uint32_t Slot) const {
    Base Found;
    Found.Above = List.NameLength(Slot) != 0 ? Slot : List.Items[Slot].Above;
    Found.Length = List.PathLength(Slot);
    return Found;
}

// The base that an item leaves its children; an item not listed (yet), or
// left out, refuses them.
HostItemList::Builder::Base HostItemList::Builder::BaseOfItem(uint32_t Item) const {
    Base Found;
    const Placing State = Item < Placed.size() ? Placed[Item] : Placing::NotMet;
    if (State == Placing::EmptyPath) {
        return Found;
    }
    if (State != Placing::Listed) {
        Found.Refused = true;
        return Found;
    }
    return BaseOfSlot(SlotOf[Item]);
}

// The path below Parent of an item named Own, or a refusal: a path longer
// than the bound, one that leaves the destination, or one below a
// refused path. Below a path that leaves the destination every path leaves
// it too, so a refusal is passed down.
HostItemList::Builder::Base HostItemList::Builder::Below(const Base& Parent,
                                                         std::string_view Own) const {
    Base Found;
    Found.Length = Parent.Length + Own.size() + (Parent.Length != 0 && !Own.empty() ? 1 : 0);
    Found.Above = Parent.Above;
    const bool Leaves =
        !Own.empty() && (Parent.Above == kNoSlot ? FirstNameLeaves(Own) : LaterNameLeaves(Own));
    Found.Refused = Parent.Refused || Found.Length > PathBound || Leaves;
    return Found;
}

// The usual case is a name that follows the last one kept, and it is
// copied; a name that another record already brought is found by where it
// lies. The budget holds the names within the bytes that the file has
// beside its directory records.
bool HostItemList::Builder::KeepName(const CacheItem& Item, uint32_t& Start) {
    // A name past every name met so far cannot have been kept before; only
    // a name met again is looked up, and kept in the table once copied.
    const bool Forward = Item.NamePosition > FurthestName;
    KeptName* Slot = nullptr;
    if (!Forward) {
        if (Kept.empty()) {
            Kept.resize(kKeptNames);
        }
        Slot = &Kept[(Item.NamePosition ^ (Item.NamePosition >> 12)) % kKeptNames];
        if (Slot->Length == Item.Name.size() && Slot->Position == Item.NamePosition) {
            Start = Slot->Start;
            return true;
        }
    }
    if (Item.Name.size() > NameBudget - List.Names.size()) {
        return false;
    }
    Start = static_cast<uint32_t>(List.Names.size());
    List.Names.insert(List.Names.end(), Item.Name.begin(), Item.Name.end());
    if (Forward) {
        FurthestName = Item.NamePosition;
    } else {
        *Slot = KeptName{Item.NamePosition, Start, static_cast<uint32_t>(Item.Name.size())};
    }
    return true;
}

bool HostItemList::Builder::Append(const CacheItem& Item, const Base& Where) {
    Listed Entry;
    if (!Item.Name.empty() && !KeepName(Item, Entry.NameStart)) {
        return false;
    }
    Entry.Index = Item.Index;
    Entry.Above = Where.Above;
    Entry.Size = Item.Size;
    // The reader yields no name longer than the bound.
    Entry.Shape = static_cast<uint32_t>(Item.Name.size()) |
                  static_cast<uint32_t>(Where.Length) << kPathShift |
                  (Item.IsFolder ? kFolderBit : 0);
    SlotOf[Item.Index] = static_cast<uint32_t>(List.Items.size());
    List.Items.push_back(Entry);
    return true;
}

// An item whose parent came before it (every item, in a tree listed parents
// first) is placed at once: listed, or left out with no slot at all. One
// whose parent is still to come, or waits itself, waits in a slot of its
// own for FormWaitingPaths.
void HostItemList::Builder::Place(const CacheItem& Item) {
    if (Item.Parent != kNoItem) {
        const Placing Parent = Item.Parent < Placed.size() ? Placed[Item.Parent] : Placing::NotMet;
        // The reader hands over every parent, so one below this item that
        // never came is refused; one above it may still come.
        if ((Parent == Placing::NotMet && Item.Parent > Item.Index) || Parent == Placing::Waiting) {
            Base Unknown;
            if (!Append(Item, Unknown)) {
                Placed[Item.Index] = Placing::LeftOut;
                return;
            }
            Placed[Item.Index] = Placing::Waiting;
            Waits.push_back(Waiting{SlotOf[Item.Index], Item.Parent});
            return;
        }
    }
    const Base Where = Below(Item.Parent == kNoItem ? Base() : BaseOfItem(Item.Parent), Item.Name);
    if (Where.Refused) {
        Placed[Item.Index] = Placing::LeftOut;
    } else if (Where.Length == 0 && !KeepEmptyPaths) {
        Placed[Item.Index] = Placing::EmptyPath;
    } else {
        Placed[Item.Index] = Append(Item, Where) ? Placing::Listed : Placing::LeftOut;
    }
}

void HostItemList::Builder::Collect() {
    const uint32_t Usable = File.ItemsInFile();
    List.Items.reserve(Usable);
    List.Names.reserve(NameAreaEstimate(File));
    const uint64_t Records = layout::kDirectoryEntrySize * Usable;
    NameBudget = File.FileLength() > Records ? File.FileLength() - Records : 0;
    ItemWalk Walk(File, PathBound);
    CacheItem Item;
    while (Walk.Next(Item)) {
        Place(Item);
    }
}

HostItemList::Builder::Waiting& HostItemList::Builder::WaitOf(uint32_t Item) {
    const uint32_t Slot = SlotOf[Item];
    return *std::lower_bound(
        Waits.begin(), Waits.end(), Slot,
        [](const Waiting& Entry, uint32_t Wanted) { return Entry.Slot < Wanted; });
}

// Each waiting item climbs only as far as the first ancestor whose path is
// known, and the items it passed are placed on the way down; those left out
// are marked, and dropped afterwards.
void HostItemList::Builder::FormWaitingPaths() {
    std::vector<Waiting*> Chain;
    for (Waiting& First : Waits) {
        if (First.Formed) {
            continue;
        }
        Chain.clear();
        Base Parent;
        for (Waiting* Current = &First;;) {
            Current->Climbing = true;
            Chain.push_back(Current);
            const uint32_t Above = Current->Parent;
            if (Above == kNoItem) {
                break;
            }
            if (Above < Placed.size() && Placed[Above] == Placing::Waiting) {
                Waiting& Next = WaitOf(Above);
                if (Next.Climbing) {
                    Parent.Refused = true; // a loop, which the reader never yields
                    break;
                }
                if (!Next.Formed) {
                    Current = &Next;
                    continue;
                }
                Parent = Next.Refused ? Base{kNoSlot, 0, true} : BaseOfSlot(Next.Slot);
                break;
            }
            Parent = BaseOfItem(Above);
            break;
        }
        for (auto Step = Chain.rbegin(); Step != Chain.rend(); ++Step) {
            Waiting& Item = **Step;
            Listed& Entry = List.Items[Item.Slot];
            const Base Where = Below(Parent, List.Name(Item.Slot));
            Item.Formed = true;
            Item.Climbing = false;
            Item.Refused = Where.Refused;
            Entry.Above = Where.Above;
            Entry.Shape &= ~(kLengthMask << kPathShift);
            Entry.Shape |= Where.Refused ? 0 : static_cast<uint32_t>(Where.Length) << kPathShift;
            Parent = Where.Refused ? Where : BaseOfSlot(Item.Slot);
        }
    }
}

// Refused waiting items, and waiting items with empty paths unless kept,
// are dropped. Kept slots move down in order, and every Above moves to its
// ancestor's new slot: an item's named ancestor is always kept, since its
// path is not empty, and had it been refused the item would have been too.
// Names stay where they are: several items may share one.
void HostItemList::Builder::DropLeftOut() {
    const auto Dropped = [this](const Waiting& Item) {
        return Item.Refused || (!KeepEmptyPaths && List.PathLength(Item.Slot) == 0);
    };
    if (std::none_of(Waits.begin(), Waits.end(), Dropped)) {
        return;
    }
    std::vector<bool> Keep(List.Items.size(), true);
    for (const Waiting& Item : Waits) {
        Keep[Item.Slot] = !Dropped(Item);
    }
    std::vector<uint32_t> NewSlot(List.Items.size());
    uint32_t Next = 0;
    List.SharedItems = 0;
    for (size_t Slot = 0; Slot < List.Items.size(); ++Slot) {
        NewSlot[Slot] = Next;
        Next += Keep[Slot] ? 1U : 0U;
    }
    for (size_t Slot = 0; Slot < List.Items.size(); ++Slot) {
        if (Keep[Slot]) {
            Listed Moved = List.Items[Slot];
            Moved.Above = Moved.Above == kNoSlot ? kNoSlot : NewSlot[Moved.Above];
            List.Items[NewSlot[Slot]] = Moved;
            List.SharedItems += (Moved.Shape & kSharedBit) != 0 ? 1U : 0U;
        }
    }
    List.Items.resize(Next);
}

// Every listed item's data is located while the items' slots are known;
// the locator takes each item's first record, as a lookup would. The runs
// of items in several lie in the locator's store, which the list then
// keeps; a shared item keeps its first record and its length.
void HostItemList::Builder::LocateRuns() {
    DataLocator Locator(File);
    const auto Wanted = [&](uint32_t Item) {
        return Placed[Item] == Placing::Listed || Placed[Item] == Placing::Waiting;
    };
    const auto Located = [&](uint32_t Item, const ItemData& Found) {
        Listed& Entry = List.Items[SlotOf[Item]];
        if (Found.Shared()) {
            Entry.RunPosition = Found.SharedRecord;
            Entry.RunLength = Found.SharedLength;
            Entry.Shape |= kSharedBit;
            ++List.SharedItems;
            return;
        }
        // One run is always handed by value, several always from the store.
        if (Found.Runs.Count() == 1) {
            const DataRun& Only = Found.Runs[0];
            Entry.RunPosition = Only.Position;
            Entry.RunLength = Only.Length;
            return;
        }
        Entry.RunPosition = List.Spreads.size();
        Entry.Shape |= kSpreadBit;
        List.Spreads.push_back(Spread{Found.Runs.Stored(), Found.Runs.Count()});
    };
    Locator.LocateEveryItem(static_cast<uint32_t>(Placed.size()), Wanted, Located);
    List.SpreadRuns = Locator.TakeRuns();
}

} // namespace gcf
