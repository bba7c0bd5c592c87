#include "tools/mount_tree.h"

#include "wcx/wcx_interface.h"

#include <algorithm>
#include <string>
#include <utility>

namespace gcf::mount {

namespace {

std::string_view LastComponent(std::string_view Path) {
    const size_t Slash = Path.rfind('/');
    return Slash == std::string_view::npos ? Path : Path.substr(Slash + 1);
}

std::string_view PathAbove(std::string_view Path) {
    const size_t Slash = Path.rfind('/');
    return Slash == std::string_view::npos ? std::string_view() : Path.substr(0, Slash);
}

size_t Depth(std::string_view Path) {
    return static_cast<size_t>(std::count(Path.begin(), Path.end(), '/'));
}

} // namespace

bool MountTree::Build(const GcfFile& Cache) {
    Items.clear();
    Nodes.clear();
    Children.clear();
    ByName.clear();
    Skipped = LeftOutCounts();
    // The list the Unix-host plugin reports, by the same code and rules, and
    // as its open does: the list holds every run, and what the lookups kept
    // to find them can go.
    BuildItemList(Cache, Items, '/');

    // One candidate per path. A folder is preferred to a file, so that what
    // lies below the path stays reachable; otherwise the first in item order.
    std::unordered_map<std::string_view, size_t> ByPath;
    ByPath.reserve(Items.size());
    for (size_t Index = 0; Index < Items.size(); ++Index) {
        const ItemEntry& Entry = Items[Index];
        if (Entry.Path.empty()) {
            continue; // the root, which the plugin drops as well
        }
        std::string_view Own;
        if (Cache.ItemName(Entry.ItemIndex, kMaxPathLength, Own) &&
            Own.find('/') != std::string_view::npos) {
            ++Skipped.SlashInName;
            continue;
        }
        const std::string_view Last = LastComponent(Entry.Path);
        if (Last.empty() || Last == ".") {
            ++Skipped.UnusableName;
            continue;
        }
        const auto [Place, Added] = ByPath.emplace(Entry.Path, Index);
        if (!Added) {
            ++Skipped.DuplicatePath;
            if (Entry.IsDirectory && !Items[Place->second].IsDirectory) {
                Place->second = Index;
            }
        }
    }
    // Parents before children; among equals, item order, which readdir keeps.
    // Each path's depth is counted once, not in every comparison.
    std::vector<std::pair<size_t, size_t>> ByDepth; // (depth, index into Items)
    ByDepth.reserve(ByPath.size());
    for (const auto& [Path, Index] : ByPath) {
        ByDepth.emplace_back(Depth(Path), Index);
    }
    std::sort(ByDepth.begin(), ByDepth.end());
    std::vector<size_t> Shown;
    Shown.reserve(ByDepth.size());
    for (const auto& [Level, Index] : ByDepth) {
        Shown.push_back(Index);
    }

    Nodes.reserve(Shown.size() + 1);
    Nodes.emplace_back(); // the root of the mount
    std::unordered_map<std::string_view, uint32_t> NodeOfPath;
    NodeOfPath.reserve(Shown.size() + 1);
    NodeOfPath.emplace(std::string_view(), kRootNode);
    for (const size_t Index : Shown) {
        const ItemEntry& Entry = Items[Index];
        const auto Above = NodeOfPath.find(PathAbove(Entry.Path));
        if (Above == NodeOfPath.end()) {
            ++Skipped.NoFolderAbove;
            continue;
        }
        if (!Nodes[Above->second].IsDirectory) {
            ++Skipped.BelowFile;
            continue;
        }
        MountNode Node;
        Node.Name = LastComponent(Entry.Path);
        Node.Parent = Above->second;
        Node.ItemIndex = Entry.ItemIndex;
        Node.IsDirectory = Entry.IsDirectory;
        Node.Size = Entry.Size;
        if (!Node.IsDirectory) {
            Node.Data = ItemRuns(Entry.Data.data(), Entry.Data.size());
        }
        const auto NewIndex = static_cast<uint32_t>(Nodes.size());
        Nodes.push_back(Node);
        NodeOfPath.emplace(Entry.Path, NewIndex);
    }

    // Every folder's children as one run of Children, in node order.
    for (uint32_t Index = 1; Index < Nodes.size(); ++Index) {
        MountNode& Parent = Nodes[Nodes[Index].Parent];
        ++Parent.ChildCount;
        if (Nodes[Index].IsDirectory) {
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
    ByName.reserve(Nodes.size());
    for (uint32_t Index = 1; Index < Nodes.size(); ++Index) {
        MountNode& Parent = Nodes[Nodes[Index].Parent];
        Nodes[Index].Position = Parent.ChildCount;
        Children[Parent.FirstChild + Parent.ChildCount++] = Index;
        ByName.emplace(ChildKey{Nodes[Index].Parent, Nodes[Index].Name}, Index);
    }
    return true;
}

uint32_t MountTree::Child(uint32_t Folder, std::string_view Name) const {
    const auto Found = ByName.find(ChildKey{Folder, Name});
    return Found == ByName.end() ? kNoNode : Found->second;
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
    if (Folder >= Nodes.size() || !Nodes[Folder].IsDirectory) {
        return;
    }
    const MountNode& Above = Nodes[Folder];
    uint64_t Bytes = 0;
    for (; Position < Above.ChildCount && Files.size() < MaxFiles; ++Position) {
        const uint32_t Next = ChildAt(Above, Position);
        const MountNode& Entry = Nodes[Next];
        if (Entry.IsDirectory || Entry.Size == 0 || Entry.Size > MaxBytes) {
            continue;
        }
        if (Bytes + Entry.Size > MaxBytes) {
            break;
        }
        Bytes += Entry.Size;
        Files.push_back(Next);
    }
}

} // namespace gcf::mount
