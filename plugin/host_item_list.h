// The item list as a host sees it: the reader's items with their paths
// formed and the host's rules applied. It needs no exports, so every front
// end (the plugin, and any other that shows a cache's items) leaves out
// exactly the same items.
#pragma once

#include "cache/gcf_file.h"

#include <cstdint>
#include <string>
#include <vector>

namespace gcf {

// One entry of an archive's item list; it holds copies only, nothing that
// points into the view.
struct ItemEntry {
    uint32_t ItemIndex = 0;
    std::string Path;
    uint32_t Size = 0;
    bool IsDirectory = false;
    DataRun Data; // filled in by whoever needs the data without the view
};

// Appends an entry for every item that the reader yields and a host can
// take, in ascending item index. Paths join the names of the parent chain
// with Separator. An item is left out when its path is longer than the
// host's FileName holds, or when the destination rule refuses it (a path
// that could lead a host outside its destination, whatever separator the
// host uses); a path that is too long leaves out every item below it too.
void BuildItemList(const GcfFile& File, std::vector<ItemEntry>& List, char Separator = '\\');

} // namespace gcf
