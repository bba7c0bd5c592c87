// extract: the plan of what to make and write, carried out by the serial or
// the parallel runner, chosen before either starts.
#include "tools/host_paths.h"
#include "tools/wcxtool/command_line.h"
#include "tools/wcxtool/commands.h"
#include "tools/wcxtool/console.h"
#include "tools/wcxtool/host_calls.h"
#include "tools/wcxtool/runners.h"

namespace gcf::tool {

namespace {

// How an extraction went, whichever runner did it.
struct Outcome {
    ExtractTally Tally;
    int ListResult = E_END_ARCHIVE;
    bool Reopened = true; // false: the archive would not open again
};

// With several jobs the whole list is planned first; a plan whose order
// matters goes to the serial runner through a session of its own.
Outcome ExtractPlanned(const WcxExports& Plugin, const Options& Opts, wcx::ArchiveSession& Archive,
                       Planner& Plan, Destination& Dest, Progress& Bar, const Console& Out) {
    Outcome Result;
    const ExtractionPlan Whole = ReadPlan(Archive, Plan);
    Archive.Close();
    Result.ListResult = Whole.ListResult;
    if (!OrderMatters(Whole)) {
        Result.Tally = ExtractInJobs(Plugin, Opts.Archive, Opts.Jobs, Whole, Dest, Bar, Out);
        return Result;
    }
    wcx::ArchiveSession Again(Plugin, Opts.Archive, PK_OM_EXTRACT);
    Result.Reopened = OpenedOrTold(Again, Opts.Archive, Out);
    if (Result.Reopened) {
        Result.Tally = ExtractInOrder(Again, Whole, Dest, Bar, Out);
    }
    return Result;
}

// The closing lines: how the list ended, the names not found, the totals
// and the failures; the exit code.
int Report(const Outcome& Done, const Planner& Plan, const Destination& Dest, const Console& Out) {
    int Exit = kExitSuccess;
    if (Done.ListResult != E_END_ARCHIVE) {
        ReportListFailure(Out, Done.ListResult);
        Exit = kExitArchive;
    }
    const uint64_t Failed = Done.Tally.Failed + Plan.TellUnmatched();
    // The full path, so that the user sees where the files went.
    const ExtractTally& Tally = Done.Tally;
    std::fprintf(Out.Out(), "Extracted %s into %s\n",
                 Totals(Tally.Folders, Tally.Files, Tally.Bytes).c_str(),
                 Out.Printable(AbsoluteHostPath(Dest.Folder())).c_str());
    if (Failed != 0) {
        Out.Message(Counted(Failed, "item", "items") + " failed");
        if (Exit == kExitSuccess) {
            Exit = kExitItemsFailed;
        }
    }
    return Exit;
}

} // namespace

int RunExtract(const WcxExports& Plugin, const Options& Opts, Console& Out) {
    // The archive first: a name mistyped must leave no folder behind.
    wcx::ArchiveSession Archive(Plugin, Opts.Archive, PK_OM_EXTRACT);
    if (!OpenedOrTold(Archive, Opts.Archive, Out)) {
        return kExitArchive;
    }
    if (!MakeHostFolders(Opts.OutputDir)) {
        Out.Message("cannot create the folder " + Out.Printable(Opts.OutputDir));
        return kExitItemsFailed;
    }
    Planner Plan(Opts.Items, Out);
    Destination Dest(Opts.OutputDir, Out);
    Progress Bar;
    Outcome Done;
    if (Opts.Jobs == 1) {
        Done.Tally = ExtractAsListed(Archive, Plan, Dest, Bar, Out, Done.ListResult);
    } else {
        Done = ExtractPlanned(Plugin, Opts, Archive, Plan, Dest, Bar, Out);
        if (!Done.Reopened) {
            return kExitArchive;
        }
    }
    Bar.Clear();
    return Report(Done, Plan, Dest, Out);
}

} // namespace gcf::tool
