// One cache as a mounted file system sees it: the open cache, its tree, and
// the attributes and bytes of each node. No FUSE types here, so that the
// rules can be tested without a mount.
#pragma once

#include "cache/gcf_file.h"
#include "cache/item_contents.h"
#include "tools/mount_tree.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace gcf::mount {

class CacheMount {
public:
    // Opens the cache and builds the tree; false with Error set otherwise,
    // saying why in words: no such file, a folder, not a regular file, an
    // empty file, or what the reader found wrong.
    bool Open(const std::string& Path, std::string& Error);

    const MountTree& Tree() const { return Nodes; }
    // Nodes count from 0; the kernel's node numbers from 1, its root.
    static uint64_t NodeNumber(uint32_t Node) { return uint64_t{Node} + 1; }
    bool IsNode(uint64_t Number) const { return Number >= 1 && Number <= Nodes.NodeCount(); }
    static uint32_t NodeOf(uint64_t Number) { return static_cast<uint32_t>(Number - 1); }

    // The cache file's size in bytes, as opened.
    uint64_t CacheSize() const { return Cache.Source().Size; }

    // Folders rwxr-xr-x and files r--r--r--, owned by the mounting user,
    // with the cache file's own modification time.
    void Attributes(uint32_t Node, struct stat& Status) const;

    // Up to Count bytes of a file at Offset into Buffer, which holds at least
    // Count, ending at the file's size; Length is set to how many. 0, or an
    // errno value: EIO when the bytes cannot be had from the cache, or when
    // a chunk that they touch does not match its checksum. Each chunk is
    // checked once per mount.
    int Read(uint32_t Node, uint64_t Offset, size_t Count, uint8_t* Buffer, size_t& Length) const;
    // For a file whose data cannot be had, what the reader found broken, in
    // one line ("item 7: BlockEntry record 12 ...", "item 7: the checksum of
    // chunk 2 ..."); empty when nothing is. It locates, or reads and checks,
    // the item again, so it is for a log, once per item.
    std::string WhyUnreadable(uint32_t Node) const;

private:
    bool ReserveMarks();

    GcfFile Cache;
    MountTree Nodes;
    // A bit per chunk of every located file, set once the chunk matched;
    // each file's from FirstMark[node] on.
    mutable CheckedChunks Checked;
    std::vector<uint32_t> FirstMark;
    struct timespec CacheTime {};
    uid_t Owner = 0;
    gid_t Group = 0;
};

} // namespace gcf::mount
