#include "cache/gcf_file.h"

#include <algorithm>
#include <cassert>

namespace gcf {

namespace {

// An item's state: sound, with the length of its name in the low bits;
// climbed through on the way up from an item not yet decided; or broken.
// 0 is not yet decided.
constexpr uint16_t kSound = 0x8000;
constexpr uint16_t kClimbing = 0x4000;
constexpr uint16_t kBroken = 0x2000;
constexpr uint16_t kNameLengthMask = 0x1FFF;

} // namespace

void GcfFile::ReleaseTouchedPages() const {
    platform::ReleaseTouchedPages(Mapping);
}

// The length of the item's name, whose record gives NameOffset; the root's
// is empty.
bool ItemWalk::NameLength(uint32_t Item, uint32_t NameOffset, uint64_t& Length) const {
    Length = 0;
    return Item == 0 || View.TextLength(NameArea + NameOffset, MostNameLength, Length);
}

ItemWalk::ItemWalk(const GcfFile& Cache, uint64_t MaxNameLength)
    : View(Cache.Image()), DirectoryEntries(Cache.Layout().DirectoryEntries),
      NameArea(Cache.Layout().NameArea),
      MostNameLength(std::min<uint64_t>(MaxNameLength, kNameLengthMask)),
      Usable(Cache.ItemsInFile()), States(Usable, 0) {}

// An item is sound when its parent is and its name can be read. Most
// parents come before their items and are decided by then, so the record
// that the walk has just read is all it takes.
void ItemWalk::Decide(uint32_t Item, const layout::DirectoryEntry& Entry) {
    if (Entry.Parent == kNoItem ||
        (Entry.Parent < Usable && (States[Entry.Parent] & kSound) != 0)) {
        uint64_t Length = 0;
        States[Item] = NameLength(Item, Entry.NameOffset, Length)
                           ? static_cast<uint16_t>(kSound | Length)
                           : kBroken;
        return;
    }
    DecideChain(Item);
}

// A climb stops at the first ancestor already known to be sound or broken,
// and the items it passed are decided on the way down, so each record is
// climbed through once for the whole directory. A loop, a parent outside
// the records in the file or a name that cannot be read breaks the chain,
// and everything below a broken item is broken too.
void ItemWalk::DecideChain(uint32_t Item) {
    Chain.clear();
    bool Broken = false;
    for (uint32_t Current = Item; Current != kNoItem;) {
        if (Current >= Usable || (States[Current] & (kClimbing | kBroken)) != 0) {
            Broken = true;
            break;
        }
        if ((States[Current] & kSound) != 0) {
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
        uint64_t Length = 0;
        Broken = Broken ||
                 !layout::ReadField(View, EntryAt(*Step), layout::directory_entry::kNameOffset,
                                    NameOffset) ||
                 !NameLength(*Step, NameOffset, Length);
        States[*Step] = Broken ? kBroken : static_cast<uint16_t>(kSound | Length);
    }
}

// Items are decided as the walk reaches them, unless a climb from an item
// before them has decided them already.
bool ItemWalk::Next(CacheItem& Item) {
    while (Cursor < Usable) {
        const uint32_t Index = Cursor++;
        layout::DirectoryEntry Entry;
        // Every record below Usable lies in the file.
        const bool Read = layout::Read(View, EntryAt(Index), Entry);
        assert(Read);
        (void)Read;
        if (States[Index] == 0) {
            Decide(Index, Entry);
        }
        if ((States[Index] & kSound) == 0) {
            continue;
        }
        // The name was read when the state was decided, so it lies in the
        // file; its length is kept from then.
        const uint64_t Length = States[Index] & kNameLengthMask;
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
    return false;
}

} // namespace gcf
