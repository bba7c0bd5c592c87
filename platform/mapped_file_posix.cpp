#include "platform/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace gcf::platform {

namespace {

constexpr auto kLargestOffset = static_cast<uint64_t>(std::numeric_limits<off_t>::max());

int DescriptorOf(const FileSource& Source) {
    return static_cast<int>(Source.Handle);
}

#ifdef __linux__
// A pipe of our own, as large as one process may make it without privilege.
constexpr size_t kPipeSize = size_t{1} << 20;

// Empties the pipe's Filled bytes into Destination; Position and Length
// move on by what arrived. False when the destination takes less.
bool DrainPipe(int Pipe, size_t Filled, uint64_t& Position, uint64_t& Length, int Destination) {
    while (Filled > 0) {
        const ssize_t Moved = splice(Pipe, nullptr, Destination, nullptr, Filled, 0);
        if (Moved < 0 && errno == EINTR) {
            continue;
        }
        if (Moved <= 0) {
            return false;
        }
        Filled -= static_cast<size_t>(Moved);
        Position += static_cast<uint64_t>(Moved);
        Length -= static_cast<uint64_t>(Moved);
    }
    return true;
}

// copy_file_range moves a file's pages through the kernel's own pipe, 16
// pages a round. A run that starts inside a page, as a cache's data blocks
// mostly do, fills every destination page from two pipe slots, and copied
// so it ran a sixth slower than a plain file's copy; a pipe of our own moves
// a megabyte a round and brings it level. Where the pipe cannot be made
// that large, or either file refuses to splice, it stops and leaves the
// rest to copy_file_range. Each round starts with an empty pipe, so no call
// waits.
void SpliceThroughPipe(int Source, uint64_t& Position, uint64_t& Length, int Destination) {
    int Pipe[2] = {-1, -1};
    if (pipe2(Pipe, O_CLOEXEC) != 0) {
        return;
    }
    const bool Large =
        fcntl(Pipe[1], F_SETPIPE_SZ, static_cast<int>(kPipeSize)) >= static_cast<int>(kPipeSize);
    while (Large && Length > 0 && Position <= kLargestOffset - Length) {
        auto From = static_cast<off_t>(Position);
        const size_t Count = Length < kPipeSize ? static_cast<size_t>(Length) : kPipeSize;
        const ssize_t Filled = splice(Source, &From, Pipe[1], nullptr, Count, 0);
        if (Filled < 0 && errno == EINTR) {
            continue;
        }
        if (Filled <= 0 ||
            !DrainPipe(Pipe[0], static_cast<size_t>(Filled), Position, Length, Destination)) {
            break;
        }
    }
    close(Pipe[0]);
    close(Pipe[1]);
}
#endif

} // namespace

bool OpenSource(const char* Path, FileSource& Source) {
    CloseSource(Source);
    if (Path == nullptr) {
        return false;
    }
    // O_NONBLOCK keeps a FIFO from stalling the open; such a path is refused below.
    const int Descriptor = open(Path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (Descriptor < 0) {
        return false;
    }
    struct stat Status {};
    if (fstat(Descriptor, &Status) != 0 || !S_ISREG(Status.st_mode) || Status.st_size <= 0) {
        close(Descriptor);
        return false;
    }
    Source.Handle = Descriptor;
    Source.Size = static_cast<uint64_t>(Status.st_size);
    Source.Identity.Device = static_cast<uint64_t>(Status.st_dev);
    Source.Identity.Inode = static_cast<uint64_t>(Status.st_ino);
    Source.Identity.Known = true;
    Source.ModifiedSeconds = static_cast<int64_t>(Status.st_mtim.tv_sec);
    Source.ModifiedNanoseconds = static_cast<int64_t>(Status.st_mtim.tv_nsec);
    return true;
}

void CloseSource(FileSource& Source) {
    if (Source.Handle >= 0) {
        close(DescriptorOf(Source));
    }
    Source = FileSource{};
}

bool MapLeadingBytes(const FileSource& Source, uint64_t Length, MappedView& View) {
    UnmapView(View);
    if (Source.Handle < 0 || Length == 0 || Length > Source.Size ||
        Length > std::numeric_limits<size_t>::max()) {
        return false;
    }
    void* Address =
        mmap(nullptr, static_cast<size_t>(Length), PROT_READ, MAP_SHARED, DescriptorOf(Source), 0);
    if (Address == MAP_FAILED) {
        return false;
    }
    // A file cut since it was opened would fault on the first touch of a
    // page past its new end; refused here, the window shrinks to the open's
    // own reads.
    if (!RunLiesInFile(Source, 0, Length)) {
        munmap(Address, static_cast<size_t>(Length));
        return false;
    }
    (void)posix_madvise(Address, static_cast<size_t>(Length), POSIX_MADV_SEQUENTIAL);
    View.Data = static_cast<const uint8_t*>(Address);
    View.Size = Length;
    return true;
}

void UnmapView(MappedView& View) {
    if (View.Data != nullptr) {
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast): munmap takes a plain pointer.
        munmap(const_cast<uint8_t*>(View.Data), static_cast<size_t>(View.Size));
    }
    View = MappedView{};
}

void ReleaseTouchedPages(const MappedView& View) {
    if (View.Data == nullptr) {
        return;
    }
#ifdef MADV_DONTNEED
    // On a shared read-only file mapping this only unmaps the pages; nothing
    // is written, and the page cache keeps them for a later touch.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast): madvise takes a plain pointer.
    (void)madvise(const_cast<uint8_t*>(View.Data), static_cast<size_t>(View.Size), MADV_DONTNEED);
#endif
}

// Nothing keeps a POSIX system from cutting a file, mapped or not; the
// plugin refuses open caches as destinations by their identity instead.
bool GuardAgainstCuts(const FileSource& /*Source*/, MappedView& /*Guard*/) {
    return true;
}

bool IdentifyFile(const char* Path, FileIdentity& Identity) {
    struct stat Status {};
    if (Path == nullptr || stat(Path, &Status) != 0) {
        return false;
    }
    Identity.Device = static_cast<uint64_t>(Status.st_dev);
    Identity.Inode = static_cast<uint64_t>(Status.st_ino);
    Identity.Known = true;
    return true;
}

bool RunLiesInFile(const FileSource& Source, uint64_t Position, uint64_t Length) {
    struct stat Status {};
    if (Source.Handle < 0 || fstat(DescriptorOf(Source), &Status) != 0 || Status.st_size < 0) {
        return false;
    }
    const auto Size = static_cast<uint64_t>(Status.st_size);
    return Position <= Size && Length <= Size - Position;
}

// The data is fetched with pread, never through a view: a page of a file
// that another program has cut short would kill the process on first touch,
// while a read only comes back short.
bool ReadAt(const FileSource& Source, uint64_t Position, size_t Length, uint8_t* Buffer) {
    if (Source.Handle < 0 || Position > kLargestOffset) {
        return false;
    }
    size_t Done = 0;
    while (Done < Length) {
        // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic): Done < Length.
        uint8_t* const Rest = Buffer + Done;
        const ssize_t Got =
            pread(DescriptorOf(Source), Rest, Length - Done, static_cast<off_t>(Position + Done));
        if (Got < 0 && errno == EINTR) {
            continue;
        }
        if (Got <= 0) {
            return false;
        }
        Done += static_cast<size_t>(Got);
    }
    return true;
}

// A stop short of the end for any reason (a cut file, a full disk) leaves
// the rest to the copy through a buffer, which finds out which and says so.
bool CopyInKernel(const FileSource& Source, uint64_t& Position, uint64_t& Length,
                  std::FILE* Stream) {
    const int Destination = fileno(Stream);
    if (Source.Handle < 0 || Destination < 0) {
        return false;
    }
#ifdef __linux__
    const int Descriptor = DescriptorOf(Source);
    if (Length >= kPipeSize) {
        SpliceThroughPipe(Descriptor, Position, Length, Destination);
    }
    constexpr size_t kLargestCall = size_t{1} << 30;
    while (Length > 0 && Position <= kLargestOffset - Length) {
        auto From = static_cast<off_t>(Position);
        const size_t Count = Length < kLargestCall ? static_cast<size_t>(Length) : kLargestCall;
        const ssize_t Copied = copy_file_range(Descriptor, &From, Destination, nullptr, Count, 0);
        if (Copied < 0 && errno == EINTR) {
            continue;
        }
        if (Copied <= 0) {
            return false;
        }
        Position += static_cast<uint64_t>(Copied);
        Length -= static_cast<uint64_t>(Copied);
    }
    return Length == 0;
#else
    (void)Position;
    return Length == 0;
#endif
}

} // namespace gcf::platform
