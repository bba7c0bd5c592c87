#include "tools/cache_mount.h"

#include "platform/mapped_file.h"
#include "tools/cache_open_error.h"

#include <algorithm>
#include <cerrno>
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
    const platform::MappedView& Source = Cache.Source();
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
        const uint32_t Size = Nodes.Size(Node);
        Status.st_mode = S_IFREG | 0444;
        Status.st_nlink = 1;
        Status.st_size = static_cast<off_t>(Size);
        Status.st_blocks = static_cast<blkcnt_t>((uint64_t{Size} + 511) / 512);
    }
    Status.st_uid = Owner;
    Status.st_gid = Group;
    Status.st_blksize = 4096;
    Status.st_atim = CacheTime;
    Status.st_mtim = CacheTime;
    Status.st_ctim = CacheTime;
}

// The one place that fetches a file's bytes for the mount.
int CacheMount::Read(uint32_t Node, uint64_t Offset, size_t Count, uint8_t* Buffer,
                     size_t& Length) const {
    Length = 0;
    if (Nodes.IsDirectory(Node)) {
        return EISDIR;
    }
    const uint32_t Size = Nodes.Size(Node);
    if (Offset >= Size) {
        return 0;
    }
    const size_t Wanted = static_cast<size_t>(std::min<uint64_t>(Count, Size - Offset));
    // The size promises bytes that the located runs have to hold; data that
    // is missing or ends early is an error, never zeros. The list is only
    // read, so any number of session threads may read at once.
    const ItemRuns Data = Nodes.Items().Runs(Nodes.Node(Node).Slot);
    size_t Run = Data.RunHolding(Offset);
    for (size_t Done = 0; Done < Wanted; ++Run) {
        if (Run >= Data.Count()) {
            return EIO;
        }
        const DataRun& Piece = Data[Run];
        const uint64_t Into = Offset + Done - Piece.Offset;
        const size_t Take =
            static_cast<size_t>(std::min<uint64_t>(Wanted - Done, Piece.Length - Into));
        // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic): Done + Take <= Wanted.
        if (!platform::ReadRun(Cache.Source(), Piece.Position + Into, Take, Buffer + Done)) {
            return EIO;
        }
        Done += Take;
    }
    Length = Wanted;
    return 0;
}

} // namespace gcf::mount
