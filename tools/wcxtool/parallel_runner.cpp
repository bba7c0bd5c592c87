#include "tools/wcxtool/console.h"
#include "tools/wcxtool/host_calls.h"
#include "tools/wcxtool/runners.h"

#include "tools/wcxtool/threads.h"

#include <atomic>
#include <vector>

namespace gcf::tool {

namespace {

// What the parallel runner keeps for one planned item: whether a job writes
// it, which one, and its messages until they are shown. Each item's entry
// is touched by one thread only.
struct Share {
    bool Write = false;
    uint32_t Job = 0;
    std::vector<std::string> Messages;
};

// The jobs' side: the files of one share written through a session of
// their own. Every session reads the whole list, as a host must.
class FileWriters {
public:
    FileWriters(const WcxExports& Exports, const std::string& Archive, const ExtractionPlan& Items,
                std::vector<Share>& Dealt, Destination& Folder)
        : Plugin(Exports), Path(Archive), Plan(Items), Shares(Dealt), Dest(Folder) {}

    void Run(uint32_t Job, ExtractTally& Tally) {
        wcx::ArchiveSession Archive(Plugin, Path, PK_OM_EXTRACT);
        size_t Reached = 0;
        if (Opened(Archive)) {
            Reached = FollowPlan(Archive, Plan.Items,
                                 [&](wcx::ArchiveSession& Session, const tHeaderData& Header,
                                     size_t Index) { Write(Job, Session, Header, Index, Tally); });
        }
        // Files that this job never reached: the archive would not open
        // again, or its list came out shorter.
        for (size_t Index = Reached; Index < Plan.Items.size(); ++Index) {
            if (Shares[Index].Write && Shares[Index].Job == Job) {
                Changed(Index, Tally);
            }
        }
    }

    std::atomic<uint64_t> Done{0};
    std::atomic<uint64_t> Written{0};

private:
    void Write(uint32_t Job, wcx::ArchiveSession& Session, const tHeaderData& Header, size_t Index,
               ExtractTally& Tally) {
        Share& Mine = Shares[Index];
        if (!Mine.Write || Mine.Job != Job) {
            return;
        }
        const PlannedItem& Planned = Plan.Items[Index];
        if (ListedAsPlanned(Header, Planned)) {
            const uint64_t Before = Tally.Bytes;
            Dest.WriteFile(Session, Planned, Tally,
                           [&Mine](const std::string& Text) { Mine.Messages.push_back(Text); });
            Written += Tally.Bytes - Before;
        } else {
            Changed(Index, Tally);
            Skip(Session);
        }
        ++Done;
    }

    void Changed(size_t Index, ExtractTally& Tally) {
        Shares[Index].Messages.push_back(Plan.Items[Index].Shown +
                                         ": the archive changed while it was read");
        ++Tally.Failed;
    }

    const WcxExports& Plugin;
    const std::string& Path;
    const ExtractionPlan& Plan;
    std::vector<Share>& Shares;
    Destination& Dest; // writing files only, which is safe on several threads
};

} // namespace

ExtractTally ExtractInJobs(const WcxExports& Plugin, const std::string& Path, uint32_t Jobs,
                           const ExtractionPlan& Plan, Destination& Dest, Progress& Bar,
                           const Console& Out) {
    // The host's part first, in the list's order, so that every folder is
    // there before any file is written; the files are dealt out in turn.
    std::vector<Share> Shares(Plan.Items.size());
    ExtractTally Tally;
    uint32_t Files = 0;
    for (size_t Index = 0; Index < Plan.Items.size(); ++Index) {
        Share& Item = Shares[Index];
        const Tell Keep = [&Item](const std::string& Text) { Item.Messages.push_back(Text); };
        Item.Write = Dest.Prepare(Plan.Items[Index], Tally, Keep) == Step::WriteFile;
        if (Item.Write) {
            Item.Job = Files++ % Jobs;
        }
    }
    if (!Plan.Items.empty()) {
        FileWriters Writers(Plugin, Path, Plan, Shares, Dest);
        std::vector<ExtractTally> Tallies(Jobs);
        const std::unique_ptr<ThreadSource> Threads = SystemThreads();
        RunOnThreads(
            Jobs, [&](uint32_t Job) { Writers.Run(Job, Tallies[Job]); },
            // Folders and items refused are done before any job begins.
            [&, Settled = Plan.Items.size() - Files] {
                Bar.Update(Settled + Writers.Done.load(), Writers.Written.load());
            },
            *Threads);
        for (const ExtractTally& Each : Tallies) {
            Tally.Add(Each);
        }
    }
    Bar.Clear();
    for (const Share& Item : Shares) {
        for (const std::string& Text : Item.Messages) {
            Out.Message(Text);
        }
    }
    return Tally;
}

} // namespace gcf::tool
