/*
 * Flattens a host item list into records that own what they hold. BuildItemList builds the list,
 * EntriesOf copies it slot by slot, and RunsAsRead supplies each entry's data runs by asking an
 * ItemContents for them.
 */
#include "tests/support/item_entries.h"

#include "wcx/wcx_interface.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace gcf {

std::vector<DataRun> RunsAsRead(const GcfFile& File, uint32_t Item, const ItemData& Data) {
    const ItemContents Contents(File, Item, Data, 0, false);
    const ItemRuns& Runs = Contents.DataRuns();
    std::vector<DataRun> Found;
    for (size_t Run = 0; Run < Runs.Count(); ++Run) {
        Found.push_back(Runs[Run]);
    }
    return Found;
}

std::vector<ItemEntry> EntriesOf(const GcfFile& File, const HostItemList& List) {
    std::vector<ItemEntry> Entries;
    Entries.reserve(List.Count());
    for (size_t Slot = 0; Slot < List.Count(); ++Slot) {
        ItemEntry Entry;
        Entry.ItemIndex = List.ItemIndex(Slot);
        Entry.Path = List.Path(Slot);
        Entry.Size = List.Size(Slot);
        Entry.IsDirectory = List.IsDirectory(Slot);
        Entry.Data = RunsAsRead(File, Entry.ItemIndex, List.DataOf(Slot));
        Entries.push_back(std::move(Entry));
    }
    return Entries;
}

void BuildItemList(const GcfFile& File, std::vector<ItemEntry>& List, char Separator,
                   size_t MaxPathLength) {
    HostItemList Listed;
    // A MaxPathLength of 0 means "not given" and selects kMaxPathLength, so a limit of zero cannot
    // be asked for.
    Listed.Build(File, Separator, MaxPathLength != 0 ? MaxPathLength : kMaxPathLength, true);
    std::vector<ItemEntry> Entries = EntriesOf(File, Listed);
    // The new entries go behind what List already holds; a caller that reuses a list must clear it
    // first.
    List.insert(List.end(), std::make_move_iterator(Entries.begin()),
                std::make_move_iterator(Entries.end()));
}

void PruneEmptyPaths(std::vector<ItemEntry>& Items) {
    // remove_if only moves the kept entries forward; erase then drops the leftover tail.
    Items.erase(std::remove_if(Items.begin(), Items.end(),
                               [](const ItemEntry& Entry) { return Entry.Path.empty(); }),
                Items.end());
}

} // namespace gcf
