#include "cache/gcf_file.h"

namespace gcf {

namespace {

enum class ChainState : uint8_t { Unknown, InProgress, Sound, Broken };

} // namespace

bool GcfFile::ItemName(uint32_t Item, uint64_t MaxLength, std::string_view& ItemNameText) const {
    if (Item == 0) {
        ItemNameText = std::string_view();
        return true;
    }
    uint32_t NameOffset = 0;
    uint64_t Length = 0;
    if (!layout::ReadField(View, DirectoryEntryAt(Item), layout::directory_entry::kNameOffset,
                           NameOffset) ||
        !View.TextLength(Where.NameArea + NameOffset, MaxLength, Length)) {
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

// Each record is climbed through once for the whole list: a climb stops at
// the first ancestor already known to be sound or broken. A chain is broken
// by a loop, a parent outside the records in the file, or a name that cannot
// be read, and everything below a broken item is broken too.
void GcfFile::ListItems(std::vector<CacheItem>& Items, uint64_t MaxNameLength) const {
    const uint32_t Usable = ItemsInFile();
    if (Usable == 0) {
        return;
    }

    std::vector<ChainState> State(Usable, ChainState::Unknown);
    std::vector<std::string_view> Names(Usable);
    std::vector<uint32_t> Chain;

    for (uint32_t Item = 0; Item < Usable; ++Item) {
        if (State[Item] != ChainState::Unknown) {
            continue;
        }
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
            uint32_t Parent = kNoItem;
            if (!layout::ReadField(View, DirectoryEntryAt(Current),
                                   layout::directory_entry::kParent, Parent)) {
                BaseBroken = true; // cannot happen below Usable; counted as broken
                break;
            }
            Current = Parent;
        }
        // Downwards, each item is sound when its parent is and its name can be read.
        for (auto Step = Chain.rbegin(); Step != Chain.rend(); ++Step) {
            std::string_view Own;
            if (BaseBroken || !ItemName(*Step, MaxNameLength, Own)) {
                State[*Step] = ChainState::Broken;
                BaseBroken = true;
                continue;
            }
            State[*Step] = ChainState::Sound;
            Names[*Step] = Own;
        }
    }

    Items.reserve(Items.size() + Usable);
    for (uint32_t Item = 0; Item < Usable; ++Item) {
        layout::DirectoryEntry Entry;
        if (State[Item] != ChainState::Sound ||
            !layout::Read(View, DirectoryEntryAt(Item), Entry)) {
            continue;
        }
        CacheItem Listed;
        Listed.Index = Item;
        Listed.Parent = Entry.Parent;
        Listed.Name = Names[Item];
        Listed.Size = Entry.ItemSize;
        Listed.IsFolder = Entry.Kind == 0;
        Items.push_back(Listed);
    }
}

} // namespace gcf
