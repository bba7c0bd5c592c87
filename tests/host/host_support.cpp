#include "tests/host/host_support.h"

#include "tests/host/host_check.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

namespace gcf::hosttest {

namespace {

tool::WcxExports LoadedExports;

// A list longer than this means ReadHeader never reports the end; no test
// cache comes near it.
constexpr size_t kRunawayEntries = 100000;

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

const tool::WcxExports& Plugin() {
    return LoadedExports;
}

void UsePlugin(const tool::WcxExports& Exports) {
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

Fingerprint FingerprintOf(const std::string& Path) {
    Fingerprint Result;
    std::vector<uint8_t> Bytes;
    if (!ReadWholeFile(Path, Bytes)) {
        return Result;
    }
    Result.Readable = true;
    Result.Length = Bytes.size();
    uint64_t Hash = 0xCBF29CE484222325ull;
    for (uint8_t Byte : Bytes) {
        Hash = (Hash ^ Byte) * 0x100000001B3ull;
    }
    Result.Hash = Hash;
    return Result;
}

bool WriteWholeFile(const std::string& Path, const std::vector<uint8_t>& Bytes) {
    std::FILE* Stream = std::fopen(Path.c_str(), "wb");
    if (Stream == nullptr) {
        return false;
    }
    const bool Written = Bytes.empty() || std::fwrite(Bytes.data(), Bytes.size(), 1, Stream) == 1;
    return std::fclose(Stream) == 0 && Written;
}

bool PathExists(const std::string& Path) {
    std::error_code Error;
    return std::filesystem::exists(Path, Error);
}

bool IsFolder(const std::string& Path) {
    std::error_code Error;
    return std::filesystem::is_directory(Path, Error);
}

ScratchFolder::ScratchFolder() {
    std::error_code Error;
    const std::filesystem::path Base = std::filesystem::temp_directory_path(Error);
    HOST_REQUIRE(!Error);
    std::random_device Seed;
    std::mt19937_64 Random(Seed());
    for (int Attempt = 0; Attempt < 100 && Root.empty(); ++Attempt) {
        const std::filesystem::path Candidate =
            Base / ("gcf-host-" + std::to_string(Random() % 1000000000u));
        if (std::filesystem::create_directory(Candidate, Error)) {
            Root = Candidate.string();
        }
    }
    HOST_REQUIRE(!Root.empty());
}

ScratchFolder::~ScratchFolder() {
    std::error_code Error;
    std::filesystem::remove_all(Root, Error);
    if (Error) {
        ReportFailure(__FILE__, __LINE__, "cannot remove " + Root + ": " + Error.message());
    }
}

std::string ScratchFolder::Join(const std::string& Name) const {
    return Root + kPathSeparator + Name;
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

HostArchive::HostArchive(const std::string& CachePath, int OpenMode) : Name(CachePath) {
    OpenRecord.ArcName = Name.data();
    OpenRecord.OpenMode = OpenMode;
    Handle = Plugin().OpenArchive(&OpenRecord);
}

HostArchive::~HostArchive() {
    if (Handle != nullptr) {
        HOST_CHECK_EQ(Close(), E_SUCCESS);
    }
}

int HostArchive::ReadHeader(tHeaderData& Header) {
    return Plugin().ReadHeader(Handle, &Header);
}

int HostArchive::Process(int Operation, const char* DestPath, const char* DestName) {
    std::string Path = DestPath != nullptr ? DestPath : "";
    std::string FileName = DestName != nullptr ? DestName : "";
    return Plugin().ProcessFile(Handle, Operation, DestPath != nullptr ? Path.data() : nullptr,
                                DestName != nullptr ? FileName.data() : nullptr);
}

int HostArchive::Close() {
    const int Result = Plugin().CloseArchive(Handle);
    Handle = nullptr;
    return Result;
}

int ReadEntry(HostArchive& Archive, ReportedEntry& Entry, int HostFileAttr) {
    tHeaderData Header = PatternedHeader(0x5C);
    Header.FileAttr = HostFileAttr;
    const int Result = Archive.ReadHeader(Header);
    if (Result == E_SUCCESS) {
        Entry.Path = std::string(Header.FileName, strnlen(Header.FileName, sizeof Header.FileName));
        std::memcpy(&Entry.PackSize, &Header.PackSize, sizeof Entry.PackSize);
        std::memcpy(&Entry.UnpSize, &Header.UnpSize, sizeof Entry.UnpSize);
        Entry.FileAttr = Header.FileAttr;
    }
    return Result;
}

std::vector<ReportedEntry> ReadAllEntries(HostArchive& Archive, int HostFileAttr) {
    std::vector<ReportedEntry> Entries;
    for (;;) {
        ReportedEntry Entry;
        const int Result = ReadEntry(Archive, Entry, HostFileAttr);
        if (Result == E_END_ARCHIVE) {
            break;
        }
        if (!HOST_CHECK_EQ(Result, E_SUCCESS)) {
            break;
        }
        if (Entries.size() == kRunawayEntries) {
            ReportFailure(__FILE__, __LINE__, "ReadHeader never returned E_END_ARCHIVE");
            break;
        }
        Entries.push_back(Entry);
    }
    return Entries;
}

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
        Bytes[I] = static_cast<uint8_t>((I * 37 + Seed * 11u) % 255 + 1);
    }
    return Header;
}

tHeaderData ExpectedHeader(const tHeaderData& Before, const std::string& ReportedPath,
                           uint32_t Size, bool IsDirectory) {
    tHeaderData Expected = Before;
    std::memset(Expected.ArcName, 0, 4);
    std::memcpy(Expected.FileName, ReportedPath.c_str(), ReportedPath.size() + 1);
    std::memcpy(&Expected.PackSize, &Size, sizeof Size);
    std::memcpy(&Expected.UnpSize, &Size, sizeof Size);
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

} // namespace gcf::hosttest
