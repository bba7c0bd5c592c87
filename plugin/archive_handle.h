// The state behind one open archive: the cache file, its item list and the
// cursor through which the host reads it.
#pragma once

#include "cache/gcf_file.h"
#include "plugin/host_interface.h"
#include "plugin/host_item_list.h"

#include <cstdint>

namespace gcf {

struct ArchiveHandle {
    ArchiveHandle() = default;
    ~ArchiveHandle();
    ArchiveHandle(const ArchiveHandle&) = delete;
    ArchiveHandle& operator=(const ArchiveHandle&) = delete;
    ArchiveHandle(ArchiveHandle&&) = delete;
    ArchiveHandle& operator=(ArchiveHandle&&) = delete;

    int32_t Cursor = 0;
    GcfFile CacheFile;
    // The slot in Items that the last successful ReadHeader reported.
    uint32_t CurrentItem = HostItemList::kNoSlot;
    HostItemList Items;
    // The path ReadHeader formed last, so that the next is formed from it.
    HostItemList::FormedPath LastPath;
    // True while the cache is counted among the open caches.
    bool CountedOpen = false;
};

// Opens the cache named by the host's record; a null handle when it cannot.
ArchiveHandle* OpenArchiveHandle(tOpenArchiveData& ArchiveData);

// Reports the next entry into the host's record; E_END_ARCHIVE past the last.
int ReadNextHeader(ArchiveHandle& Archive, tHeaderData& HeaderData);

// Writes the current item's data to DestPath followed directly by DestName,
// each chunk that has a checksum checked before it is written. A file of
// size 0 without data is written as an empty file. When the copy fails
// after the destination was opened, the destination is removed.
int ExtractCurrentItem(const ArchiveHandle& Archive, const char* DestPath, const char* DestName);

// Reads and checks the current item's data as extraction does and writes
// nothing: what extraction would return, short of a failed write. Folders
// pass, since hosts make them themselves.
int TestCurrentItem(const ArchiveHandle& Archive);

} // namespace gcf
