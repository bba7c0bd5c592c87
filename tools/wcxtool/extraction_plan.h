// What an extraction does, decided from the archive's list before anything
// is written: which items the command line wants, where each goes below the
// destination (or why it may not), and the name that messages give it.
#pragma once

#include "tools/reported_item.h"
#include "tools/wcxtool/host_calls.h"
#include "wcx/host_driver.h"

#include <string>
#include <vector>

namespace gcf::tool {

class Console;

struct ItemName;

// One wanted item.
struct PlannedItem {
    size_t Ordinal = 0; // its place in the archive's list
    ReportedItem Item;
    RelativePath Path;
    std::string Key; // what names on the command line are matched against
    std::string Shown;
};

// Plans the items one by one in the list's order, as they are read.
class Planner {
public:
    // Wanted: the items named on the command line; none wants every item.
    Planner(const std::vector<ItemName>& Wanted, const Console& To);

    // Whether each item is chosen as the list is read. A name that may be a
    // pattern is one only when no item's path equals it, which only the
    // whole list tells: then Plan takes every item and Choose picks.
    bool ChoosesAsListed() const { return !AnyPattern; }

    // The plan for the next item of the list; false when it is not wanted.
    bool Plan(const tHeaderData& Header, PlannedItem& Planned);

    // For a planner that does not choose as listed: Items, every item of
    // the list planned, cut down to those wanted.
    void Choose(std::vector<PlannedItem>& Items);

    // Tells each name that no item met, and how many there were.
    uint64_t TellUnmatched() const;

private:
    struct Name {
        std::string Given;
        std::string Path;     // normalised
        bool Pattern = false; // until an item's path is found equal to it
        bool Matched = false;
    };

    bool Wants(const std::string& Key);

    const Console& Out;
    std::vector<Name> Names;
    bool AnyPattern = false;
    size_t Ordinal = 0;
};

// Every wanted item of one reading of the whole list, and how it ended.
struct ExtractionPlan {
    std::vector<PlannedItem> Items;
    int ListResult = E_END_ARCHIVE;
};

// The plan of the whole list of Archive, which it leaves at the list's end:
// the items wanted, however Plan chooses them.
ExtractionPlan ReadPlan(wcx::ArchiveSession& Archive, Planner& Plan);

// Whether the item that Header reports is still the one planned: a plan
// followed through another reading of the list finds the archive changed
// when it is not.
inline bool ListedAsPlanned(const tHeaderData& Header, const PlannedItem& Planned) {
    return ReportedName(Header) == Planned.Item.Name;
}

// Reads Archive's list in step with Items, a plan of it, and calls
// Act(Session, Header, Index) on Items[Index] when the list reaches it; the
// items between are skipped. Returns the index of the first planned item
// that the list did not reach: Items.size() when it reached them all.
template <typename Action>
size_t FollowPlan(wcx::ArchiveSession& Archive, const std::vector<PlannedItem>& Items,
                  const Action& Act) {
    size_t Next = 0;
    if (Items.empty()) {
        return Next;
    }
    size_t Ordinal = 0;
    wcx::ReadEachItem(Archive, kClearedHeader,
                      [&](wcx::ArchiveSession& Session, const tHeaderData& Header) {
                          if (Items[Next].Ordinal == Ordinal++) {
                              Act(Session, Header, Next++);
                          }
                          return Next < Items.size();
                      });
    return Next;
}

// The order in which the items are written decides the result only when a
// file lands where a folder is made or where another file lands; otherwise
// folders may be made first and the files written in any order.
bool OrderMatters(const ExtractionPlan& Plan);

} // namespace gcf::tool
