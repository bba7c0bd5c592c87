#include "plugin/host_item_list.h"

#include "wcx/destination_rule.h"
#include "wcx/wcx_interface.h"

namespace gcf {

namespace {

enum class PathState : uint8_t { Unknown, InProgress, Built, Refused };

constexpr uint32_t kNotListed = 0xFFFFFFFFu;

// Names come from the cache and the host turns the path into a destination
// path; '\' and '/' both separate, since the plugin cannot know which one a
// host splits at.
bool LeavesDestination(const std::string& Path) {
    wcx::PathRule Rule;
    Rule.BackslashSeparates = true;
    Rule.WindowsFileSystem = false;
    return wcx::CheckBelowDestination(Path, Rule) != wcx::PathRefusal::None;
}

} // namespace

// Each path is its parent's finished path plus its own name, so the work and
// memory grow with the paths produced, not with the depth of the tree. The
// reader yields every listed item's parent too, so each climb ends.
void BuildItemList(const GcfFile& File, std::vector<ItemEntry>& List, char Separator) {
    std::vector<CacheItem> Items;
    File.ListItems(Items, kMaxPathLength);
    if (Items.empty()) {
        return;
    }
    // Slot of each item index in Items; the reader lists in ascending index.
    std::vector<uint32_t> Slot(static_cast<size_t>(Items.back().Index) + 1, kNotListed);
    for (size_t I = 0; I < Items.size(); ++I) {
        Slot[Items[I].Index] = static_cast<uint32_t>(I);
    }
    std::vector<PathState> State(Items.size(), PathState::Unknown);
    std::vector<std::string> Paths(Items.size());
    std::vector<uint32_t> Chain;
    const std::string NoPath; // what lies above a chain's top-most item

    for (size_t First = 0; First < Items.size(); ++First) {
        if (State[First] != PathState::Unknown) {
            continue;
        }
        // Climb only as far as the first ancestor whose path is known.
        Chain.clear();
        auto Current = static_cast<uint32_t>(First);
        bool BaseRefused = false;
        const std::string* Base = &NoPath;
        for (;;) {
            if (State[Current] == PathState::Refused || State[Current] == PathState::InProgress) {
                BaseRefused = true; // InProgress: a loop, which the reader never yields
                break;
            }
            if (State[Current] == PathState::Built) {
                Base = &Paths[Current];
                break;
            }
            State[Current] = PathState::InProgress;
            Chain.push_back(Current);
            const uint32_t Parent = Items[Current].Parent;
            if (Parent == kNoItem) {
                break;
            }
            if (Parent >= Slot.size() || Slot[Parent] == kNotListed) {
                BaseRefused = true; // the reader lists every parent; refused were it not
                break;
            }
            Current = Slot[Parent];
        }
        for (auto Step = Chain.rbegin(); Step != Chain.rend(); ++Step) {
            const uint32_t Node = *Step;
            const std::string_view Own = Items[Node].Name;
            const size_t Length =
                Base->size() + Own.size() + (!Base->empty() && !Own.empty() ? 1 : 0);
            if (BaseRefused || Length > kMaxPathLength) {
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

    List.reserve(List.size() + Items.size());
    for (size_t I = 0; I < Items.size(); ++I) {
        if (State[I] != PathState::Built || LeavesDestination(Paths[I])) {
            continue;
        }
        ItemEntry Entry;
        Entry.ItemIndex = Items[I].Index;
        Entry.Path = std::move(Paths[I]);
        Entry.Size = Items[I].Size;
        Entry.IsDirectory = Items[I].IsFolder;
        List.push_back(std::move(Entry));
    }
}

} // namespace gcf
