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
bool ItemWalk::NameLength(uint32_t Item, uint32_t NameOffset, uint64_t MaxNameLength,
                          uint64_t& Length) const {
    Length = 0;
    return Item == 0 || View.TextLength(NameArea + NameOffset, MaxNameLength, Length);
}

// Each record is climbed through once for the whole directory: a climb
// stops at the first ancestor already known to be sound or broken, and the
// items it passed are decided on the way down, each sound when its parent
// is and its name can be read. A loop, a parent outside the records in the
// file or a name that cannot be read breaks the chain, and everything below
// a broken item is broken too.
ItemWalk::ItemWalk(const GcfFile& Cache, uint64_t MaxNameLength, bool GiveBackPages)
    : File(Cache), View(Cache.Image()), DirectoryEntries(Cache.Layout().DirectoryEntries),
      NameArea(Cache.Layout().NameArea), Usable(Cache.ItemsInFile()) {
    const uint64_t MostNameLength = std::min<uint64_t>(MaxNameLength, kNameLengthMask);
    States.assign(Usable, 0);
    std::vector<uint32_t> Chain;
    for (uint32_t Item = 0; Item < Usable; ++Item) {
        if (GiveBackPages && Item % GcfFile::kRecordsBetweenReleases == 0 && Item != 0) {
            File.ReleaseTouchedPages();
        }
        if (States[Item] != 0) {
            continue;
        }
        // Most parents come before their items and are decided by then; the
        // record is read once for its parent and its name.
        layout::DirectoryEntry Entry;
        if (layout::Read(View, EntryAt(Item), Entry) &&
            (Entry.Parent == kNoItem ||
             (Entry.Parent < Usable && (States[Entry.Parent] & kSound) != 0))) {
            uint64_t Length = 0;
            States[Item] = NameLength(Item, Entry.NameOffset, MostNameLength, Length)
                               ? static_cast<uint16_t>(kSound | Length)
                               : kBroken;
            continue;
        }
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
            const bool Read = layout::ReadField(View, EntryAt(Current),
                                                layout::directory_entry::kParent, Current);
            assert(Read);
            (void)Read;
        }
        for (auto Step = Chain.rbegin(); Step != Chain.rend(); ++Step) {
            uint32_t NameOffset = 0;
            uint64_t Length = 0;
            Broken = Broken ||
                     !layout::ReadField(View, EntryAt(*Step), layout::directory_entry::kNameOffset,
                                        NameOffset) ||
                     !NameLength(*Step, NameOffset, MostNameLength, Length);
            States[*Step] = Broken ? kBroken : static_cast<uint16_t>(kSound | Length);
        }
    }
}

bool ItemWalk::Next(CacheItem& Item) {
    while (Cursor < Usable) {
        const uint32_t Index = Cursor++;
        if ((States[Index] & kSound) == 0) {
            continue;
        }
        // The record and the name were read when the state was worked out,
        // so they lie in the file; the name's length is kept from then.
        layout::DirectoryEntry Entry;
        const bool Read = layout::Read(View, EntryAt(Index), Entry);
        assert(Read);
        (void)Read;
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
