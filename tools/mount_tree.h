// The folder tree a mount shows, built once from a cache's item list: every
// folder's children in one contiguous run, and the same run sorted by name,
// so that lookups and listings never scan. Names, sizes, kinds and data
// runs stay in the plugin's own list, which the tree holds; a node refers
// to its slots.
#pragma once

#include "cache/gcf_file.h"
#include "plugin/host_item_list.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace gcf::mount {

inline constexpr uint32_t kRootNode = 0;
inline constexpr uint32_t kNoNode = 0xFFFFFFFFu;
// The longest name a folder on Linux holds, in bytes (NAME_MAX).
inline constexpr size_t kMaxNameBytes = 255;

struct MountNode {
    // The item shown, and the one whose name the node has: an item with an
    // empty name stands at its named ancestor's path and shows that name.
    // HostItemList::kNoSlot for the root, which is no item.
    uint32_t Slot = HostItemList::kNoSlot;
    uint32_t NameSlot = HostItemList::kNoSlot;
    uint32_t Parent = kNoNode;
    uint32_t FirstChild = 0; // into Children()
    uint32_t ChildCount = 0;
    uint32_t SubFolders = 0;
    uint32_t Position = 0; // among its folder's children
};

// Items the list holds that the tree cannot show, by reason.
struct LeftOutCounts {
    uint64_t SlashInName = 0;   // a name holding '/' is no single path component
    uint64_t UnusableName = 0;  // a name that is "." or ".."
    uint64_t LongName = 0;      // a name longer than kMaxNameBytes
    uint64_t DuplicatePath = 0; // another item with the same path is shown
    uint64_t BelowFile = 0;     // the path above it is a file
    uint64_t NoFolderAbove = 0; // the path above it is not shown at all
    uint64_t Total() const {
        return SlashInName + UnusableName + LongName + DuplicatePath + BelowFile + NoFolderAbove;
    }
};

class MountTree {
public:
    // Builds the tree of an open cache from the items the Unix-host plugin
    // lists, by the plugin's own list builder, which locates every file's
    // data as the plugin does at open. False, with the tree empty, when
    // memory runs out. The cache's view is not read again afterwards.
    bool Build(const GcfFile& Cache);

    size_t NodeCount() const { return Nodes.size(); }
    const MountNode& Node(uint32_t Index) const { return Nodes[Index]; }
    const HostItemList& Items() const { return Listed; }
    // Empty for the root. Not NUL-terminated.
    std::string_view Name(uint32_t Index) const;
    bool IsDirectory(uint32_t Index) const;
    // The bytes a file delivers: its located data's, or its listed size
    // when its data is not located.
    uint64_t Size(uint32_t Index) const;
    uint32_t Child(uint32_t Folder, std::string_view Wanted) const;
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
    void Clear();
    void PlaceLevel(const std::vector<uint32_t>& Level, std::vector<uint32_t>& NodeOf);
    void PlaceUnnamed(const std::vector<uint32_t>& Level, std::vector<uint32_t>& NodeOf);
    void LinkChildren();

    HostItemList Listed;
    std::vector<MountNode> Nodes;
    std::vector<uint32_t> Children;
    // Each folder's children again, at the same place, sorted by name.
    std::vector<uint32_t> ByName;
    LeftOutCounts Skipped;
};

} // namespace gcf::mount
