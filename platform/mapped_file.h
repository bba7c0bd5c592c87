// The one place that maps files. A mapping is a read-only view of a whole
// file; no handle stays open beside it.
#pragma once

#include <cstdint>

namespace gcf::platform {

// Which file a view shows, so that a destination can be told apart from the
// mapped file itself whatever path names it.
struct FileIdentity {
    uint64_t Device = 0;
    uint64_t Inode = 0;
    bool Known = false;
};

struct MappedView {
    const uint8_t* Data = nullptr;
    uint64_t Size = 0;
    FileIdentity Identity;
};

// Maps the whole existing file at Path read-only. Refuses a missing file
// (never creating one), a file of length 0, anything but a regular file and a
// file of 4 GiB or more, whose length the cache's 32-bit positions cannot hold.
bool MapWholeFile(const char* Path, MappedView& View);

// Releases a view made by MapWholeFile; a view that holds nothing is left alone.
void UnmapWholeFile(MappedView& View);

// True when Path names an existing file that is the one Identity describes.
bool IsSameFile(const char* Path, const FileIdentity& Identity);

} // namespace gcf::platform
