// The one place that opens, maps and reads cache files. A cache file is held
// open for reading by position, which fails rather than faults when another
// program cuts the file short; only its leading bytes, the directory, are
// mapped, so that a cache of any size fits any address space whose directory
// fits it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace gcf::platform {

// Which file a source is, so that a destination can be told apart from the
// open cache itself whatever path names it.
struct FileIdentity {
    uint64_t Device = 0;
    uint64_t Inode = 0;
    bool Known = false;

    bool operator==(const FileIdentity& Other) const {
        return Known && Other.Known && Device == Other.Device && Inode == Other.Inode;
    }
};

// An open cache file, read by position.
struct FileSource {
    // The descriptor on POSIX systems, the file handle on Windows; -1 when
    // nothing is held.
    intptr_t Handle = -1;
    uint64_t Size = 0; // the file's length when it was opened
    FileIdentity Identity;
    // The file's modification time when it was opened; POSIX only, 0 elsewhere.
    int64_t ModifiedSeconds = 0;
    int64_t ModifiedNanoseconds = 0;
};

// A read-only view of a file's first Size bytes.
struct MappedView {
    const uint8_t* Data = nullptr;
    uint64_t Size = 0;
};

// Opens the existing file at Path for reading. Refuses a missing file (never
// creating one), a file of length 0 and anything but a regular file.
bool OpenSource(const char* Path, FileSource& Source);

// Closes a source made by OpenSource; one that holds nothing is left alone.
void CloseSource(FileSource& Source);

// Maps the first Length bytes of the source's file, the directory of a
// cache. Refuses a Length of 0, one past the file's length when it was
// opened, and one larger than the address space can map at once.
bool MapLeadingBytes(const FileSource& Source, uint64_t Length, MappedView& View);

// Releases a view made by MapLeadingBytes; a view that holds nothing is left alone.
void UnmapView(MappedView& View);

// Gives back the pages of the view that the process has touched, so that
// what the open read stops counting in its resident size; the view stays
// valid and a later touch reads the page in again. Where the platform has
// no such call it does nothing.
void ReleaseTouchedPages(const MappedView& View);

// Where the platform refuses to cut a file that a process has mapped
// (Windows), maps a page of it into Guard, so that no destination opened
// for writing can cut it while it is held; elsewhere holds nothing and
// gives true. False when the page cannot be mapped.
bool GuardAgainstCuts(const FileSource& Source, MappedView& Guard);

// The identity of the existing file at Path; false when it has none here
// (Windows, where GuardAgainstCuts keeps an open cache whole instead).
bool IdentifyFile(const char* Path, FileIdentity& Identity);

// True when the Length bytes at Position lie inside the file as it is now.
bool RunLiesInFile(const FileSource& Source, uint64_t Position, uint64_t Length);

// Puts the Length bytes at Position of the file into Buffer. False, with
// Buffer's contents unspecified, when those bytes do not lie wholly inside
// the file, before or while they are read, or the read fails.
bool ReadRun(const FileSource& Source, uint64_t Position, size_t Length, uint8_t* Buffer);

enum class CopyResult : uint8_t { Copied, ReadFailed, WriteFailed };

// Hands the Length bytes at Position of the file to Stream. ReadFailed when
// the run does not lie wholly inside the file, before or while it is copied,
// or a read fails; WriteFailed when the stream takes less than the whole run.
CopyResult CopyRun(const FileSource& Source, uint64_t Position, uint64_t Length, std::FILE* Stream);

// The copy of CopyRun through a buffer: each piece read by position into
// Buffer, then written to Stream; what CopyRun does wherever the kernel
// does not copy. The size checks before and after are CopyRun's.
CopyResult CopyThroughBuffer(const FileSource& Source, uint64_t Position, uint64_t Length,
                             std::FILE* Stream, uint8_t* Buffer, size_t BufferSize);

// The primitives that each platform gives the copies above.

// The Length bytes at Position into Buffer, however many reads that takes;
// false when the file ends first or a read fails. No size check of its own.
bool ReadAt(const FileSource& Source, uint64_t Position, size_t Length, uint8_t* Buffer);

// Copies inside the kernel, from the source to the stream's file, as far as
// the two files allow; Position and Length are left at what is still to
// copy. False when the kernel refuses or stops short for any reason; where
// the platform has no such copy, true only for a Length of 0.
bool CopyInKernel(const FileSource& Source, uint64_t& Position, uint64_t& Length,
                  std::FILE* Stream);

} // namespace gcf::platform
