#include "tests/support/item_entries.h"

#include "plugin/host_item_list.h"

#include <algorithm>
#include <utility>

namespace gcf {

void BuildItemList(const GcfFile& File, std::vector<ItemEntry>& List, char Separator) {
    HostItemList Listed;
    Listed.Build(File, Separator, true);
    List.reserve(List.size() + Listed.Count());
    for (size_t Slot = 0; Slot < Listed.Count(); ++Slot) {
        ItemEntry Entry;
        Entry.ItemIndex = Listed.ItemIndex(Slot);
        Entry.Path = Listed.Path(Slot);
        Entry.Size = Listed.Size(Slot);
        Entry.IsDirectory = Listed.IsDirectory(Slot);
        const ItemRuns Runs = Listed.Runs(Slot);
        for (size_t Run = 0; Run < Runs.Count(); ++Run) {
            Entry.Data.push_back(Runs[Run]);
        }
        List.push_back(std::move(Entry));
    }
}

void PruneEmptyPaths(std::vector<ItemEntry>& Items) {
    Items.erase(std::remove_if(Items.begin(), Items.end(),
                               [](const ItemEntry& Entry) { return Entry.Path.empty(); }),
                Items.end());
}

} // namespace gcf
