/*
 * Turns the archive's reported items into planned ones and judges whether their order can change
 * the result. ReadPlan walks the list and hands each header to the planner, which numbers it,
 * checks its path and matches it against the wanted names. The planner keeps its count and its
 * matched flags between calls, so one planner serves one reading of the list, and TellUnmatched is
 * right only after that reading.
 */
#include "tools/wcxtool/extraction_plan.h"

#include "tools/wcxtool/console.h"
#include "tools/wcxtool/host_calls.h"

#include <unordered_set>
#include <utility>

namespace gcf::tool {

Planner::Planner(const std::vector<std::string>& Wanted, const Console& To)
    : Out(To), Names(Wanted), Matched(Wanted.size(), false) {
    for (const std::string& Name : Names) {
        Normalised.push_back(NormaliseSelection(Name));
    }
}

bool Planner::Plan(const tHeaderData& Header, PlannedItem& Planned) {
    // Unwanted items use up a number too, because FollowPlan counts every header: if only the
    // third item is wanted, its Ordinal is 2.
    Planned.Ordinal = Ordinal++;
    ReadReportedItem(Header, Planned.Item);
    Planned.Path = CheckReportedPath(Planned.Item);
    if (!Wants(Planned.Item, Planned.Path)) {
        return false;
    }
    Planned.Shown = Out.Printable(DisplayName(Planned.Item));
    return true;
}

// A refused path is matched by its name as shown, so that naming it reports
// the refusal rather than "not in the archive".
bool Planner::Wants(const ReportedItem& Item, const RelativePath& Path) {
    const std::string Key = Path.Safe ? JoinParts(Path.Parts) : DisplayName(Item);
    bool Wanted = Normalised.empty();
    // No early exit: a name given twice must have both flags set, or TellUnmatched would report
    // the second as missing.
    for (size_t I = 0; I < Normalised.size(); ++I) {
        if (IsSelectedBy(Key, Normalised[I])) {
            Matched[I] = true;
            Wanted = true;
        }
    }
    return Wanted;
}

uint64_t Planner::TellUnmatched() const {
    uint64_t Unmatched = 0;
    for (size_t I = 0; I < Names.size(); ++I) {
        if (!Matched[I]) {
            Out.Message(Out.Printable(Names[I]) + ": not in the archive");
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
    return Whole;
}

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
    // Compared only after the loop, since a file may be listed before the folder it collides with:
    // files a and a/b put a in both sets.
    for (const std::string& File : Files) {
        if (Folders.count(File) != 0) {
            return true;
        }
    }
    return false;
}

} // namespace gcf::tool
