#include "tools/cache_mount.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace gcf::mount {

bool CacheMount::Open(const std::string& Path, std::string& Error) {
    if (!Cache.Open(Path.c_str())) {
        Error = Cache.LastErrorText();
        return false;
    }
    struct stat Status {};
    if (!Reader.Open(Path.c_str(), Cache.Identity()) || stat(Path.c_str(), &Status) != 0) {
        Error = "the file changed while it was opened";
        Cache.Close();
        return false;
    }
    CacheTime = Status.st_mtim;
    Owner = getuid();
    Group = getgid();
    Nodes.Build(Cache);
    // The tree holds copies of the names and the data's positions, and reads
    // go through Reader, so the view is let go: a file cut under the mount
    // cannot fault a page of it.
    Cache.Close();
    return true;
}

void CacheMount::Attributes(uint32_t Node, struct stat& Status) const {
    const MountNode& Entry = Nodes.Node(Node);
    Status = {};
    Status.st_ino = NodeNumber(Node);
    if (Entry.IsDirectory) {
        Status.st_mode = S_IFDIR | 0555;
        Status.st_nlink = 2 + Entry.SubFolders;
    } else {
        Status.st_mode = S_IFREG | 0444;
        Status.st_nlink = 1;
        Status.st_size = static_cast<off_t>(Entry.Size);
        Status.st_blocks = static_cast<blkcnt_t>((uint64_t{Entry.Size} + 511) / 512);
    }
    Status.st_uid = Owner;
    Status.st_gid = Group;
    Status.st_blksize = 4096;
    Status.st_atim = CacheTime;
    Status.st_mtim = CacheTime;
    Status.st_ctim = CacheTime;
}

// The one place that fetches a file's bytes for the mount.
int CacheMount::Read(uint32_t Node, uint64_t Offset, size_t Count,
                     std::vector<uint8_t>& Buffer) const {
    const MountNode& Entry = Nodes.Node(Node);
    Buffer.clear();
    if (Entry.IsDirectory) {
        return EISDIR;
    }
    if (Offset >= Entry.Size) {
        return 0;
    }
    const size_t Wanted = static_cast<size_t>(std::min<uint64_t>(Count, Entry.Size - Offset));
    // The size promises bytes that the located run has to hold; a run that
    // is missing or ends early is an error, never zeros.
    if (!Entry.HasData || Offset + Wanted > Entry.DataLength) {
        return EIO;
    }
    Buffer.resize(Wanted);
    if (!Reader.ReadExactly(Entry.DataPosition + Offset, Wanted, Buffer.data())) {
        Buffer.clear();
        return EIO;
    }
    return 0;
}

} // namespace gcf::mount
