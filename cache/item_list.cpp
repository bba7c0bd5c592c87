#include "cache/gcf_file.h"

#include <algorithm>

namespace gcf {

namespace {

bool IsSeparator(char Character) {
    return Character == '\\' || Character == '/';
}

// Names come from the cache and the host turns the path into a destination
// path, so a path that could climb out of the destination or name an
// absolute place is refused whatever separator the host uses.
bool LeavesDestination(std::string_view Path) {
    if (Path.empty()) {
        return false;
    }
    if (IsSeparator(Path.front())) {
        return true;
    }
    const char First = Path.front();
    const bool IsLetter = (First >= 'A' && First <= 'Z') || (First >= 'a' && First <= 'z');
    if (Path.size() >= 2 && IsLetter && Path[1] == ':') {
        return true;
    }
    size_t Start = 0;
    while (Start <= Path.size()) {
        size_t End = Start;
        while (End < Path.size() && !IsSeparator(Path[End])) {
            ++End;
        }
        if (Path.substr(Start, End - Start) == "..") {
            return true;
        }
        Start = End + 1;
    }
    return false;
}

enum class PathState : uint8_t { Unknown, InProgress, Built, Refused };

} // namespace

bool GcfFile::ItemName(uint32_t Item, uint64_t MaxLength, std::string_view& ItemNameText) const {
    if (Item == 0) {
        ItemNameText = std::string_view();
        return true;
    }
    const uint64_t Record = Where.DirectoryEntries + layout::kDirectoryEntrySize * Item;
    uint32_t NameOffset = 0;
    uint64_t Length = 0;
    if (!View.ReadU32LittleEndian(Record, NameOffset) ||
        !View.TextLength(Where.NameArea + NameOffset, MaxLength, Length)) {
        return false;
    }
    const uint8_t* Text = View.Run(Where.NameArea + NameOffset, Length);
    ItemNameText =
        std::string_view(reinterpret_cast<const char*>(Text), static_cast<size_t>(Length));
    return true;
}

// Each path is its parent's finished path plus its own name, so the work and
// memory grow with the paths produced, not with the depth of the tree. Paths
// grow along a chain, so a path that is refused (too long, a loop, a record
// outside the file) refuses every item below it too.
void GcfFile::BuildItemList(std::vector<ItemEntry>& List, char Separator) const {
    const uint32_t Usable = ItemsInFile();
    if (Usable == 0) {
        return;
    }

    std::vector<PathState> State(Usable, PathState::Unknown);
    std::vector<std::string> Paths(Usable);
    std::vector<uint32_t> Chain;
    const std::string NoPath; // what lies above a chain's top-most record

    auto Record = [this](uint32_t Item) {
        return Where.DirectoryEntries + layout::kDirectoryEntrySize * Item;
    };

    for (uint32_t Item = 0; Item < Usable; ++Item) {
        if (State[Item] != PathState::Unknown) {
            continue;
        }
        // Climb only as far as the first ancestor whose path is known, so that
        // every record is climbed through once for the whole list.
        Chain.clear();
        uint32_t Current = Item;
        bool BaseRefused = false;
        const std::string* Base = nullptr;
        while (Current != kNoItem) {
            if (Current >= Usable || State[Current] == PathState::InProgress ||
                State[Current] == PathState::Refused) {
                BaseRefused = true;
                break;
            }
            if (State[Current] == PathState::Built) {
                Base = &Paths[Current];
                break;
            }
            State[Current] = PathState::InProgress;
            Chain.push_back(Current);
            uint32_t Parent = kNoItem;
            View.ReadU32LittleEndian(Record(Current) + 16, Parent);
            Current = Parent;
        }
        if (Base == nullptr) {
            Base = &NoPath;
        }
        // Downwards, each path is its parent's finished path and one name.
        for (auto Step = Chain.rbegin(); Step != Chain.rend(); ++Step) {
            const uint32_t Node = *Step;
            std::string_view Own;
            if (BaseRefused || !ItemName(Node, kMaxPathLength, Own)) {
                State[Node] = PathState::Refused;
                BaseRefused = true;
                continue;
            }
            const size_t Length =
                Base->size() + Own.size() + (!Base->empty() && !Own.empty() ? 1 : 0);
            if (Length > kMaxPathLength) {
                State[Node] = PathState::Refused;
                BaseRefused = true;
                continue;
            }
            std::string& Path = Paths[Node];
            Path.reserve(Length);
            Path = *Base;
            if (!Path.empty() && !Own.empty()) {
                Path += Separator;
            }
            Path.append(Own);
            State[Node] = PathState::Built;
            Base = &Path;
        }
    }

    List.reserve(List.size() + Usable);
    for (uint32_t Item = 0; Item < Usable; ++Item) {
        if (State[Item] != PathState::Built || LeavesDestination(Paths[Item])) {
            continue;
        }
        uint32_t Size = 0;
        uint32_t Kind = 0;
        View.ReadU32LittleEndian(Record(Item) + 4, Size);
        View.ReadU32LittleEndian(Record(Item) + 12, Kind);
        ItemEntry Entry;
        Entry.ItemIndex = Item;
        Entry.Path = std::move(Paths[Item]);
        Entry.Size = Size;
        Entry.IsDirectory = Kind == 0;
        List.push_back(std::move(Entry));
    }
}

} // namespace gcf
