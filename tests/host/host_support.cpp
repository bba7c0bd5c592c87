/*
 * Shared helpers for tests that drive a loaded archive plugin the way its host would. UsePlugin
 * stores the export table that Plugin hands back, so it has to run first. Tests write a cache to
 * disk, list it through ReadEntry or ReadAllEntries, and compare the result with CheckEntries, or
 * byte by byte with PatternedHeader, ExpectedHeader and CheckSameHeader. ScratchCache fingerprints
 * its file when written and again on destruction, so a plugin that modifies a cache fails the
 * test.
 */
#include "tests/host/host_support.h"

#include "tests/host/host_check.h"
#include "tests/support/hash.h"
#include "writer/cache_writer.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace gcf::hosttest {

namespace {

WcxExports LoadedExports;

// A list longer than this means ReadHeader never reports the end; no test
// cache comes near it.
constexpr size_t kRunawayEntries = 100000;

// Returns the last field starting at or before Offset, so the table must stay in ascending offset
// order. Padding bytes count towards the field before them.
const char* HeaderFieldAt(size_t Offset) {
    struct Field {
        size_t Start;
        const char* Name;
    };
    static const Field Fields[] = {
        {offsetof(tHeaderData, ArcName), "ArcName"},
        {offsetof(tHeaderData, FileName), "FileName"},
        {offsetof(tHeaderData, Flags), "Flags"},
        {offsetof(tHeaderData, PackSize), "PackSize"},
        {offsetof(tHeaderData, UnpSize), "UnpSize"},
        {offsetof(tHeaderData, HostOS), "HostOS"},
        {offsetof(tHeaderData, FileCRC), "FileCRC"},
        {offsetof(tHeaderData, FileTime), "FileTime"},
        {offsetof(tHeaderData, UnpVer), "UnpVer"},
        {offsetof(tHeaderData, Method), "Method"},
        {offsetof(tHeaderData, FileAttr), "FileAttr"},
        {offsetof(tHeaderData, CmtBuf), "CmtBuf"},
        {offsetof(tHeaderData, CmtBufSize), "CmtBufSize"},
        {offsetof(tHeaderData, CmtSize), "CmtSize"},
        {offsetof(tHeaderData, CmtState), "CmtState"},
    };
    const char* Name = Fields[0].Name;
    for (const Field& Each : Fields) {
        if (Each.Start <= Offset) {
            Name = Each.Name;
        }
    }
    return Name;
}

} // namespace

// Returns a reference to the shared table, so a later UsePlugin shows through references already
// held.
const WcxExports& Plugin() {
    return LoadedExports;
}

void UsePlugin(const WcxExports& Exports) {
    LoadedExports = Exports;
}

std::string Reported(const std::string& SlashPath) {
    std::string Path = SlashPath;
    for (char& Each : Path) {
        if (Each == '/') {
            Each = kReportedSeparator;
        }
    }
    return Path;
}

// An unreadable file yields a default Fingerprint rather than a failure; callers test Readable.
Fingerprint FingerprintOf(const std::string& Path) {
    Fingerprint Result;
    std::vector<uint8_t> Bytes;
    if (!ReadWholeFile(Path, Bytes)) {
        return Result;
    }
    Result.Readable = true;
    Result.Length = Bytes.size();
    Result.Hash = testing::HashBytes(Bytes);
    return Result;
}

// Repeatable pseudo-random bytes: the same Length and Seed give the same data, and unsigned
// arithmetic wraps by design. Seed 0 starts State at 1, the first step makes it 0x41C67EA6, and
// the first byte is 0x41.
std::vector<uint8_t> Ramp(size_t Length, uint32_t Seed) {
    std::vector<uint8_t> Data(Length);
    uint32_t State = Seed * 2654435761u + 1;
    for (uint8_t& Byte : Data) {
        State = State * 1103515245u + 12345u;
        // The top byte is used because the low bits of such a generator repeat after very short
        // periods.
        Byte = static_cast<uint8_t>(State >> 24);
    }
    return Data;
}

bool WriteWholeFile(const std::string& Path, const std::vector<uint8_t>& Bytes) {
    std::FILE* Stream = std::fopen(Path.c_str(), "wb");
    if (Stream == nullptr) {
        return false;
    }
    // fwrite returns 0 for a zero-sized item, so empty data is accepted without calling it.
    const bool Written = Bytes.empty() || std::fwrite(Bytes.data(), Bytes.size(), 1, Stream) == 1;
    // fclose comes first so the stream is closed even after a failed write; it also reports errors
    // from flushing buffered data.
    return std::fclose(Stream) == 0 && Written;
}

bool PathExists(const std::string& Path) {
    std::error_code Error;
    // The error_code overload returns false on a failed lookup instead of throwing.
    return std::filesystem::exists(Path, Error);
}

bool IsFolder(const std::string& Path) {
    std::error_code Error;
    return std::filesystem::is_directory(Path, Error);
}

ScratchCache::ScratchCache(const ScratchFolder& Folder, const std::string& Name,
                           const std::vector<uint8_t>& Bytes)
    : FilePath(Folder.Join(Name)) {
    HOST_REQUIRE(WriteWholeFile(FilePath, Bytes));
    Written = FingerprintOf(FilePath);
    HOST_REQUIRE(Written.Readable);
}

ScratchCache::~ScratchCache() {
    const Fingerprint Now = FingerprintOf(FilePath);
    if (!(Now == Written)) {
        ReportFailure(__FILE__, __LINE__,
                      "cache " + FilePath + " changed: length " + Describe(Written.Length) +
                          " became " + Describe(Now.Length) +
                          (Now.Readable ? "" : " (unreadable)") + ", hash " +
                          Describe(Written.Hash) + " became " + Describe(Now.Hash));
    }
}

HostArchive::~HostArchive() {
    // A test may already have closed the archive itself; only one still open is closed and checked
    // here.
    if (IsOpen()) {
        HOST_CHECK_EQ(Close(), E_SUCCESS);
    }
}

namespace {

ReportedEntry EntryOf(const tHeaderData& Header) {
    ReportedEntry Entry;
    // The length is bounded by the array, since a patterned header holds no zero byte until
    // something writes a terminator.
    Entry.Path = std::string(Header.FileName, strnlen(Header.FileName, sizeof Header.FileName));
    std::memcpy(&Entry.PackSize, &Header.PackSize, sizeof Entry.PackSize);
    std::memcpy(&Entry.UnpSize, &Header.UnpSize, sizeof Entry.UnpSize);
    Entry.FileAttr = Header.FileAttr;
    return Entry;
}

} // namespace

// Entry is left untouched unless ReadHeader succeeds. HostFileAttr is what FileAttr holds before
// the call.
int ReadEntry(HostArchive& Archive, ReportedEntry& Entry, int HostFileAttr) {
    tHeaderData Header = PatternedHeader(0x5C);
    Header.FileAttr = HostFileAttr;
    const int Result = Archive.ReadHeader(Header);
    if (Result == E_SUCCESS) {
        Entry = EntryOf(Header);
    }
    return Result;
}

std::vector<ReportedEntry> ReadAllEntries(HostArchive& Archive, int HostFileAttr) {
    std::vector<ReportedEntry> Entries;
    tHeaderData Blank = PatternedHeader(0x5C);
    Blank.FileAttr = HostFileAttr;
    bool Runaway = false;
    const int Result = wcx::ReadEachItem(
        Archive, Blank, [&](wcx::ArchiveSession& /*Session*/, const tHeaderData& Header) {
            // Tested before the push, so exactly 100000 entries are accepted and the next one
            // stops the loop.
            if (Entries.size() == kRunawayEntries) {
                Runaway = true;
                return false;
            }
            Entries.push_back(EntryOf(Header));
            return true;
        });
    if (Runaway) {
        ReportFailure(__FILE__, __LINE__, "ReadHeader never returned E_END_ARCHIVE");
    } else if (Result != E_END_ARCHIVE) {
        HOST_CHECK_EQ(Result, E_SUCCESS);
    }
    return Entries;
}

// Compares by position and gathers every mismatch into one failure, reported at the caller's File
// and Line. With three actual and two expected entries, entry 2 is listed as unexpected.
void CheckEntries(const std::vector<ReportedEntry>& Actual,
                  const std::vector<ExpectedEntry>& Expected, const char* File, int Line) {
    std::string Problems;
    for (size_t I = 0; I < Actual.size() || I < Expected.size(); ++I) {
        const std::string Index = "entry " + std::to_string(I) + ": ";
        if (I >= Actual.size()) {
            Problems += "\n      " + Index + "missing, expected " + Reported(Expected[I].Path);
            continue;
        }
        const ReportedEntry& A = Actual[I];
        if (I >= Expected.size()) {
            Problems += "\n      " + Index + "unexpected " + A.Path;
            continue;
        }
        const ExpectedEntry& E = Expected[I];
        const int Attributes = E.IsDirectory ? kDirectoryBits : kFileBits;
        // Both sizes must equal the expected one, and attributes must match exactly, so extra bits
        // left in FileAttr count as a difference.
        if (A.Path != Reported(E.Path) || A.PackSize != E.Size || A.UnpSize != E.Size ||
            A.FileAttr != Attributes) {
            Problems += "\n      " + Index + A.Path + " size " + Describe(A.PackSize) + "/" +
                        Describe(A.UnpSize) + " attr " + Describe(A.FileAttr) + ", expected " +
                        Reported(E.Path) + " size " + Describe(E.Size) + " attr " +
                        Describe(Attributes);
        }
    }
    if (!Problems.empty()) {
        ReportFailure(File, Line, "entries differ:" + Problems);
    }
}

tHeaderData PatternedHeader(uint8_t Seed) {
    tHeaderData Header;
    auto* Bytes = reinterpret_cast<uint8_t*>(&Header);
    for (size_t I = 0; I < sizeof Header; ++I) {
        // The result lies in 1 to 255, never zero, so a stray zero written by the plugin always
        // shows. For Seed 0x5C, byte 0 is 1012 % 255 + 1 = 248 and byte 1 is 30.
        Bytes[I] = static_cast<uint8_t>((I * 37 + Seed * 11u) % 255 + 1);
    }
    return Header;
}

// Starts from the header as passed in and changes just the bytes ReadHeader should write, so
// anything else it touches shows up as a difference. ReportedPath and its terminator must fit in
// FileName; bytes after the terminator keep their old pattern.
tHeaderData ExpectedHeader(const tHeaderData& Before, const std::string& ReportedPath,
                           uint32_t Size, bool IsDirectory) {
    tHeaderData Expected = Before;
    std::memset(Expected.ArcName, 0, 4);
    std::memcpy(Expected.FileName, ReportedPath.c_str(), ReportedPath.size() + 1);
    std::memcpy(&Expected.PackSize, &Size, sizeof Size);
    std::memcpy(&Expected.UnpSize, &Size, sizeof Size);
    // Bits are added to those already in FileAttr, not substituted for them.
    Expected.FileAttr |= IsDirectory ? kDirectoryBits : kFileBits;
    return Expected;
}

bool CheckSameHeader(const tHeaderData& Actual, const tHeaderData& Expected, const char* File,
                     int Line) {
    const auto* A = reinterpret_cast<const uint8_t*>(&Actual);
    const auto* E = reinterpret_cast<const uint8_t*>(&Expected);
    std::string Differences;
    const char* LastField = nullptr;
    for (size_t I = 0; I < sizeof(tHeaderData); ++I) {
        const char* Field = HeaderFieldAt(I);
        // Names each differing field once, at its first differing byte. Comparing pointers is
        // enough because HeaderFieldAt returns the same table string for a given field.
        if (A[I] != E[I] && Field != LastField) {
            Differences += std::string(Differences.empty() ? "" : ", ") + Field + " (byte " +
                           std::to_string(I) + ")";
            LastField = Field;
        }
    }
    if (Differences.empty()) {
        return true;
    }
    ReportFailure(File, Line, "header record differs in " + Differences);
    return false;
}

// Builds a small cache, then moves the data of "far" to around 5 GiB, beyond what a 32-bit offset
// can reach. Returns the position of that data, or 0 on failure.
uint64_t WriteSixGibibyteCache(const std::string& Path, const std::vector<uint8_t>& Near,
                               const std::vector<uint8_t>& Far) {
    constexpr uint64_t kGibibyte = uint64_t{1} << 30;
    constexpr uint64_t kBlockSize = 0x2000;  // the writer's
    constexpr uint64_t kFirstBlockWord = 12; // BlockEntry word 3
    writer::CacheWriter Writer;
    Writer.AddFile(writer::kRootItem, "near", Near);
    const uint32_t FarItem = Writer.AddFile(writer::kRootItem, "far", Far);
    writer::CacheImage Image = Writer.Build();
    // Rounds down to a whole block: if DataArea were 0x2000, this would be block 655359, exactly
    // at 5 GiB.
    const uint64_t FarBlock = (5 * kGibibyte - Image.DataArea) / kBlockSize;
    // Rounds up, so 8193 bytes take two blocks.
    const uint64_t FarBlocks = (Far.size() + kBlockSize - 1) / kBlockSize;
    Image.WidenWordTable(static_cast<uint32_t>(FarBlock + FarBlocks));
    Image.ChainBlocks(static_cast<uint32_t>(FarBlock), static_cast<uint32_t>(FarBlocks));
    const uint64_t BlockCount = (6 * kGibibyte - Image.DataArea) / kBlockSize;
    // Uses DataArea as it stands after the table was widened, so the position agrees with the
    // image written below.
    const uint64_t FarPosition = Image.DataArea + FarBlock * kBlockSize;
    Image.SetWord(Image.DataBlockHeader + 4, static_cast<uint32_t>(BlockCount));
    Image.SetWord(Image.BlockEntry(Image.BlockEntryOfItem[FarItem]) + kFirstBlockWord,
                  static_cast<uint32_t>(FarBlock));
    if (!WriteWholeFile(Path, Image.Bytes)) {
        return 0;
    }
    std::error_code Error;
    // Extends the file to its full length without holding gigabytes in memory; the added range
    // reads as zeros.
    std::filesystem::resize_file(Path, Image.DataArea + BlockCount * kBlockSize, Error);
    if (Error) {
        return 0;
    }
    // Opening for both input and output keeps the existing contents; output alone would truncate
    // the file.
    std::fstream File(Path, std::ios::in | std::ios::out | std::ios::binary);
    File.seekp(static_cast<std::streamoff>(FarPosition));
    File.write(reinterpret_cast<const char*>(Far.data()), static_cast<std::streamsize>(Far.size()));
    return File.good() ? FarPosition : 0;
}

} // namespace gcf::hosttest
