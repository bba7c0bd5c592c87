#include "platform/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>

namespace gcf::platform {

namespace {

// The buffer on the stack for copies that cannot have a larger one: large
// enough that the calls cost little beside the copy, small enough for any
// host thread's stack.
constexpr size_t kChunkSize = size_t{64} * 1024;

constexpr auto kLargestOffset = static_cast<uint64_t>(std::numeric_limits<off_t>::max());

bool CurrentSize(int Descriptor, uint64_t& Size) {
    struct stat Status {};
    if (fstat(Descriptor, &Status) != 0 || Status.st_size < 0) {
        return false;
    }
    Size = static_cast<uint64_t>(Status.st_size);
    return true;
}

bool InsideSize(uint64_t Size, uint64_t Position, uint64_t Length) {
    return Position <= Size && Length <= Size - Position;
}

// Length bytes at Position, however many preads that takes; false when the
// file ends first (it was cut under us) or the read fails.
bool ReadFully(int Descriptor, uint64_t Position, size_t Length, uint8_t* Buffer) {
    if (Position > kLargestOffset) {
        return false;
    }
    size_t Done = 0;
    while (Done < Length) {
        // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic): Done < Length.
        uint8_t* const Rest = Buffer + Done;
        const ssize_t Got =
            pread(Descriptor, Rest, Length - Done, static_cast<off_t>(Position + Done));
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

// Through the stream, as any writer of it would: what a full disk or a
// failing device reports, and when, stays what the stream makes of it.
CopyResult CopyThrough(int Descriptor, uint64_t Position, uint64_t Length, std::FILE* Stream,
                       uint8_t* Buffer, size_t BufferSize) {
    while (Length > 0) {
        const size_t Count = Length < BufferSize ? static_cast<size_t>(Length) : BufferSize;
        if (!ReadFully(Descriptor, Position, Count, Buffer)) {
            return CopyResult::ReadFailed;
        }
        if (std::fwrite(Buffer, 1, Count, Stream) != Count) {
            return CopyResult::WriteFailed;
        }
        Position += Count;
        Length -= Count;
    }
    return CopyResult::Copied;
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

// Copies inside the kernel as far as the two files allow; Length and
// Position are left at what is still to copy. False when the kernel
// refuses, or stops short of the end for any reason (a cut file, a full
// disk): the copy through a buffer then finds out which, and says so.
bool CopyInKernel(int Source, uint64_t& Position, uint64_t& Length, int Destination) {
#ifdef __linux__
    if (Length >= kPipeSize) {
        SpliceThroughPipe(Source, Position, Length, Destination);
    }
    constexpr size_t kLargestCall = size_t{1} << 30;
    while (Length > 0 && Position <= kLargestOffset - Length) {
        auto From = static_cast<off_t>(Position);
        const size_t Count = Length < kLargestCall ? static_cast<size_t>(Length) : kLargestCall;
        const ssize_t Copied = copy_file_range(Source, &From, Destination, nullptr, Count, 0);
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
    (void)Source;
    (void)Position;
    (void)Destination;
    return Length == 0;
#endif
}

} // namespace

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
        static_cast<uint64_t>(Status.st_size) > std::numeric_limits<size_t>::max()) {
        close(Descriptor);
        return false;
    }
    const auto Length = static_cast<uint64_t>(Status.st_size);
    void* Address =
        mmap(nullptr, static_cast<size_t>(Length), PROT_READ, MAP_SHARED, Descriptor, 0);
    if (Address == MAP_FAILED) {
        close(Descriptor);
        return false;
    }
    (void)posix_madvise(Address, static_cast<size_t>(Length), POSIX_MADV_SEQUENTIAL);
    View.Data = static_cast<const uint8_t*>(Address);
    View.Size = Length;
    View.Identity.Device = static_cast<uint64_t>(Status.st_dev);
    View.Identity.Inode = static_cast<uint64_t>(Status.st_ino);
    View.Identity.Known = true;
    View.Descriptor = Descriptor;
    View.ModifiedSeconds = static_cast<int64_t>(Status.st_mtim.tv_sec);
    View.ModifiedNanoseconds = static_cast<int64_t>(Status.st_mtim.tv_nsec);
    return true;
}

void UnmapWholeFile(MappedView& View) {
    if (View.Data != nullptr) {
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast): munmap takes a plain pointer.
        munmap(const_cast<uint8_t*>(View.Data), static_cast<size_t>(View.Size));
    }
    if (View.Descriptor >= 0) {
        close(View.Descriptor);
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

bool RunLiesInFile(const MappedView& View, uint64_t Position, uint64_t Length) {
    uint64_t Size = 0;
    return View.Descriptor >= 0 && CurrentSize(View.Descriptor, Size) &&
           InsideSize(Size, Position, Length);
}

// The data is fetched from the descriptor, never through the view: a page
// of a file that another program has cut short would kill the process on
// first touch, while a read only comes back short. The size is checked
// again afterwards, so a cut during the copy fails it too. The kernel's copy
// writes past the stream, so the stream is emptied first.
CopyResult CopyRun(const MappedView& View, uint64_t Position, uint64_t Length, std::FILE* Stream) {
    if (View.Descriptor < 0) {
        return CopyResult::ReadFailed;
    }
    const int Destination = fileno(Stream);
    uint64_t From = Position;
    uint64_t Left = Length;
    CopyResult Result = CopyResult::Copied;
    if (Destination < 0 || std::fflush(Stream) != 0 ||
        !CopyInKernel(View.Descriptor, From, Left, Destination)) {
        // Large reads and writes where the kernel will not copy, as across
        // file systems; the stack's chunk when that memory cannot be had.
        constexpr size_t kLargeBuffer = size_t{1} << 20;
        const size_t Wanted = Left < kLargeBuffer ? static_cast<size_t>(Left) : kLargeBuffer;
        std::unique_ptr<uint8_t[]> Large;
        if (Wanted > kChunkSize) {
            Large.reset(new (std::nothrow) uint8_t[Wanted]);
        }
        uint8_t Chunk[kChunkSize];
        Result = Large ? CopyThrough(View.Descriptor, From, Left, Stream, Large.get(), Wanted)
                       : CopyThrough(View.Descriptor, From, Left, Stream, Chunk, sizeof Chunk);
    }
    if (Result == CopyResult::Copied && !RunLiesInFile(View, Position, Length)) {
        return CopyResult::ReadFailed;
    }
    return Result;
}

// The same checks as CopyRun: pread, never the view, and the size again
// afterwards, since a cut during the read can leave bytes the file no longer
// holds.
bool ReadRun(const MappedView& View, uint64_t Position, size_t Length, uint8_t* Buffer) {
    return View.Descriptor >= 0 && RunLiesInFile(View, Position, Length) &&
           ReadFully(View.Descriptor, Position, Length, Buffer) &&
           RunLiesInFile(View, Position, Length);
}

bool ReadAt(const MappedView& View, uint64_t Position, size_t Length, uint8_t* Buffer) {
    return View.Descriptor >= 0 && ReadFully(View.Descriptor, Position, Length, Buffer);
}

} // namespace gcf::platform
