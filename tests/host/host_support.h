// What the host tests need around the plugin: loading it by path as a host
// does, scratch folders and caches on disk, and the host's view of an open
// archive and of the records that pass through the exports.
#pragma once

#include "tests/support/scratch_folder.h"
#include "wcx/host_driver.h"
#include "wcx/wcx_interface.h"
#include "writer/cache_writer.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace gcf::hosttest {

// The one whole-file reader of the tests, beside the cache writer.
using gcf::writer::ReadWholeFile;

// The exports of the plugin under test; main loads it once for all scenarios.
const WcxExports& Plugin();
void UsePlugin(const WcxExports& Exports);

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// How the plugin joins names and which attribute bits it ORs in, written out
// here rather than taken from the plugin's headers.
#ifdef GCF_UNIX_HOST
inline constexpr char kReportedSeparator = '/';
inline constexpr int kDirectoryBits = 0040755;
inline constexpr int kFileBits = 0100444;
#else
inline constexpr char kReportedSeparator = '\\';
inline constexpr int kDirectoryBits = 0x11;
inline constexpr int kFileBits = 0x01;
#endif

// A '/'-separated item path as the plugin reports it.
std::string Reported(const std::string& SlashPath);

// The tests' hash of every byte, with the length beside it.
struct Fingerprint {
    bool Readable = false;
    uint64_t Length = 0;
    uint64_t Hash = 0;
    bool operator==(const Fingerprint& Other) const {
        return Readable == Other.Readable && Length == Other.Length && Hash == Other.Hash;
    }
};
Fingerprint FingerprintOf(const std::string& Path);

// Bytes that differ from their neighbours, so a shifted or cut copy shows.
std::vector<uint8_t> Ramp(size_t Length, uint32_t Seed);

bool WriteWholeFile(const std::string& Path, const std::vector<uint8_t>& Bytes);

// A cache of about 6 GiB whose data area reaches past 4 GiB, with the data
// of "far" past 4 GiB and that of "near" at the start. Almost all of it is a
// hole, so it costs no disk. Returns the far data's position, or 0 when the
// file system cannot hold such a file.
uint64_t WriteSixGibibyteCache(const std::string& Path, const std::vector<uint8_t>& Near,
                               const std::vector<uint8_t>& Far);
bool PathExists(const std::string& Path);
bool IsFolder(const std::string& Path);

using testing::ScratchFolder;

// A cache written into a scratch folder. Its fingerprint is taken from the
// file on disk before anything opens it; the destructor takes it again, after
// the archives declared later are closed, and fails the scenario on any
// difference. The plugin must never change a cache it browses.
class ScratchCache {
public:
    ScratchCache(const ScratchFolder& Folder, const std::string& Name,
                 const std::vector<uint8_t>& Bytes);
    ~ScratchCache();
    ScratchCache(const ScratchCache&) = delete;
    ScratchCache& operator=(const ScratchCache&) = delete;

    const std::string& Path() const { return FilePath; }
    bool Unchanged() const { return FingerprintOf(FilePath) == Written; }

private:
    std::string FilePath;
    Fingerprint Written;
};

// One archive opened through the plugin's exports by the host driver; the
// destructor closes it, unless closed before, and checks the result.
class HostArchive : public wcx::ArchiveSession {
public:
    explicit HostArchive(const std::string& CachePath, int OpenMode = PK_OM_LIST)
        : ArchiveSession(Plugin(), CachePath, OpenMode) {}
    ~HostArchive();
    HostArchive(const HostArchive&) = delete;
    HostArchive& operator=(const HostArchive&) = delete;

    HANDLE Get() const { return Handle(); }
};

// What ReadHeader reported for one entry.
struct ReportedEntry {
    std::string Path;
    uint32_t PackSize = 0;
    uint32_t UnpSize = 0;
    int FileAttr = 0;
};

// One ReadHeader into a patterned record whose FileAttr is HostFileAttr;
// Entry is filled when the result is 0.
int ReadEntry(HostArchive& Archive, ReportedEntry& Entry, int HostFileAttr = 0);

// Reads every entry through the host driver's loop until ReadHeader returns
// E_END_ARCHIVE; each call gets a patterned record whose FileAttr is
// HostFileAttr. Stops at a result other than 0 or 10, reporting it, and after
// more calls than any test cache has entries.
std::vector<ReportedEntry> ReadAllEntries(HostArchive& Archive, int HostFileAttr = 0);

// An entry as a test expects it, its path written with '/'.
struct ExpectedEntry {
    std::string Path;
    uint32_t Size = 0;
    bool IsDirectory = false;
};

// Checks the reported entries against the expected ones, in order, with the
// attributes that a host FileAttr of 0 turns into.
void CheckEntries(const std::vector<ReportedEntry>& Actual,
                  const std::vector<ExpectedEntry>& Expected, const char* File, int Line);

// A record whose every byte is set and none is 0, varying with Seed and the
// offset, as a host might leave it; any byte the plugin writes shows.
tHeaderData PatternedHeader(uint8_t Seed);

// Before, with the changes that reporting the entry may make to it.
tHeaderData ExpectedHeader(const tHeaderData& Before, const std::string& ReportedPath,
                           uint32_t Size, bool IsDirectory);

// Compares two records byte for byte; a difference is reported with the
// name of the field that holds it.
bool CheckSameHeader(const tHeaderData& Actual, const tHeaderData& Expected, const char* File,
                     int Line);

} // namespace gcf::hosttest

#define HOST_CHECK_ENTRIES(Actual, Expected)                                                       \
    ::gcf::hosttest::CheckEntries((Actual), (Expected), __FILE__, __LINE__)

#define HOST_CHECK_HEADER(Actual, Expected)                                                        \
    ::gcf::hosttest::CheckSameHeader((Actual), (Expected), __FILE__, __LINE__)

#define HOST_CHECK_BYTES(Actual, Expected, What)                                                   \
    ::gcf::hosttest::CheckSameBytes((Actual).data(), (Actual).size(), (Expected).data(),           \
                                    (Expected).size(), (What), __FILE__, __LINE__)
