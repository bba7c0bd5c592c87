// Drives the linked exports through the host driver: open an archive, read
// every header, test and extract each item into a scratch folder, close. What the host saw
// is kept as a report, so that two runs can be compared.
#pragma once

#include "tests/support/hash.h"
#include "tests/support/scratch_folder.h"
#include "writer/cache_writer.h"

#include "wcx/host_driver.h"
#include "wcx/wcx_interface.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace gcf::testing {

// The robustness tests build their caches with the writer throughout.
using namespace gcf::writer;

struct SeenItem {
    std::string Path;
    int PackSize = 0;
    int UnpSize = 0;
    int FileAttr = 0;
    int TestResult = -1;
    int ExtractResult = -1;
    bool Written = false; // a file was left at the destination
    size_t DataLength = 0;
    uint64_t DataHash = 0;

    bool operator==(const SeenItem& Other) const;
};

struct ArchiveReport {
    bool Opened = false;
    int OpenResult = -1;
    int ExtractBeforeFirstHeader = -1;
    std::vector<SeenItem> Items;
    int EndResult = -1;
    int EndResultAgain = -1;

    bool operator==(const ArchiveReport& Other) const;
};

class HostSession {
public:
    // Items are extracted to Scratch + "/extracted"; the folder must exist.
    HostSession(std::string CachePath, std::string Scratch);
    ~HostSession();
    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;

    // OpenArchive; false when it gives a null handle.
    bool Open();
    // One ReadHeader and, when it reports an item, PK_TEST and PK_EXTRACT on
    // it. False once ReadHeader has reported the end, or nothing is open.
    bool Step();
    // CloseArchive, when an archive is open.
    void Close();

    HANDLE Handle() const { return Archive ? Archive->Handle() : nullptr; }
    const ArchiveReport& Report() const { return Seen; }

private:
    WcxExports Exports;
    std::string CachePath;
    std::string DestPath;
    std::string DestName;
    std::unique_ptr<wcx::ArchiveSession> Archive;
    bool Ended = false;
    ArchiveReport Seen;
};

// Open, every Step, Close.
ArchiveReport BrowseAndExtract(const std::string& CachePath, const std::string& Scratch);

// Entries of /proc/self/fd.
size_t OpenDescriptorCount();
// Lines of /proc/self/maps, or only those that name a path under Folder.
size_t MappingCount(const std::string& Folder = std::string());

} // namespace gcf::testing
