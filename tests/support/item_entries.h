// The item list as plain records with their paths formed, for tests that
// compare lists whole.
#pragma once

#include "cache/gcf_file.h"
#include "cache/item_contents.h"
#include "cache/item_data.h"
#include "plugin/host_item_list.h"

#include <cstdint>
#include <string>
#include <vector>

namespace gcf {

// One listed item; it holds copies only, nothing that points into the view.
struct ItemEntry {
    uint32_t ItemIndex = 0;
    std::string Path;
    uint32_t Size = 0;
    bool IsDirectory = false;
    std::vector<DataRun> Data; // its runs in order, as read; none when not located
};

// The runs of Item of File, located as Data, as its contents deliver them:
// a shared item's as they are made when it is read.
std::vector<DataRun> RunsAsRead(const GcfFile& File, uint32_t Item, const ItemData& Data);

// An entry, path formed, for every item of List, built from File, in its order.
std::vector<ItemEntry> EntriesOf(const GcfFile& File, const HostItemList& List);

// Appends an entry, path formed, for every item of the host's list built
// with empty paths kept, in ascending item index; paths are bounded by what
// a host's FileName holds, or by MaxPathLength when given.
void BuildItemList(const GcfFile& File, std::vector<ItemEntry>& List, char Separator = '\\',
                   size_t MaxPathLength = 0);

// Removes every entry whose path is empty, keeping the others in order.
void PruneEmptyPaths(std::vector<ItemEntry>& Items);

} // namespace gcf
