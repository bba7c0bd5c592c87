// What gcfcheck tells about one cache, without its command line: the
// cache's properties, every file whose data is bad and why, and the items
// that a WCX host cannot show. The cache is opened, its directory walked
// and every file's data located once; the files' bytes are then read and
// held against the cache's checksums by any number of threads.
#pragma once

#include "cache/gcf_file.h"
#include "cache/item_data.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace gcf::check {

struct CacheProperties {
    uint32_t FormatVersion = 0;
    uint32_t CacheId = 0;      // FileHeader word 3
    uint32_t CacheVersion = 0; // FileHeader word 4
    uint32_t BlockSize = 0;
    uint32_t DataBlocks = 0;
    // Blocks that the located runs of at least one file take, a shared
    // file's runs made as its check makes them.
    uint64_t BlocksInUse = 0;
    uint32_t Items = 0; // DirectoryHeader word 3, the root included
    // Items whose folder chain is sound, the root not counted.
    uint64_t Folders = 0;
    uint64_t Files = 0;
    uint64_t Bytes = 0; // the files' sizes as the directory gives them
    uint64_t FilesInSeveralRuns = 0;
    // Files whose blocks another file's took first, as no sound cache has.
    uint64_t FilesSharingBlocks = 0;
    uint64_t FilesInSeveralRecords = 0; // BlockEntry records, each a piece
};

enum class TableState : uint8_t { Absent, Unusable, Usable };

struct ChecksumSummary {
    TableState State = TableState::Absent;
    std::string Why;           // why a table that is there cannot be used
    uint64_t FilesCovered = 0; // files with a map entry, when it can be
};

// One item and what is wrong with it. Path has '/' between the names and
// is empty for an item that has no path to show.
struct Finding {
    uint32_t Item = 0;
    std::string Path;
    std::string Why;
};

struct CheckReport {
    std::vector<Finding> Bad;      // files whose data is bad, by item index
    std::vector<Finding> Warnings; // items a WCX host cannot show, by item index
    uint64_t FilesChecked = 0;
    bool Sound() const { return Bad.empty(); }
};

// Counted by the threads as they go, for a progress line.
struct CheckProgress {
    std::atomic<uint64_t> Files{0};
    std::atomic<uint64_t> Bytes{0};
};

class CacheCheck {
public:
    CacheCheck();
    ~CacheCheck();
    CacheCheck(const CacheCheck&) = delete;
    CacheCheck& operator=(const CacheCheck&) = delete;

    // Opens the cache, walks its directory and locates every file's data;
    // false, with Error in gcfmount's words, when it cannot be opened.
    // Throws std::bad_alloc when memory runs out.
    bool Open(const std::string& Path, std::string& Error);

    const CacheProperties& Properties() const { return Facts; }
    const ChecksumSummary& Checksums() const { return Table; }
    // Files and bytes that Run reads.
    uint64_t FilesToCheck() const;
    uint64_t BytesToCheck() const { return DataBytes; }

    // Reads and checks every file's data on Jobs threads (1 when 0), while
    // the calling thread calls Tick about ten times a second.
    CheckReport Run(unsigned Jobs, CheckProgress& Progress, const std::function<void()>& Tick);

private:
    struct Item;
    struct File;
    struct Verdict;

    void WalkItems();
    void FormPaths();
    void MarkWhatHostsCannotShow();
    void LocateFiles();
    void ExplainWhatIsNotLocated(DataLocator& Locator);
    void CountBlocksInUse();
    void CountSharedRuns(const std::function<void(const DataRun&)>& Mark);
    void DecideChecksums();
    std::string WhyBroken(uint32_t Index) const;
    std::string PathOf(uint32_t Index) const;
    Verdict CheckFile(const File& Checked, std::vector<uint8_t>& Buffer,
                      CheckProgress& Progress) const;
    void CheckAll(unsigned Jobs, std::vector<Verdict>& Verdicts, CheckProgress& Progress,
                  const std::function<void()>& Tick) const;

    GcfFile Cache;
    CacheProperties Facts;
    ChecksumSummary Table;
    std::vector<Item> Items; // by item index, the records in the file
    std::vector<File> Files; // in item order
    std::vector<DataRun> Runs;
    std::vector<Finding> Warnings;
    uint64_t DataBytes = 0;
    uint64_t NamesEnd = 0; // the end of the furthest name in the file
};

} // namespace gcf::check
