// extract: the plan of what to make and write, carried out by the serial or
// the parallel runner, chosen before either starts.
#include "tools/host_paths.h"
#include "tools/wcxtool/command_line.h"
#include "tools/wcxtool/commands.h"
#include "tools/wcxtool/console.h"
#include "tools/wcxtool/host_calls.h"
#include "tools/wcxtool/runners.h"
#include "tools/wcxtool/threads.h"

#include <functional>
#include <memory>

namespace gcf::tool {

namespace {

// How an extraction went, whichever runner did it.
struct Outcome {
    ExtractTally Tally;
    int ListResult = E_END_ARCHIVE;
    bool Reopened = true; // false: the archive would not open again
};

// The serial runner on a thread of its own while this one keeps the
// progress line moving, also inside a large file; on this thread alone when
// no progress is shown or no thread can be had.
void BesideProgress(Progress& Bar, const std::function<void()>& Work) {
    if (!Bar.Shown()) {
        Work();
        return;
    }
    const std::unique_ptr<ThreadSource> Threads = SystemThreads();
    RunOnThreads(
        1, [&Work](uint32_t /*Job*/) { Work(); }, [&Bar] { Bar.Tick(); }, *Threads);
}

void ExpectPlan(const ExtractionPlan& Whole, Progress& Bar) {
    uint64_t Bytes = 0;
    for (const PlannedItem& Planned : Whole.Items) {
        Bytes += Planned.Item.IsDirectory ? 0 : Planned.Item.Size;
    }
    Bar.Expect(Whole.Items.size(), Bytes);
}

// The whole list planned first: for several jobs, for names that may be
// patterns, and for a progress line that knows the whole. A plan whose order
// matters, or one job, goes to the serial runner through a session of its
// own.
Outcome ExtractPlanned(const WcxExports& Plugin, const Options& Opts, wcx::ArchiveSession& Archive,
                       Planner& Plan, Destination& Dest, Progress& Bar, const Console& Out) {
    Outcome Result;
    const ExtractionPlan Whole = ReadPlan(Archive, Plan);
    Archive.Close();
    Result.ListResult = Whole.ListResult;
    ExpectPlan(Whole, Bar);
    if (Opts.Jobs > 1 && !OrderMatters(Whole)) {
        Result.Tally = ExtractInJobs(Plugin, Opts.Archive, Opts.Jobs, Whole, Dest, Bar, Out);
        return Result;
    }
    wcx::ArchiveSession Again(Plugin, Opts.Archive, PK_OM_EXTRACT);
    Result.Reopened = OpenedOrTold(Again, Opts.Archive, Out);
    if (Result.Reopened) {
        BesideProgress(Bar, [&] { Result.Tally = ExtractInOrder(Again, Whole, Dest, Bar, Out); });
    }
    return Result;
}

// The closing lines: how the list ended, the names not found, the totals
// and the failures; the exit code. With -O the bytes are all that standard
// output carries.
int Report(const Outcome& Done, const Planner& Plan, const Destination& Dest, const Options& Opts,
           const Console& Out) {
    int Exit = kExitSuccess;
    if (Done.ListResult != E_END_ARCHIVE) {
        ReportListFailure(Out, Done.ListResult);
        Exit = kExitArchive;
    }
    const uint64_t Failed = Done.Tally.Failed + Plan.TellUnmatched();
    // The full path, so that the user sees where the files went.
    const ExtractTally& Tally = Done.Tally;
    if (!Opts.ToStandardOutput) {
        const std::string Kept =
            Tally.Kept == 0 ? ""
                            : "; kept " + Counted(Tally.Kept, "existing file", "existing files");
        std::fprintf(Out.Out(), "Extracted %s into %s%s\n",
                     Totals(Tally.Folders, Tally.Files, Tally.Bytes).c_str(),
                     Out.Printable(AbsoluteHostPath(Dest.Folder())).c_str(), Kept.c_str());
    }
    if (Failed != 0) {
        Out.Message(Counted(Failed, "item", "items") + " failed");
        if (Exit == kExitSuccess) {
            Exit = kExitItemsFailed;
        }
    }
    return Exit;
}

Writing WritingOf(const Options& Opts) {
    if (Opts.ToStandardOutput) {
        return Writing::StandardOutput;
    }
    return Opts.KeepExisting ? Writing::FilesKeepingExisting : Writing::Files;
}

// The folder that the plugin writes into: the destination, made now, or
// for -O a temporary one of the tool's own.
bool MakeFolder(const Options& Opts, TemporaryFolder& Temporary, const Console& Out) {
    if (Opts.ToStandardOutput) {
        std::string Error;
        if (!Temporary.Make(Error)) {
            Out.Message(Out.Printable(Error));
            return false;
        }
        Out.MakeOutputBinary();
        return true;
    }
    if (!MakeHostFolders(Opts.OutputDir)) {
        Out.Message("cannot create the folder " + Out.Printable(Opts.OutputDir));
        return false;
    }
    return true;
}

} // namespace

int RunExtract(const WcxExports& Plugin, const Options& Opts, Console& Out) {
    // The archive first: a name mistyped must leave no folder behind.
    wcx::ArchiveSession Archive(Plugin, Opts.Archive, PK_OM_EXTRACT);
    if (!OpenedOrTold(Archive, Opts.Archive, Out)) {
        return kExitArchive;
    }
    TemporaryFolder Temporary;
    if (!MakeFolder(Opts, Temporary, Out)) {
        return kExitItemsFailed;
    }
    Planner Plan(Opts.Items, Out);
    Destination Dest(Opts.ToStandardOutput ? Temporary.Path() : Opts.OutputDir, Out,
                     WritingOf(Opts));
    Progress Bar;
    Outcome Done;
    if (Opts.Jobs == 1 && Plan.ChoosesAsListed() && !Bar.Shown()) {
        // As a file manager does it: one session, each item as it is read.
        Done.Tally = ExtractAsListed(Archive, Plan, Dest, Bar, Out, Done.ListResult);
    } else {
        Done = ExtractPlanned(Plugin, Opts, Archive, Plan, Dest, Bar, Out);
        if (!Done.Reopened) {
            return kExitArchive;
        }
    }
    Bar.Clear();
    return Report(Done, Plan, Dest, Opts, Out);
}

} // namespace gcf::tool
