// The one place that maps and reads cache files. A mapping is a read-only
// view of a whole file; on POSIX systems the descriptor stays open beside it,
// so that data can be fetched with calls that fail rather than fault when
// another program cuts the file short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace gcf::platform {

// Which file a view shows, so that a destination can be told apart from the
// mapped file itself whatever path names it.
struct FileIdentity {
    uint64_t Device = 0;
    uint64_t Inode = 0;
    bool Known = false;

    bool operator==(const FileIdentity& Other) const {
        return Known && Other.Known && Device == Other.Device && Inode == Other.Inode;
    }
};

struct MappedView {
    const uint8_t* Data = nullptr;
    uint64_t Size = 0;
    FileIdentity Identity;
    int Descriptor = -1; // POSIX only; -1 elsewhere and when nothing is held
    // The file's modification time when it was mapped; POSIX only, 0 elsewhere.
    int64_t ModifiedSeconds = 0;
    int64_t ModifiedNanoseconds = 0;
};

// Maps the whole existing file at Path read-only. Refuses a missing file
// (never creating one), a file of length 0, anything but a regular file and a
// file larger than the address space can map at once.
bool MapWholeFile(const char* Path, MappedView& View);

// Releases a view made by MapWholeFile; a view that holds nothing is left alone.
void UnmapWholeFile(MappedView& View);

// Gives back the pages of the view that the process has touched, so that
// what the open read stops counting in its resident size; the file stays
// mapped and a later touch reads the page in again. Where the platform has
// no such call it does nothing.
void ReleaseTouchedPages(const MappedView& View);

// The identity of the existing file at Path; false when it has none here.
bool IdentifyFile(const char* Path, FileIdentity& Identity);

// True when the Length bytes at Position still lie inside the mapped file.
bool RunLiesInFile(const MappedView& View, uint64_t Position, uint64_t Length);

enum class CopyResult : uint8_t { Copied, ReadFailed, WriteFailed };

// Hands the Length bytes at Position of the mapped file to Stream. ReadFailed
// when the run no longer lies wholly inside the file, before or while it is
// copied; WriteFailed when the stream takes less than the whole run.
CopyResult CopyRun(const MappedView& View, uint64_t Position, uint64_t Length, std::FILE* Stream);

// Puts the Length bytes at Position of the mapped file into Buffer, for
// readers that take a run piece by piece. False, with Buffer's contents
// unspecified, when those bytes no longer lie wholly inside the file, before
// or while they are read.
bool ReadRun(const MappedView& View, uint64_t Position, size_t Length, uint8_t* Buffer);

// The Length bytes at Position into Buffer, however many reads that takes;
// false when the file ends first or a read fails. No size check of its own:
// for small reads of what the open found inside the file, where a file cut
// since simply ends first.
bool ReadAt(const MappedView& View, uint64_t Position, size_t Length, uint8_t* Buffer);

} // namespace gcf::platform
