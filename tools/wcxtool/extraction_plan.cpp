/*
 * Turns an archive's list into the items to extract and decides whether their writing order
 * matters. ReadPlan hands each header to the planner; if some name may be a pattern, it collects
 * every item and lets Choose narrow them once the list has ended. Matching also marks the names
 * that met an item, so TellUnmatched must come after all choosing.
 */
#include "tools/wcxtool/extraction_plan.h"

#include "tools/wcxtool/command_line.h"
#include "tools/wcxtool/console.h"
#include "tools/wcxtool/host_calls.h"

#include <unordered_set>
#include <utility>

namespace gcf::tool {

Planner::Planner(const std::vector<ItemName>& Wanted, const Console& To) : Out(To) {
    for (const ItemName& Given : Wanted) {
        Name Each;
        Each.Given = Given.Name;
        Each.Path = NormaliseSelection(Given.Name);
        Each.Pattern = !Given.PathOnly && MayBePattern(Each.Path);
        AnyPattern = AnyPattern || Each.Pattern;
        Names.push_back(std::move(Each));
    }
}

// A refused path is matched by its name as shown, so that naming it reports
// the refusal rather than "not in the archive".
bool Planner::Plan(const tHeaderData& Header, PlannedItem& Planned) {
    // Unwanted items are counted too, because FollowPlan compares this number with the position in
    // another reading of the list.
    Planned.Ordinal = Ordinal++;
    ReadReportedItem(Header, Planned.Item);
    Planned.Path = CheckReportedPath(Planned.Item);
    Planned.Key = Planned.Path.Safe ? JoinParts(Planned.Path.Parts) : DisplayName(Planned.Item);
    // While a pattern is undecided Wants must not run, as it would set Matched for a reading of
    // the name that Choose may still change.
    if (ChoosesAsListed() && !Wants(Planned.Key)) {
        return false;
    }
    Planned.Shown = Out.Printable(DisplayName(Planned.Item));
    return true;
}

void Planner::Choose(std::vector<PlannedItem>& Items) {
    std::unordered_set<std::string> Paths;
    for (const PlannedItem& Planned : Items) {
        Paths.insert(Planned.Key);
    }
    // Settled for all names before the first match: if a*.txt was taken for a pattern but an item
    // has that very key, it is matched as a path.
    for (Name& Each : Names) {
        Each.Pattern = Each.Pattern && Paths.count(Each.Path) == 0;
    }
    // List order is kept, since FollowPlan goes forward once and would never meet an Ordinal
    // already passed.
    std::vector<PlannedItem> Wanted;
    for (PlannedItem& Planned : Items) {
        if (Wants(Planned.Key)) {
            Wanted.push_back(std::move(Planned));
        }
    }
    Items = std::move(Wanted);
}

bool Planner::Wants(const std::string& Key) {
    bool Wanted = Names.empty();
    // No early exit: a second name meeting the same item must be marked too, or TellUnmatched
    // would report it.
    for (Name& Each : Names) {
        if (Each.Pattern ? IsSelectedByPattern(Key, Each.Path) : IsSelectedBy(Key, Each.Path)) {
            Each.Matched = true;
            Wanted = true;
        }
    }
    return Wanted;
}

uint64_t Planner::TellUnmatched() const {
    uint64_t Unmatched = 0;
    for (const Name& Each : Names) {
        if (!Each.Matched) {
            Out.Message(Out.Printable(Each.Given) +
                        (Each.Pattern ? ": no item matches" : ": not in the archive"));
            ++Unmatched;
        }
    }
    return Unmatched;
}

ExtractionPlan ReadPlan(wcx::ArchiveSession& Archive, Planner& Plan) {
    ExtractionPlan Whole;
    Whole.ListResult = wcx::ReadEachItem(
        Archive, kClearedHeader, [&](wcx::ArchiveSession& Session, const tHeaderData& Header) {
            PlannedItem Planned;
            if (Plan.Plan(Header, Planned)) {
                Whole.Items.push_back(std::move(Planned));
            }
            Skip(Session);
            return true;
        });
    if (!Plan.ChoosesAsListed()) {
        Plan.Choose(Whole.Items);
    }
    return Whole;
}

// For a file a/b/c, the prefixes a and a/b count as folders and a/b/c as a file.
bool OrderMatters(const ExtractionPlan& Plan) {
    std::unordered_set<std::string> Folders;
    std::unordered_set<std::string> Files;
    for (const PlannedItem& Planned : Plan.Items) {
        if (!Planned.Path.Safe) {
            continue;
        }
        std::string Joined;
        const std::vector<std::string>& Parts = Planned.Path.Parts;
        for (size_t I = 0; I < Parts.size(); ++I) {
            Joined.append(I == 0 ? "" : "/").append(Parts[I]);
            if (I + 1 < Parts.size() || Planned.Item.IsDirectory) {
                Folders.insert(Joined);
            } else if (!Files.insert(Joined).second) {
                return true;
            }
        }
    }
    // Compared only when both sets are complete, as a file a may be listed before a/b makes a a
    // folder.
    for (const std::string& File : Files) {
        if (Folders.count(File) != 0) {
            return true;
        }
    }
    return false;
}

} // namespace gcf::tool
