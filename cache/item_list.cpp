#include "cache/gcf_file.h"

#include <cassert>

namespace gcf {

namespace {

// An item's state: not yet decided; climbed through on the way up from an
// item not yet decided; sound; or broken.
constexpr uint8_t kUndecided = 0;
constexpr uint8_t kClimbing = 1;
constexpr uint8_t kSound = 2;
constexpr uint8_t kBroken = 3;

} // namespace

void GcfFile::ReleaseTouchedPages() const {
    platform::ReleaseTouchedPages(Mapping);
}

// The length of the item's name, whose record gives NameOffset; the root's
// is empty.
bool ItemWalk::NameLength(uint32_t Item, uint32_t NameOffset, uint64_t& Length) const {
    Length = 0;
    return Item == 0 || View.TextLength(NameArea + NameOffset, NameLimit, Length);
}

ItemWalk::ItemWalk(const GcfFile& Cache, uint64_t MaxNameLength)
    : File(Cache), View(Cache.Image()), DirectoryEntries(Cache.Layout().DirectoryEntries),
      NameArea(Cache.Layout().NameArea), NameLimit(MaxNameLength), Usable(Cache.ItemsInFile()),
      States(Usable, kUndecided) {}

// An item is sound when its parent is and its name can be read; Length is
// then its name's. Most parents come before their items and are decided by
// then, so the record that the walk has just read is all it takes.
void ItemWalk::Decide(uint32_t Item, const layout::DirectoryEntry& Entry, uint64_t& Length) {
    if (Entry.Parent == kNoItem || (Entry.Parent < Usable && States[Entry.Parent] == kSound)) {
        States[Item] = NameLength(Item, Entry.NameOffset, Length) ? kSound : kBroken;
        return;
    }
    DecideChain(Item, Length);
}

// A climb stops at the first ancestor already known to be sound or broken,
// and the items it passed are decided on the way down, so each record is
// climbed through once for the whole directory. A loop, a parent outside
// the records in the file or a name that cannot be read breaks the chain,
// and everything below a broken item is broken too. Item comes last, so
// Length is its name's.
void ItemWalk::DecideChain(uint32_t Item, uint64_t& Length) {
    Chain.clear();
    bool Broken = false;
    for (uint32_t Current = Item; Current != kNoItem;) {
        if (Current >= Usable || States[Current] == kClimbing || States[Current] == kBroken) {
            Broken = true;
            break;
        }
        if (States[Current] == kSound) {
            break;
        }
        States[Current] = kClimbing;
        Chain.push_back(Current);
        // Every record below Usable lies in the file, so its parent reads.
        const bool Read =
            layout::ReadField(View, EntryAt(Current), layout::directory_entry::kParent, Current);
        assert(Read);
        (void)Read;
    }
    for (auto Step = Chain.rbegin(); Step != Chain.rend(); ++Step) {
        uint32_t NameOffset = 0;
        Broken = Broken ||
                 !layout::ReadField(View, EntryAt(*Step), layout::directory_entry::kNameOffset,
                                    NameOffset) ||
                 !NameLength(*Step, NameOffset, Length);
        States[*Step] = Broken ? kBroken : kSound;
    }
}

void ItemWalk::Release() {
    File.ReleaseTouchedPages();
    NextRelease += GcfFile::kRecordsBetweenReleases;
}

// Items are decided as the walk reaches them, unless a climb from an item
// before them has decided them already; the name of such an item is
// measured again.
bool ItemWalk::Next(CacheItem& Item) {
    while (Cursor < Usable) {
        const uint32_t Index = Cursor++;
        if (Index == NextRelease) {
            Release();
        }
        layout::DirectoryEntry Entry;
        // Every record below Usable lies in the file.
        const bool Read = layout::Read(View, EntryAt(Index), Entry);
        assert(Read);
        (void)Read;
        uint64_t Length = 0;
        if (States[Index] == kUndecided) {
            Decide(Index, Entry, Length);
        } else if (States[Index] == kSound) {
            const bool Measured = NameLength(Index, Entry.NameOffset, Length);
            assert(Measured);
            (void)Measured;
        }
        if (States[Index] != kSound) {
            continue;
        }
        // The name was read when the state was decided, so it lies in the
        // file.
        const uint64_t Position = Index == 0 ? 0 : NameArea + Entry.NameOffset;
        const uint8_t* Text = View.Run(Position, Length);
        Item.Index = Index;
        Item.Parent = Entry.Parent;
        Item.NamePosition = Position;
        Item.Name = Text == nullptr || Length == 0
                        ? std::string_view()
                        : std::string_view(reinterpret_cast<const char*>(Text),
                                           static_cast<size_t>(Length));
        Item.Size = Entry.ItemSize;
        Item.IsFolder = Entry.Kind == 0;
        return true;
    }
    if (NextRelease != kReleased) {
        File.ReleaseTouchedPages();
        NextRelease = kReleased;
    }
    return false;
}

} // namespace gcf
