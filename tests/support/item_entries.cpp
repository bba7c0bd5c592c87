#include "tests/support/item_entries.h"

#include "wcx/wcx_interface.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace gcf {

std::vector<ItemEntry> EntriesOf(const HostItemList& List) {
    std::vector<ItemEntry> Entries;
    Entries.reserve(List.Count());
    for (size_t Slot = 0; Slot < List.Count(); ++Slot) {
        ItemEntry Entry;
        Entry.ItemIndex = List.ItemIndex(Slot);
        Entry.Path = List.Path(Slot);
        Entry.Size = List.Size(Slot);
        Entry.IsDirectory = List.IsDirectory(Slot);
        const ItemRuns Runs = List.Runs(Slot);
        for (size_t Run = 0; Run < Runs.Count(); ++Run) {
            Entry.Data.push_back(Runs[Run]);
        }
        Entries.push_back(std::move(Entry));
    }
    return Entries;
}

void BuildItemList(const GcfFile& File, std::vector<ItemEntry>& List, char Separator,
                   size_t MaxPathLength) {
    HostItemList Listed;
    Listed.Build(File, Separator, MaxPathLength != 0 ? MaxPathLength : kMaxPathLength, true);
    std::vector<ItemEntry> Entries = EntriesOf(Listed);
    List.insert(List.end(), std::make_move_iterator(Entries.begin()),
                std::make_move_iterator(Entries.end()));
}

void PruneEmptyPaths(std::vector<ItemEntry>& Items) {
    Items.erase(std::remove_if(Items.begin(), Items.end(),
                               [](const ItemEntry& Entry) { return Entry.Path.empty(); }),
                Items.end());
}

} // namespace gcf
