#include "platform/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gcf::platform {

namespace {
constexpr uint64_t kLargestMappableFile = 0xFFFFFFFFu;
}

bool MapWholeFile(const char* Path, MappedView& View) {
    UnmapWholeFile(View);
    if (Path == nullptr) {
        return false;
    }
    // O_NONBLOCK keeps a FIFO from stalling the open; such a path is refused below.
    const int Descriptor = open(Path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (Descriptor < 0) {
        return false;
    }
    struct stat Status {};
    if (fstat(Descriptor, &Status) != 0 || !S_ISREG(Status.st_mode) || Status.st_size <= 0 ||
        static_cast<uint64_t>(Status.st_size) > kLargestMappableFile) {
        close(Descriptor);
        return false;
    }
    const auto Length = static_cast<uint64_t>(Status.st_size);
    void* Address =
        mmap(nullptr, static_cast<size_t>(Length), PROT_READ, MAP_SHARED, Descriptor, 0);
    close(Descriptor);
    if (Address == MAP_FAILED) {
        return false;
    }
    (void)posix_madvise(Address, static_cast<size_t>(Length), POSIX_MADV_SEQUENTIAL);
    View.Data = static_cast<const uint8_t*>(Address);
    View.Size = Length;
    View.Identity.Device = static_cast<uint64_t>(Status.st_dev);
    View.Identity.Inode = static_cast<uint64_t>(Status.st_ino);
    View.Identity.Known = true;
    return true;
}

void UnmapWholeFile(MappedView& View) {
    if (View.Data != nullptr) {
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast): munmap takes a plain pointer.
        munmap(const_cast<uint8_t*>(View.Data), static_cast<size_t>(View.Size));
    }
    View = MappedView{};
}

bool IsSameFile(const char* Path, const FileIdentity& Identity) {
    struct stat Status {};
    if (!Identity.Known || Path == nullptr || stat(Path, &Status) != 0) {
        return false;
    }
    return static_cast<uint64_t>(Status.st_dev) == Identity.Device &&
           static_cast<uint64_t>(Status.st_ino) == Identity.Inode;
}

} // namespace gcf::platform
