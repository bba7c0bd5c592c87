// The state behind one open archive: the cache file, its item list and the
// cursor through which the host reads it.
#pragma once

#include "cache/gcf_file.h"
#include "plugin/host_interface.h"
#include "plugin/host_item_list.h"

#include <cstdint>
#include <vector>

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
    const ItemEntry* CurrentItem = nullptr;
    std::vector<ItemEntry> Items;
    // True while the cache is counted among the open caches.
    bool CountedOpen = false;
};

// Removes every entry whose path is empty, keeping the others in order. One
// pass, so a list of many empty paths costs no more than its length.
void PruneEmptyPaths(std::vector<ItemEntry>& Items);

// Opens the cache named by the host's record; a null handle when it cannot.
ArchiveHandle* OpenArchiveHandle(tOpenArchiveData& ArchiveData);

// Reports the next entry into the host's record; E_END_ARCHIVE past the last.
int ReadNextHeader(ArchiveHandle& Archive, tHeaderData& HeaderData);

// Writes the current item's data to DestPath followed directly by DestName.
// A file of size 0 without data is written as an empty file.
int ExtractCurrentItem(const ArchiveHandle& Archive, const char* DestPath, const char* DestName);

// Locates the current item's data as extraction does and writes nothing:
// E_BAD_DATA when a file's data cannot be found. Folders pass, since hosts
// make them themselves.
int TestCurrentItem(const ArchiveHandle& Archive);

} // namespace gcf
