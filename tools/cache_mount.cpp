#include "tools/cache_mount.h"

#include "cache/item_data.h"
#include "platform/mapped_file.h"
#include "tools/cache_open_error.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <unistd.h>

namespace gcf::mount {

bool CacheMount::Open(const std::string& Path, std::string& Error) {
    if (!Cache.Open(Path.c_str())) {
        Error = tool::WhyCacheDidNotOpen(Path, Cache);
        return false;
    }
    // Every file's data is located now, so that no read of the mount touches
    // the view: a page past the end of a file cut short under the mount would
    // kill the daemon on first touch, where pread only comes back short.
    if (!Nodes.Build(Cache)) {
        Error = "out of memory";
        Cache.Close();
        return false;
    }
    if (!ReserveMarks()) {
        Error = "out of memory";
        Cache.Close();
        return false;
    }
    const platform::FileSource& Source = Cache.Source();
    CacheTime.tv_sec = static_cast<time_t>(Source.ModifiedSeconds);
    CacheTime.tv_nsec = static_cast<long>(Source.ModifiedNanoseconds);
    Owner = getuid();
    Group = getgid();
    return true;
}

void CacheMount::Attributes(uint32_t Node, struct stat& Status) const {
    Status = {};
    Status.st_ino = NodeNumber(Node);
    if (Nodes.IsDirectory(Node)) {
        // As the Unix-host plugin reports them, so that a copy of a folder
        // is one its owner can change; the mount itself stays read-only.
        Status.st_mode = S_IFDIR | 0755;
        Status.st_nlink = 2 + Nodes.Node(Node).SubFolders;
    } else {
        const uint64_t Size = Nodes.Size(Node);
        Status.st_mode = S_IFREG | 0444;
        Status.st_nlink = 1;
        Status.st_size = static_cast<off_t>(Size);
        Status.st_blocks = static_cast<blkcnt_t>((Size + 511) / 512);
    }
    Status.st_uid = Owner;
    Status.st_gid = Group;
    Status.st_blksize = 4096;
    Status.st_atim = CacheTime;
    Status.st_mtim = CacheTime;
    Status.st_ctim = CacheTime;
}

// Four bytes a node for where its marks start: a mount of more than 2^32 - 1
// chunks, 128 TiB of data, keeps no marks and checks every read instead.
bool CacheMount::ReserveMarks() {
    try {
        FirstMark.assign(Nodes.NodeCount(), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    constexpr uint64_t kMostMarks = 0xFFFFFFFFu;
    uint64_t Marks = 0;
    for (uint32_t Node = 0; Node < Nodes.NodeCount() && Marks <= kMostMarks; ++Node) {
        FirstMark[Node] = static_cast<uint32_t>(Marks);
        if (!Nodes.IsDirectory(Node)) {
            Marks += ChunkCount(Nodes.Size(Node));
        }
    }
    return Marks > kMostMarks || Checked.Reserve(Marks);
}

// The one place that fetches a file's bytes for the mount, through the
// item's contents, which end where its located data ends and check every
// chunk they deliver. The list is only read, and the marks are atomic, so
// any number of session threads may read at once.
int CacheMount::Read(uint32_t Node, uint64_t Offset, size_t Count, uint8_t* Buffer,
                     size_t& Length) const {
    Length = 0;
    if (Nodes.IsDirectory(Node)) {
        return EISDIR;
    }
    const uint32_t Slot = Nodes.Node(Node).Slot;
    const HostItemList& Items = Nodes.Items();
    ItemContents Contents(Cache, Items.ItemIndex(Slot), Items.DataOf(Slot), Items.Size(Slot),
                          false);
    const ContentsOutcome Read =
        Contents.Read(Offset, Count, Buffer, Length, Checked, FirstMark[Node]);
    return Read == ContentsOutcome::Sound ? 0 : EIO;
}

// A located file is read and checked whole, which tells a chunk that fails
// its checksum or a map entry that breaks the table's rules.
std::string CacheMount::WhyUnreadable(uint32_t Node) const {
    const uint32_t Slot = Nodes.Node(Node).Slot;
    if (Nodes.IsDirectory(Node) || Slot == HostItemList::kNoSlot) {
        return "";
    }
    const HostItemList& Items = Nodes.Items();
    if (Items.Data(Slot) == HostItemList::DataState::Missing) {
        DataLocator Locator(Cache);
        return DescribeDataFault(Locator.Explain(Items.ItemIndex(Slot)));
    }
    ItemContents Contents(Cache, Items.ItemIndex(Slot), Items.DataOf(Slot), Items.Size(Slot),
                          false);
    std::vector<uint8_t> Buffer;
    const ContentsVerdict Verdict = Contents.CheckWhole(Buffer);
    return Verdict.Why.empty()
               ? ""
               : "item " + std::to_string(Items.ItemIndex(Slot)) + ": " + Verdict.Why;
}

} // namespace gcf::mount
