#include "tools/cache_check.h"

#include "cache/item_contents.h"
#include "platform/mapped_file.h"
#include "tools/cache_open_error.h"
#include "tools/text_output.h"
#include "wcx/destination_rule.h"
#include "wcx/wcx_interface.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace gcf::check {

namespace {

constexpr uint32_t kNoFile = 0xFFFFFFFFu;
// Names longer than this count as broken: no host takes one, and it keeps
// the search for each name's end short whatever a directory holds.
constexpr uint64_t kLongestName = 4096;
// Paths longer than this are shown cut.
constexpr size_t kLongestShownPath = 4096;

using tool::Grouped;

// The rule by which the plugin leaves out a path that could lead a host
// out of its destination, whichever separator the host splits at.
wcx::PathRule HostRule() {
    wcx::PathRule Rule;
    Rule.BackslashSeparates = true;
    Rule.WindowsFileSystem = false;
    return Rule;
}

} // namespace

struct CacheCheck::Item {
    uint64_t NamePosition = 0;
    uint64_t PathLength = 0;
    uint32_t Parent = kNoItem;
    uint32_t NameLength = 0;
    uint32_t Size = 0;
    bool Sound = false; // its name and every folder above it can be read
    bool Folder = false;
    // What the destination rule says of its name as the first of a path and
    // as a later one, and whether its path, or one above it, is refused.
    wcx::PathRefusal AsFirst = wcx::PathRefusal::None;
    wcx::PathRefusal AsLater = wcx::PathRefusal::None;
    wcx::PathRefusal Refusal = wcx::PathRefusal::None;
    bool BelowRefused = false;
};

struct CacheCheck::File {
    size_t FirstRun = 0; // into Runs
    uint32_t RunCount = 0;
    // A shared file's first record and length; its runs are made as it is checked.
    uint32_t SharedRecord = kNoRecord;
    uint32_t SharedLength = 0;
    uint32_t Item = 0;
    uint32_t Size = 0;
    uint32_t MapEntry = checksum_table::kNoMapEntry;
    uint32_t Records = 0; // BlockEntry records that name it
    bool Located = false;
    std::string NotLocated; // what broke, when it is not
};

struct CacheCheck::Verdict {
    bool Sound = true;
    std::string Why;
};

CacheCheck::CacheCheck() = default;
CacheCheck::~CacheCheck() = default;

uint64_t CacheCheck::FilesToCheck() const {
    return Files.size();
}

bool CacheCheck::Open(const std::string& Path, std::string& Error) {
    if (!Cache.Open(Path.c_str())) {
        Error = tool::WhyCacheDidNotOpen(Path, Cache);
        return false;
    }
    const ByteView& View = Cache.Image();
    Facts.FormatVersion = Cache.Version();
    (void)layout::ReadField(View, 0, layout::file_header::kCacheId, Facts.CacheId);
    (void)layout::ReadField(View, 0, layout::file_header::kCacheVersion, Facts.CacheVersion);
    (void)layout::ReadField(View, Cache.Layout().DirectoryHeader,
                            layout::directory_header::kItemCount, Facts.Items);
    Facts.BlockSize = Cache.DataBlockSize();
    (void)layout::ReadField(View, Cache.Layout().DataBlockHeader,
                            layout::data_block_header::kBlockCount, Facts.DataBlocks);
    WalkItems();
    MarkWhatHostsCannotShow();
    LocateFiles();
    CountBlocksInUse();
    DecideChecksums();
    Cache.ReleaseTouchedPages();
    return true;
}

// Every item whose name and folder chain can be read, with the length of
// its path; parents may come after their items, so the lengths are formed
// from the top down once all are known.
void CacheCheck::WalkItems() {
    Items.assign(Cache.ItemsInFile(), Item());
    const wcx::PathRule Rule = HostRule();
    ItemWalk Walk(Cache, kLongestName);
    CacheItem Found;
    while (Walk.Next(Found)) {
        Item& Entry = Items[Found.Index];
        Entry.Sound = true;
        Entry.Parent = Found.Parent;
        Entry.NamePosition = Found.NamePosition;
        NamesEnd = std::max(NamesEnd, Found.NamePosition + Found.Name.size());
        Entry.NameLength = static_cast<uint32_t>(Found.Name.size());
        Entry.Size = Found.Size;
        Entry.Folder = Found.IsFolder;
        if (!Found.Name.empty()) {
            Entry.AsFirst = wcx::CheckBelowDestination(Found.Name, Rule);
            Entry.AsLater = wcx::CheckParts(Found.Name, Rule);
        }
        if (Found.Index == 0) {
            continue;
        }
        Facts.Folders += Found.IsFolder ? 1U : 0U;
        Facts.Files += Found.IsFolder ? 0U : 1U;
        Facts.Bytes += Found.IsFolder ? 0U : Found.Size;
    }
    FormPaths();
}

// Each item's path length and refusal from its parent's, the top first.
void CacheCheck::FormPaths() {
    std::vector<bool> Formed(Items.size(), false);
    std::vector<uint32_t> Chain;
    for (uint32_t Index = 0; Index < Items.size(); ++Index) {
        // A sound item's parent is sound or no item, and no chain of sound
        // items loops.
        Chain.clear();
        for (uint32_t At = Index; At != kNoItem && Items[At].Sound && !Formed[At];
             At = Items[At].Parent) {
            Chain.push_back(At);
        }
        for (auto Step = Chain.rbegin(); Step != Chain.rend(); ++Step) {
            Item& Entry = Items[*Step];
            const Item* Parent = Entry.Parent == kNoItem ? nullptr : &Items[Entry.Parent];
            const uint64_t Base = Parent == nullptr ? 0 : Parent->PathLength;
            const bool Joined = Base != 0 && Entry.NameLength != 0;
            Entry.PathLength = Base + Entry.NameLength + (Joined ? 1 : 0);
            Entry.BelowRefused = Parent != nullptr && (Parent->BelowRefused ||
                                                       Parent->Refusal != wcx::PathRefusal::None);
            if (Entry.NameLength != 0) {
                Entry.Refusal = Base == 0 ? Entry.AsFirst : Entry.AsLater;
            }
            Formed[*Step] = true;
        }
    }
}

// Why the walk could not take an item: its own name, its parent's record,
// or a folder above it.
std::string CacheCheck::WhyBroken(uint32_t Index) const {
    layout::DirectoryEntry Entry;
    if (!layout::Read(Cache.Image(),
                      Cache.Layout().DirectoryEntries + layout::kDirectoryEntrySize * Index,
                      Entry)) {
        return "its record cannot be read";
    }
    uint64_t Length = 0;
    const uint64_t Name = Cache.Layout().NameArea + Entry.NameOffset;
    if (Index != 0 && !Cache.Image().TextLength(Name, kLongestName, Length)) {
        return "a broken name: its name at byte " + Grouped(Name) + " does not end within " +
               Grouped(kLongestName) + " bytes inside the file";
    }
    if (Entry.Parent != kNoItem && Entry.Parent >= Items.size()) {
        return "its parent, item " + Grouped(Entry.Parent) + ", has no record in the file";
    }
    return "the folders above it (its parent is item " + Grouped(Entry.Parent) +
           ") are broken or loop";
}

void CacheCheck::MarkWhatHostsCannotShow() {
    const std::string HostTakes = "; a WCX host takes " + Grouped(kMaxPathLength) + " at most";
    for (uint32_t Index = 0; Index < Items.size(); ++Index) {
        const Item& Entry = Items[Index];
        std::string Why;
        if (!Entry.Sound) {
            Why = WhyBroken(Index);
        } else if (Entry.BelowRefused) {
            Why = "a folder above it has a path that could lead out of a destination";
        } else if (Entry.Refusal != wcx::PathRefusal::None) {
            Why = std::string("its path could lead out of a destination: ") +
                  wcx::RefusalText(Entry.Refusal);
        } else if (Entry.PathLength > kMaxPathLength) {
            Why = "its path is " + Grouped(Entry.PathLength) + " bytes long" + HostTakes;
        } else if (Index != 0 && Entry.PathLength == 0 && !Entry.Folder) {
            Why = "its path is empty";
        }
        if (!Why.empty()) {
            Warnings.push_back(Finding{Index, Entry.Sound ? PathOf(Index) : std::string(), Why});
        }
    }
    if (Facts.Items > Items.size()) {
        Warnings.push_back(Finding{static_cast<uint32_t>(Items.size()), std::string(),
                                   "the records of items " + Grouped(Items.size()) + " to " +
                                       Grouped(Facts.Items - 1ULL) +
                                       " lie past the end of the file"});
    }
}

// Every sound file's data, located once as the plugin locates it, with the
// records that name each file.
void CacheCheck::LocateFiles() {
    std::vector<uint32_t> FileOf(Items.size(), kNoFile);
    for (uint32_t Index = 1; Index < Items.size(); ++Index) {
        if (Items[Index].Sound && !Items[Index].Folder) {
            FileOf[Index] = static_cast<uint32_t>(Files.size());
            File Entry;
            Entry.Item = Index;
            Entry.Size = Items[Index].Size;
            // Every record below the items in the file lies in it.
            (void)layout::ReadField(Cache.Image(),
                                    Cache.Layout().DirectoryEntries +
                                        layout::kDirectoryEntrySize * Index,
                                    layout::directory_entry::kMapEntry, Entry.MapEntry);
            Files.push_back(Entry);
        }
    }
    DataLocator Locator(Cache);
    Locator.ListOwnedRecords([&](uint32_t, uint32_t Owner) {
        if (Owner < FileOf.size() && FileOf[Owner] != kNoFile) {
            uint32_t& Records = Files[FileOf[Owner]].Records;
            Records += Records != 0xFFFFFFFFu ? 1U : 0U;
        }
    });
    const auto Wanted = [&](uint32_t Index) { return FileOf[Index] != kNoFile; };
    const auto Located = [&](uint32_t Index, const ItemData& Found) {
        File& Entry = Files[FileOf[Index]];
        Entry.Located = true;
        Entry.SharedRecord = Found.SharedRecord;
        Entry.SharedLength = Found.SharedLength;
        Entry.FirstRun = Runs.size();
        Entry.RunCount = static_cast<uint32_t>(Found.Runs.Count());
        for (size_t Run = 0; Run < Found.Runs.Count(); ++Run) {
            Runs.push_back(Found.Runs[Run]);
        }
        DataBytes += Found.Length();
    };
    Locator.LocateEveryItem(static_cast<uint32_t>(Items.size()), Wanted, Located);
    ExplainWhatIsNotLocated(Locator);
    for (const File& Entry : Files) {
        Facts.FilesInSeveralRuns += Entry.Located && Entry.RunCount > 1 ? 1U : 0U;
        Facts.FilesSharingBlocks += Entry.SharedRecord != kNoRecord ? 1U : 0U;
        Facts.FilesInSeveralRecords += Entry.Records > 1 ? 1U : 0U;
    }
}

// A shared file's runs, made one file at a time by a locator of its own,
// as its check will make them, so that its runs count as any file's and
// its blocks as in use (by Mark); none are kept. One whose pieces share a
// block has none, as any bad file.
void CacheCheck::CountSharedRuns(const std::function<void(const DataRun&)>& Mark) {
    for (const File& Entry : Files) {
        if (Entry.SharedRecord == kNoRecord) {
            continue;
        }
        DataLocator Locator(Cache);
        const ItemData Alone = Locator.LocateAlone(Entry.SharedRecord, Entry.Item);
        for (size_t Run = 0; Run < Alone.Runs.Count(); ++Run) {
            Mark(Alone.Runs[Run]);
        }
        Facts.FilesInSeveralRuns += Alone.Runs.Count() > 1 ? 1U : 0U;
    }
}

// What broke, for the files that are bad for it; each answer scans the
// records again, so past the first few the reason is left at that.
void CacheCheck::ExplainWhatIsNotLocated(DataLocator& Locator) {
    constexpr size_t kExplained = 1000;
    size_t Explained = 0;
    for (File& Entry : Files) {
        if (!Entry.Located && Entry.Size != 0 && Explained++ < kExplained) {
            Entry.NotLocated = DescribeDataFault(Locator.Explain(Entry.Item));
        }
    }
}

// Every run starts at a block's first byte; blocks past the data area's
// count are not counted. The runs of shared files count too.
void CacheCheck::CountBlocksInUse() {
    const uint32_t BlockSize = Facts.BlockSize;
    const uint64_t Block0 = Cache.Layout().DataBlock0;
    std::vector<bool> Used(BlockSize == 0 ? 0 : Facts.DataBlocks, false);
    const auto Mark = [&](const DataRun& Run) {
        if (BlockSize == 0 || Used.empty()) {
            return;
        }
        const uint64_t First = (Run.Position - Block0) / BlockSize;
        const uint64_t Last = std::min<uint64_t>(
            First + (uint64_t{Run.Length} + BlockSize - 1) / BlockSize, Facts.DataBlocks);
        for (uint64_t Block = First; Block < Last; ++Block) {
            Facts.BlocksInUse += Used[Block] ? 0U : 1U;
            Used[Block] = true;
        }
    };
    std::for_each(Runs.begin(), Runs.end(), Mark);
    CountSharedRuns(Mark);
}

// Formed only for the items reported, from the names in the view, and cut
// after kLongestShownPath bytes, so that a crafted tree of deep paths gives
// a report in proportion to its items.
std::string CacheCheck::PathOf(uint32_t Index) const {
    std::vector<uint32_t> Chain;
    for (uint32_t At = Index; At != kNoItem; At = Items[At].Parent) {
        if (Items[At].NameLength != 0) {
            Chain.push_back(At);
        }
    }
    std::string Path;
    for (auto Step = Chain.rbegin(); Step != Chain.rend(); ++Step) {
        const Item& Entry = Items[*Step];
        // Every sound item's name was read in the view by the walk.
        const uint8_t* Name = Cache.Image().Run(Entry.NamePosition, Entry.NameLength);
        Path += Path.empty() ? "" : "/";
        if (Name != nullptr) {
            Path.append(reinterpret_cast<const char*>(Name), Entry.NameLength);
        }
        if (Path.size() > kLongestShownPath) {
            Path.resize(kLongestShownPath);
            return Path + "...";
        }
    }
    return Path;
}

// A table that is there but cannot be used is told apart from a body that
// holds no table at all, as every cache of the writers of old has.
void CacheCheck::DecideChecksums() {
    const ChecksumTable& Decided = Cache.Checksums();
    switch (Decided.Fault) {
    case TableFault::None:
        Table.State = TableState::Usable;
        for (const File& Entry : Files) {
            Table.FilesCovered += Entry.MapEntry != checksum_table::kNoMapEntry ? 1U : 0U;
        }
        return;
    case TableFault::ShortBody:
    case TableFault::Signature:
        Table.State = TableState::Absent;
        return;
    case TableFault::Version:
    case TableFault::CountsTooLarge:
        break;
    }
    Table.State = TableState::Unusable;
    Table.Why = DescribeTableFault(Decided);
}

// Every byte read and every chunk held against its checksum by the item's
// contents, as extraction and the mount read them.
CacheCheck::Verdict CacheCheck::CheckFile(const File& Checked, std::vector<uint8_t>& Buffer,
                                          CheckProgress& Progress) const {
    ItemData Located;
    Located.SharedRecord = Checked.SharedRecord;
    Located.SharedLength = Checked.SharedLength;
    if (Checked.RunCount != 0) {
        Located.Runs = ItemRuns(&Runs[Checked.FirstRun], Checked.RunCount);
    }
    ItemContents Contents(Cache, Checked.Item, Located, Checked.Size, false);
    ContentsVerdict Found = Contents.CheckWhole(Buffer, &Progress.Bytes);
    if (Found.Outcome == ContentsOutcome::NotLocated && !Checked.NotLocated.empty()) {
        Found.Why += ": " + Checked.NotLocated;
    }
    return {Found.Outcome == ContentsOutcome::Sound, Found.Why};
}

// The files go to the threads one at a time, in item order, so that each
// thread reads the next file wherever the others are.
void CacheCheck::CheckAll(unsigned Jobs, std::vector<Verdict>& Verdicts, CheckProgress& Progress,
                          const std::function<void()>& Tick) const {
    const size_t Threads =
        std::max<size_t>(1, std::min<size_t>(Jobs == 0 ? 1 : Jobs, Files.size()));
    // Each grows to what the longest file it checks needs, a megabyte at most.
    std::vector<std::vector<uint8_t>> Buffers(Threads);
    std::atomic<size_t> Next{0};
    std::mutex Lock;
    std::condition_variable Finished;
    size_t Running = 0;
    const auto Work = [&](std::vector<uint8_t>& Buffer) {
        for (size_t Index = Next++; Index < Files.size(); Index = Next++) {
            try {
                Verdicts[Index] = CheckFile(Files[Index], Buffer, Progress);
            } catch (const std::bad_alloc&) {
                Verdicts[Index] = Verdict{false, "it could not be checked: out of memory"};
            }
            ++Progress.Files;
        }
        const std::lock_guard<std::mutex> Hold(Lock);
        --Running;
        Finished.notify_all();
    };
    std::vector<std::thread> Workers;
    for (size_t Index = 0; Index < Threads; ++Index) {
        try {
            const std::lock_guard<std::mutex> Hold(Lock);
            Workers.emplace_back(Work, std::ref(Buffers[Index]));
            ++Running;
        } catch (const std::system_error&) {
            break; // the threads started do all the work
        }
    }
    if (Workers.empty()) {
        ++Running;
        Work(Buffers[0]);
    }
    std::unique_lock<std::mutex> Waiting(Lock);
    while (
        !Finished.wait_for(Waiting, std::chrono::milliseconds(100), [&] { return Running == 0; })) {
        Waiting.unlock();
        Tick();
        Waiting.lock();
    }
    Waiting.unlock();
    for (std::thread& Worker : Workers) {
        Worker.join();
    }
}

CheckReport CacheCheck::Run(unsigned Jobs, CheckProgress& Progress,
                            const std::function<void()>& Tick) {
    std::vector<Verdict> Verdicts(Files.size());
    CheckAll(Jobs, Verdicts, Progress, Tick);
    CheckReport Report;
    Report.Warnings = Warnings;
    Report.FilesChecked = Files.size();
    // The names are read from the view again only while the file still holds
    // them; a file cut shorter meanwhile has its bad files named by number.
    const bool NamesThere = platform::RunLiesInFile(Cache.Source(), 0, NamesEnd);
    for (size_t Index = 0; Index < Files.size(); ++Index) {
        if (!Verdicts[Index].Sound) {
            const uint32_t Named = Files[Index].Item;
            Report.Bad.push_back(
                Finding{Named, NamesThere ? PathOf(Named) : std::string(), Verdicts[Index].Why});
        }
    }
    return Report;
}

} // namespace gcf::check
