#include "tools/mount_tree.h"

#include "cache/item_contents.h"

#include <algorithm>
#include <new>
#include <tuple>
#include <utility>

namespace gcf::mount {

namespace {

constexpr uint32_t kNoSlot = HostItemList::kNoSlot;

// The names on an item's path: an item with an empty name stands at its
// named ancestor's path. Bounded by the path's length, as the list keeps it.
uint32_t PathDepth(const HostItemList& Items, uint32_t Slot) {
    uint32_t Depth = 0;
    for (uint32_t Named = Items.Name(Slot).empty() ? Items.NamedAbove(Slot) : Slot;
         Named != kNoSlot; Named = Items.NamedAbove(Named)) {
        ++Depth;
    }
    return Depth;
}

} // namespace

void MountTree::Clear() {
    Listed.Clear();
    Nodes = decltype(Nodes)();
    Children = decltype(Children)();
    ByName = decltype(ByName)();
    Skipped = LeftOutCounts();
}

bool MountTree::Build(const GcfFile& Cache) {
    Clear();
    try {
        // The list the Unix-host plugin reports, by the same code and rules,
        // with every item's data located as its open does.
        Listed.Build(Cache, '/', HostItemList::kMostPathBytes);
        // Parents before children, and every item of one path before any
        // item below it: by depth, the named items of a depth before those
        // that share a named ancestor's path, then in item order.
        std::vector<uint64_t> Order(Listed.Count());
        for (uint32_t Slot = 0; Slot < Listed.Count(); ++Slot) {
            const uint64_t Group =
                uint64_t{PathDepth(Listed, Slot)} * 2 + (Listed.Name(Slot).empty() ? 1 : 0);
            Order[Slot] = Group << 32 | Slot;
        }
        std::sort(Order.begin(), Order.end());
        std::vector<uint32_t> NodeOf(Listed.Count(), kNoNode);
        Nodes.emplace_back(); // the root of the mount
        std::vector<uint32_t> Level;
        for (size_t At = 0; At < Order.size();) {
            const uint64_t Group = Order[At] >> 32;
            Level.clear();
            for (; At < Order.size() && Order[At] >> 32 == Group; ++At) {
                Level.push_back(static_cast<uint32_t>(Order[At]));
            }
            if (Group % 2 == 0) {
                PlaceLevel(Level, NodeOf);
            } else {
                PlaceUnnamed(Level, NodeOf);
            }
        }
        LinkChildren();
    } catch (const std::bad_alloc&) {
        Clear();
        return false;
    }
    return true;
}

// Named items of one depth, in item order. One node per path: a folder is
// preferred to a file, so that what lies below the path stays reachable;
// otherwise the first in item order.
void MountTree::PlaceLevel(const std::vector<uint32_t>& Level, std::vector<uint32_t>& NodeOf) {
    std::vector<std::pair<uint32_t, uint32_t>> Candidates; // (parent node, slot)
    Candidates.reserve(Level.size());
    for (const uint32_t Slot : Level) {
        const std::string_view Own = Listed.Name(Slot);
        if (Own.find('/') != std::string_view::npos) {
            ++Skipped.SlashInName;
            continue;
        }
        // ".." never comes: the list's destination rule refuses it.
        if (Own == "." || Own == "..") {
            ++Skipped.UnusableName;
            continue;
        }
        if (Own.size() > kMaxNameBytes) {
            ++Skipped.LongName;
            continue;
        }
        const uint32_t Above = Listed.NamedAbove(Slot);
        const uint32_t Parent = Above == kNoSlot ? kRootNode : NodeOf[Above];
        if (Parent == kNoNode) {
            ++Skipped.NoFolderAbove;
        } else if (!IsDirectory(Parent)) {
            ++Skipped.BelowFile;
        } else {
            Candidates.emplace_back(Parent, Slot);
        }
    }
    const auto Key = [this](const std::pair<uint32_t, uint32_t>& Each) {
        return std::make_tuple(Each.first, Listed.Name(Each.second),
                               !Listed.IsDirectory(Each.second), Each.second);
    };
    std::sort(Candidates.begin(), Candidates.end(),
              [&Key](const auto& Left, const auto& Right) { return Key(Left) < Key(Right); });
    // The first of each path is shown; the rest point at its node.
    std::vector<std::pair<uint32_t, uint32_t>> Shown; // (slot, parent node)
    std::vector<std::pair<uint32_t, uint32_t>> Twins; // (slot, slot shown)
    for (size_t At = 0; At < Candidates.size(); ++At) {
        const auto [Parent, Slot] = Candidates[At];
        if (At != 0 && Candidates[At - 1].first == Parent &&
            Listed.Name(Candidates[At - 1].second) == Listed.Name(Slot)) {
            ++Skipped.DuplicatePath;
            Twins.emplace_back(Slot, Shown.back().first);
        } else {
            Shown.emplace_back(Slot, Parent);
        }
    }
    // Nodes in item order, which listings keep.
    std::sort(Shown.begin(), Shown.end());
    for (const auto& [Slot, Parent] : Shown) {
        NodeOf[Slot] = static_cast<uint32_t>(Nodes.size());
        MountNode Node;
        Node.Slot = Slot;
        Node.NameSlot = Slot;
        Node.Parent = Parent;
        Nodes.push_back(Node);
    }
    for (const auto& [Slot, Twin] : Twins) {
        NodeOf[Slot] = NodeOf[Twin];
    }
}

// Items with an empty name, each at the path of its named ancestor, which
// the level before placed: another candidate for that node, chosen as above.
void MountTree::PlaceUnnamed(const std::vector<uint32_t>& Level, std::vector<uint32_t>& NodeOf) {
    for (const uint32_t Slot : Level) {
        const uint32_t Above = Listed.NamedAbove(Slot);
        const uint32_t Same = Above == kNoSlot ? kNoNode : NodeOf[Above];
        if (Same == kNoNode) {
            ++Skipped.NoFolderAbove;
            continue;
        }
        ++Skipped.DuplicatePath;
        MountNode& Node = Nodes[Same];
        const bool Folder = Listed.IsDirectory(Slot);
        const bool ShownFolder = Listed.IsDirectory(Node.Slot);
        if ((Folder && !ShownFolder) || (Folder == ShownFolder && Slot < Node.Slot)) {
            Node.Slot = Slot;
        }
        NodeOf[Slot] = Same;
    }
}

// Every folder's children as one run of Children, in node order, and the
// same run of ByName in name order.
void MountTree::LinkChildren() {
    for (uint32_t Index = 1; Index < Nodes.size(); ++Index) {
        MountNode& Parent = Nodes[Nodes[Index].Parent];
        ++Parent.ChildCount;
        if (IsDirectory(Index)) {
            ++Parent.SubFolders;
        }
    }
    uint32_t Next = 0;
    for (MountNode& Node : Nodes) {
        Node.FirstChild = Next;
        Next += Node.ChildCount;
        Node.ChildCount = 0;
    }
    Children.assign(Next, kNoNode);
    for (uint32_t Index = 1; Index < Nodes.size(); ++Index) {
        MountNode& Parent = Nodes[Nodes[Index].Parent];
        Nodes[Index].Position = Parent.ChildCount;
        Children[Parent.FirstChild + Parent.ChildCount++] = Index;
    }
    ByName = Children;
    for (const MountNode& Folder : Nodes) {
        const auto First = ByName.begin() + Folder.FirstChild;
        std::sort(First, First + Folder.ChildCount,
                  [this](uint32_t Left, uint32_t Right) { return Name(Left) < Name(Right); });
    }
}

std::string_view MountTree::Name(uint32_t Index) const {
    const uint32_t Slot = Nodes[Index].NameSlot;
    return Slot == kNoSlot ? std::string_view() : Listed.Name(Slot);
}

bool MountTree::IsDirectory(uint32_t Index) const {
    const uint32_t Slot = Nodes[Index].Slot;
    return Slot == kNoSlot || Listed.IsDirectory(Slot);
}

// A located file is as long as its runs, as extraction writes it; one that
// is not keeps its listed size, so that reading it meets the error.
uint64_t MountTree::Size(uint32_t Index) const {
    const uint32_t Slot = Nodes[Index].Slot;
    if (Slot == kNoSlot) {
        return 0;
    }
    const ItemData Data = Listed.DataOf(Slot);
    return Data.Located() ? Data.Length() : Listed.Size(Slot);
}

uint32_t MountTree::Child(uint32_t Folder, std::string_view Wanted) const {
    if (Folder >= Nodes.size()) {
        return kNoNode;
    }
    const MountNode& Above = Nodes[Folder];
    const auto First = ByName.begin() + Above.FirstChild;
    const auto Last = First + Above.ChildCount;
    const auto Found =
        std::lower_bound(First, Last, Wanted, [this](uint32_t Node, std::string_view Name) {
            return this->Name(Node) < Name;
        });
    return Found != Last && Name(*Found) == Wanted ? *Found : kNoNode;
}

void MountTree::FilesAfter(uint32_t Node, size_t MaxFiles, uint64_t MaxBytes,
                           std::vector<uint32_t>& Files) const {
    Files.clear();
    if (Node == kRootNode || Node >= Nodes.size()) {
        return;
    }
    FilesFrom(Nodes[Node].Parent, Nodes[Node].Position + 1, MaxFiles, MaxBytes, Files);
}

void MountTree::FilesFrom(uint32_t Folder, uint32_t Position, size_t MaxFiles, uint64_t MaxBytes,
                          std::vector<uint32_t>& Files) const {
    Files.clear();
    if (Folder >= Nodes.size() || !IsDirectory(Folder)) {
        return;
    }
    const MountNode& Above = Nodes[Folder];
    uint64_t Bytes = 0;
    for (; Position < Above.ChildCount && Files.size() < MaxFiles; ++Position) {
        const uint32_t Next = ChildAt(Above, Position);
        const uint64_t Length = Size(Next);
        if (IsDirectory(Next) || Length == 0 || Length > MaxBytes) {
            continue;
        }
        if (Bytes + Length > MaxBytes) {
            break;
        }
        Bytes += Length;
        Files.push_back(Next);
    }
}

} // namespace gcf::mount
