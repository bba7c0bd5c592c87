/*
 * Extracts items one after another through a single open session, with the plan made either on the
 * way or beforehand. Both ways share one routine per item, which prepares it, has it written or
 * skipped, and moves the progress line on. Messages clear that line first and go out straight
 * away, while failures and bytes gather in the tally that is returned.
 */
#include "tools/wcxtool/console.h"
#include "tools/wcxtool/host_calls.h"
#include "tools/wcxtool/runners.h"

namespace gcf::tool {

namespace {

// The host's part of one item and then the plugin's, and the progress
// shown after an item that got that far.
void CarryOut(wcx::ArchiveSession& Archive, const PlannedItem& Planned, Destination& Dest,
              ExtractTally& Tally, const Tell& Say, Progress& Bar, uint64_t Reached) {
    const Step Next = Dest.Prepare(Planned, Tally, Say);
    if (Next == Step::WriteFile) {
        Bar.Watch(Dest.PlaceOf(Planned), Planned.Item.Size);
        Dest.WriteFile(Archive, Planned, Tally, Say);
        Bar.Unwatch();
    } else {
        // A host has to process or skip each item before it reads the next header, so an item
        // without a file to write is still passed over here.
        Skip(Archive);
    }
    // An item that failed to prepare draws nothing, but its place is already counted in Reached,
    // so the next update includes it.
    if (Next != Step::Failed) {
        Bar.Update(Reached, Tally.Bytes);
    }
}

Tell TellAtOnce(Progress& Bar, const Console& Out) {
    // The returned callable holds references, so Bar and Out must outlive it.
    return [&Bar, &Out](const std::string& Text) { Bar.Say(Out, Text); };
}

} // namespace

ExtractTally ExtractAsListed(wcx::ArchiveSession& Archive, Planner& Plan, Destination& Dest,
                             Progress& Bar, const Console& Out, int& ListResult) {
    const Tell Say = TellAtOnce(Bar, Out);
    ExtractTally Tally;
    uint64_t Reached = 0;
    PlannedItem Planned;
    ListResult = wcx::ReadEachItem(
        Archive, kClearedHeader, [&](wcx::ArchiveSession& Session, const tHeaderData& Header) {
            if (Plan.Plan(Header, Planned)) {
                CarryOut(Session, Planned, Dest, Tally, Say, Bar, ++Reached);
            } else {
                Skip(Session);
            }
            return true;
        });
    return Tally;
}

ExtractTally ExtractInOrder(wcx::ArchiveSession& Archive, const ExtractionPlan& Plan,
                            Destination& Dest, Progress& Bar, const Console& Out) {
    const Tell Say = TellAtOnce(Bar, Out);
    ExtractTally Tally;
    const auto Changed = [&](const PlannedItem& Planned) {
        Say(Planned.Shown + ": the archive changed while it was read");
        ++Tally.Failed;
    };
    const size_t Reached =
        FollowPlan(Archive, Plan.Items,
                   [&](wcx::ArchiveSession& Session, const tHeaderData& Header, size_t Index) {
                       const PlannedItem& Planned = Plan.Items[Index];
                       if (ListedAsPlanned(Header, Planned)) {
                           CarryOut(Session, Planned, Dest, Tally, Say, Bar, Index + 1);
                       } else {
                           Changed(Planned);
                           Skip(Session);
                       }
                   });
    // If five items were planned and the list ended after three, the items at index 3 and 4 are
    // each told of and counted as failed.
    for (size_t Index = Reached; Index < Plan.Items.size(); ++Index) {
        Changed(Plan.Items[Index]);
    }
    return Tally;
}

} // namespace gcf::tool
