// The folder tree a mount shows, built once from a cache's item list: every
// folder's children in one contiguous run and one hash table from (folder,
// name) to node, so that lookups and listings never scan.
#pragma once

#include "cache/gcf_file.h"
#include "plugin/host_item_list.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace gcf::mount {

inline constexpr uint32_t kRootNode = 0;
inline constexpr uint32_t kNoNode = 0xFFFFFFFFu;

struct MountNode {
    // Empty for the root; the end of the item's path in the tree's item
    // list, so a NUL follows it.
    std::string_view Name;
    uint32_t Parent = kNoNode;
    uint32_t ItemIndex = kNoItem; // kNoItem for the root, which is no item
    bool IsDirectory = true;
    uint32_t Size = 0;
    uint32_t FirstChild = 0; // into Children()
    uint32_t ChildCount = 0;
    uint32_t SubFolders = 0;
    uint32_t Position = 0; // among its folder's children
    ItemRuns Data;         // where a file's data lies in the cache, located as extraction does
};

// Items the list holds that the tree cannot show, by reason.
struct LeftOutCounts {
    uint64_t SlashInName = 0;   // a name holding '/' is no single path component
    uint64_t UnusableName = 0;  // a last component that is empty or "."
    uint64_t DuplicatePath = 0; // another item with the same path is shown
    uint64_t BelowFile = 0;     // the path above it is a file
    uint64_t NoFolderAbove = 0; // the path above it is not shown at all
    uint64_t Total() const {
        return SlashInName + UnusableName + DuplicatePath + BelowFile + NoFolderAbove;
    }
};

class MountTree {
public:
    MountTree() = default;
    // Nodes point into the tree's own item list.
    MountTree(const MountTree&) = delete;
    MountTree& operator=(const MountTree&) = delete;

    // Builds the tree of an open cache from the items the Unix-host plugin
    // lists, by the plugin's own list builder, and locates every file's data
    // as the plugin does at open. False when memory for the data lookup
    // cannot be had. The cache's view is not read again afterwards.
    bool Build(const GcfFile& Cache);

    size_t NodeCount() const { return Nodes.size(); }
    const MountNode& Node(uint32_t Index) const { return Nodes[Index]; }
    uint32_t Child(uint32_t Folder, std::string_view Name) const;
    uint32_t ChildAt(const MountNode& Folder, uint32_t Position) const {
        return Children[Folder.FirstChild + Position];
    }
    const LeftOutCounts& LeftOut() const { return Skipped; }

    // The files that follow Node in its folder, in listing order, that a
    // reader walking the folder wants next: at most MaxFiles of them, whose
    // sizes add up to at most MaxBytes. Folders, empty files and files that
    // alone exceed MaxBytes are passed over; the walk stops at the first file
    // that no longer fits.
    void FilesAfter(uint32_t Node, size_t MaxFiles, uint64_t MaxBytes,
                    std::vector<uint32_t>& Files) const;
    // The same from the child at Position of Folder on.
    void FilesFrom(uint32_t Folder, uint32_t Position, size_t MaxFiles, uint64_t MaxBytes,
                   std::vector<uint32_t>& Files) const;

private:
    struct ChildKey {
        uint32_t Folder;
        std::string_view Name;
        bool operator==(const ChildKey& Other) const {
            return Folder == Other.Folder && Name == Other.Name;
        }
    };
    struct ChildKeyHash {
        size_t operator()(const ChildKey& Key) const {
            return std::hash<std::string_view>()(Key.Name) * 31u + Key.Folder;
        }
    };

    std::vector<ItemEntry> Items; // owns every name the nodes point at
    std::vector<MountNode> Nodes;
    std::vector<uint32_t> Children;
    std::unordered_map<ChildKey, uint32_t, ChildKeyHash> ByName;
    LeftOutCounts Skipped;
};

} // namespace gcf::mount
