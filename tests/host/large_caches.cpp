// Caches of a gigabyte and more, as a host meets them. The plugin maps only
// a cache's directory and reads item data by position, so a 32-bit host
// opens caches of every size, several at once, and an open cache takes
// about its list of items of the address space. The caches are sparse: a
// small cache whose data blocks are moved to the end of a long hole, so
// they cost no disk and no time to write.
//
//   gcf_host_large_tests <plugin> <sample.gcf> <sample readme.txt> [wcxtool [name filter]]
#include "tests/host/host_check.h"
#include "tests/host/host_support.h"
#include "wcx/wcx_library.h"
#include "writer/cache_writer.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <psapi.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

using namespace gcf::hosttest;
using gcf::writer::CacheImage;
using gcf::writer::CacheWriter;
using gcf::writer::kRootItem;

constexpr uint64_t kMebibyte = uint64_t{1} << 20;
constexpr uint64_t kGibibyte = uint64_t{1} << 30;
// DataBlockHeader word 3: the position of data block 0.
constexpr uint64_t kFirstBlockWord = 12;

std::string SamplePath;
std::string SampleReadmePath;
std::string WcxToolPath; // the wcxtool built with the plugin beside it; may be empty

const std::vector<uint8_t>& FileXData() {
    static const std::vector<uint8_t> Data = Ramp(300, 1);
    return Data;
}
const std::vector<uint8_t>& FileYData() {
    static const std::vector<uint8_t> Data = Ramp(20000, 2);
    return Data;
}

CacheImage SmallTree() {
    CacheWriter Writer;
    const uint32_t Folder = Writer.AddFolder(kRootItem, "F");
    Writer.AddFile(Folder, "X", FileXData());
    Writer.AddFile(Folder, "Y", FileYData());
    return Writer.Build();
}

// Writes Bytes at Offset of an existing file, past its end if need be; the
// stretch skipped stays a hole. Offsets beyond 2 GiB rule out the C streams.
bool WriteAt(const std::string& Path, uint64_t Offset, const uint8_t* Bytes, size_t Length) {
#ifdef _WIN32
    HANDLE File = CreateFileA(Path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (File == INVALID_HANDLE_VALUE) {
        return false;
    }
    LARGE_INTEGER Position;
    Position.QuadPart = static_cast<LONGLONG>(Offset);
    DWORD Written = 0;
    const bool Done = SetFilePointerEx(File, Position, nullptr, FILE_BEGIN) != 0 &&
                      WriteFile(File, Bytes, static_cast<DWORD>(Length), &Written, nullptr) != 0 &&
                      Written == Length;
    return CloseHandle(File) != 0 && Done;
#else
    const int File = open(Path.c_str(), O_WRONLY);
    if (File < 0) {
        return false;
    }
    const bool Done =
        pwrite(File, Bytes, Length, static_cast<off_t>(Offset)) == static_cast<ssize_t>(Length);
    return close(File) == 0 && Done;
#endif
}

// Image as a cache of exactly Length bytes, below 4 GiB: everything up to
// the data area at the start, the data blocks at the end, a hole between.
class SparseCache {
public:
    SparseCache(const ScratchFolder& Folder, const std::string& Name, uint64_t Length,
                CacheImage Image = SmallTree())
        : FilePath(Folder.Join(Name)) {
        const uint64_t DataLength = Image.Bytes.size() - Image.DataArea;
        HOST_REQUIRE(Length >= Image.Bytes.size() && Length < (uint64_t{1} << 32));
        const uint64_t DataStart = Length - DataLength;
        Image.SetWord(Image.DataBlockHeader + kFirstBlockWord, static_cast<uint32_t>(DataStart));
        const std::vector<uint8_t> Head(
            Image.Bytes.begin(), Image.Bytes.begin() + static_cast<std::ptrdiff_t>(Image.DataArea));
        HOST_REQUIRE(WriteWholeFile(FilePath, Head));
        if (!WriteAt(FilePath, DataStart, Image.Bytes.data() + Image.DataArea,
                     static_cast<size_t>(DataLength))) {
            Remove();
            SkipScenario("no sparse file of " + std::to_string(Length) + " bytes here");
        }
        std::error_code Error;
        HOST_REQUIRE_EQ(std::filesystem::file_size(FilePath, Error), Length);
    }
    // Removed at once rather than with the folder, so that a run never keeps
    // more than one of them. Windows keeps a removed file while a mapping of
    // it is open, so a mapping handle left behind, which names no file, shows
    // here.
    ~SparseCache() { Remove(); }
    SparseCache(const SparseCache&) = delete;
    SparseCache& operator=(const SparseCache&) = delete;

    const std::string& Path() const { return FilePath; }

private:
    void Remove() {
        std::error_code Error;
        std::filesystem::remove(FilePath, Error);
        if (Error || PathExists(FilePath)) {
            ReportFailure(__FILE__, __LINE__,
                          "cannot remove " + FilePath + ": " +
                              (Error ? Error.message() : "still there after removal"));
        }
    }
    std::string FilePath;
};

// What of a file the test process holds: open handles, and views of it in
// the address space.
struct Holdings {
    bool HandleOpen = false;
    int Views = 0;
};

#ifdef _WIN32
Holdings HoldingsOf(const std::string& Path) {
    Holdings Found;
    // A handle that is still open, with whatever sharing, refuses an exclusive open.
    HANDLE File = CreateFileA(Path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (File == INVALID_HANDLE_VALUE) {
        Found.HandleOpen = GetLastError() == ERROR_SHARING_VIOLATION;
    } else {
        CloseHandle(File);
    }
    const std::string Name = std::filesystem::path(Path).filename().string();
    SYSTEM_INFO System;
    GetSystemInfo(&System);
    const auto* At = static_cast<const uint8_t*>(System.lpMinimumApplicationAddress);
    MEMORY_BASIC_INFORMATION Region;
    while (At < System.lpMaximumApplicationAddress &&
           VirtualQuery(At, &Region, sizeof Region) == sizeof Region) {
        if (Region.Type == MEM_MAPPED && Region.BaseAddress == Region.AllocationBase) {
            char Mapped[MAX_PATH * 2] = {};
            const DWORD Got =
                GetMappedFileNameA(GetCurrentProcess(), Region.BaseAddress, Mapped, sizeof Mapped);
            const std::string MappedName(Mapped, Got);
            if (MappedName.size() >= Name.size() &&
                MappedName.compare(MappedName.size() - Name.size(), Name.size(), Name) == 0) {
                ++Found.Views;
            }
        }
        At = static_cast<const uint8_t*>(Region.BaseAddress) + Region.RegionSize;
    }
    return Found;
}
#else
Holdings HoldingsOf(const std::string& Path) {
    Holdings Found;
    std::error_code Error;
    const std::filesystem::path Target = std::filesystem::canonical(Path, Error);
    for (const auto& Entry : std::filesystem::directory_iterator("/proc/self/fd", Error)) {
        std::error_code LinkError;
        if (std::filesystem::read_symlink(Entry.path(), LinkError) == Target) {
            Found.HandleOpen = true;
        }
    }
    std::FILE* Maps = std::fopen("/proc/self/maps", "r");
    HOST_REQUIRE(Maps != nullptr);
    char Line[4096];
    const std::string Suffix = " " + Target.string() + "\n";
    while (std::fgets(Line, sizeof Line, Maps) != nullptr) {
        const std::string Text(Line);
        if (Text.size() >= Suffix.size() &&
            Text.compare(Text.size() - Suffix.size(), Suffix.size(), Suffix) == 0) {
            ++Found.Views;
        }
    }
    std::fclose(Maps);
    return Found;
}
#endif

void CheckNothingHeld(const std::string& Path) {
    const Holdings Found = HoldingsOf(Path);
    HOST_CHECK(!Found.HandleOpen);
    HOST_CHECK_EQ(Found.Views, 0);
}

std::string Mebibytes(uint64_t Length) {
    char Text[64];
    std::snprintf(Text, sizeof Text, "%.1f MiB", static_cast<double>(Length) / kMebibyte);
    return Text;
}

// Opens the cache, reads every entry, tests and extracts both files from
// the far end of the hole; checks that the open archive holds the file's
// handle and no view of its directory, and that closing releases both.
void OpenedAndRead(const std::string& Path) {
    const std::string Destination = Path + ".out";
    {
        HostArchive Archive(Path, PK_OM_EXTRACT);
        HOST_REQUIRE(Archive.IsOpen());
        const Holdings WhileOpen = HoldingsOf(Path);
        // Item data is read through the archive's own handle of the file;
        // on Windows one page stays mapped, so that no destination cuts it.
        HOST_CHECK(WhileOpen.HandleOpen);
#ifdef _WIN32
        HOST_CHECK_EQ(WhileOpen.Views, 1);
#else
        HOST_CHECK_EQ(WhileOpen.Views, 0);
#endif
        const std::vector<ExpectedEntry> Expected = {
            {"F", 0, true},
            {"F/X", static_cast<uint32_t>(FileXData().size()), false},
            {"F/Y", static_cast<uint32_t>(FileYData().size()), false}};
        const std::vector<const std::vector<uint8_t>*> Data = {nullptr, &FileXData(), &FileYData()};
        for (size_t I = 0; I < Expected.size(); ++I) {
            ReportedEntry Entry;
            HOST_REQUIRE_EQ(ReadEntry(Archive, Entry), E_SUCCESS);
            HOST_CHECK_ENTRIES(std::vector<ReportedEntry>{Entry},
                               std::vector<ExpectedEntry>{Expected[I]});
            if (Data[I] != nullptr) {
                HOST_CHECK_EQ(Archive.Process(PK_EXTRACT, nullptr, Destination.c_str()), 0);
                std::vector<uint8_t> Extracted;
                if (HOST_CHECK(ReadWholeFile(Destination, Extracted))) {
                    HOST_CHECK_BYTES(Extracted, *Data[I], "extracted " + Expected[I].Path);
                }
            }
        }
        ReportedEntry Entry;
        HOST_CHECK_EQ(ReadEntry(Archive, Entry), E_END_ARCHIVE);
        HOST_CHECK_EQ(Archive.Close(), E_SUCCESS);
    }
    {
        HostArchive Testing(Path);
        HOST_REQUIRE(Testing.IsOpen());
        for (size_t I = 0; I < 3; ++I) {
            ReportedEntry Entry;
            HOST_REQUIRE_EQ(ReadEntry(Testing, Entry), E_SUCCESS);
            HOST_CHECK_EQ(Testing.Process(PK_TEST, nullptr, nullptr), 0);
        }
    }
    std::error_code Error;
    std::filesystem::remove(Destination, Error);
    CheckNothingHeld(Path);
}

// Caches of 1 GB and 3 GiB open, list, test and extract from their far end
// in a host of either width, which holds nothing of them afterwards.
void GigabyteCachesInEveryHost() {
    const uint64_t Lengths[] = {1000 * kMebibyte, 3 * kGibibyte};
    for (const uint64_t Length : Lengths) {
        CaseContext Note(Mebibytes(Length));
        ScratchFolder Folder;
        const SparseCache Cache(Folder, "large.gcf", Length);
        OpenedAndRead(Cache.Path());
    }
}

// Runs wcxtool with Arguments, its output discarded; true when it ends with 0.
bool WcxTool(const std::string& Arguments) {
    std::string Command = "\"" + WcxToolPath + "\" " + Arguments;
#ifdef _WIN32
    SECURITY_ATTRIBUTES Inherited = {sizeof Inherited, nullptr, TRUE};
    HANDLE Nowhere = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &Inherited, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA Startup = {};
    Startup.cb = sizeof Startup;
    Startup.dwFlags = STARTF_USESTDHANDLES;
    Startup.hStdOutput = Nowhere;
    Startup.hStdError = Nowhere;
    PROCESS_INFORMATION Process = {};
    DWORD Exit = 1;
    if (CreateProcessA(nullptr, Command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                       &Startup, &Process) != 0) {
        WaitForSingleObject(Process.hProcess, INFINITE);
        GetExitCodeProcess(Process.hProcess, &Exit);
        CloseHandle(Process.hThread);
        CloseHandle(Process.hProcess);
    }
    CloseHandle(Nowhere);
    return Exit == 0;
#else
    Command += " >/dev/null";
    return std::system(Command.c_str()) == 0;
#endif
}

// What wcxtool extracted as Name into Folder is Data.
void CheckExtracted(const ScratchFolder& Folder, const std::string& Name,
                    const std::vector<uint8_t>& Data) {
    std::vector<uint8_t> Extracted;
    if (HOST_CHECK(ReadWholeFile(Folder.Join(Name), Extracted))) {
        HOST_CHECK_BYTES(Extracted, Data, "extracted " + Name);
    }
}

// The caches of 1 GB and 3 GiB and the one of 6 GiB with data past 4 GiB
// through wcxtool, a process of the plugin's width: listed, tested and
// extracted byte for byte.
void LargeCachesThroughWcxTool() {
    if (WcxToolPath.empty()) {
        SkipScenario("no wcxtool given");
    }
    for (const uint64_t Length : {1000 * kMebibyte, 3 * kGibibyte}) {
        CaseContext Note(Mebibytes(Length));
        ScratchFolder Folder;
        const SparseCache Cache(Folder, "large.gcf", Length);
        const ScratchFolder Out;
        HOST_CHECK(WcxTool("list \"" + Cache.Path() + "\""));
        HOST_CHECK(WcxTool("test \"" + Cache.Path() + "\""));
        HOST_REQUIRE(WcxTool("extract \"" + Cache.Path() + "\" -o \"" + Out.Path() + "\""));
        CheckExtracted(Out, std::string("F") + kPathSeparator + "X", FileXData());
        CheckExtracted(Out, std::string("F") + kPathSeparator + "Y", FileYData());
    }
    CaseContext Note("6 GiB");
    ScratchFolder Folder;
    const std::string Path = Folder.Join("six.gcf");
    const std::vector<uint8_t> Near = Ramp(1000, 21);
    const std::vector<uint8_t> Far = Ramp(3 * 0x2000 + 77, 22);
    if (WriteSixGibibyteCache(Path, Near, Far) == 0) {
        std::error_code Error;
        std::filesystem::remove(Path, Error);
        SkipScenario("no sparse file of 6 GiB here");
    }
    const ScratchFolder Out;
    HOST_CHECK(WcxTool("list \"" + Path + "\""));
    HOST_CHECK(WcxTool("test \"" + Path + "\""));
    HOST_CHECK(WcxTool("extract \"" + Path + "\" -o \"" + Out.Path() + "\""));
    CheckExtracted(Out, "near", Near);
    CheckExtracted(Out, "far", Far);
    std::error_code Error;
    std::filesystem::remove(Path, Error);
}

// The address space that the process has reserved or committed.
uint64_t AddressSpaceInUse() {
#ifdef _WIN32
    SYSTEM_INFO System;
    GetSystemInfo(&System);
    uint64_t InUse = 0;
    const auto* At = static_cast<const uint8_t*>(System.lpMinimumApplicationAddress);
    MEMORY_BASIC_INFORMATION Region;
    while (At < System.lpMaximumApplicationAddress &&
           VirtualQuery(At, &Region, sizeof Region) == sizeof Region) {
        if (Region.State != MEM_FREE) {
            InUse += Region.RegionSize;
        }
        At = static_cast<const uint8_t*>(Region.BaseAddress) + Region.RegionSize;
    }
    return InUse;
#else
    std::FILE* Status = std::fopen("/proc/self/status", "r");
    HOST_REQUIRE(Status != nullptr);
    char Line[256];
    unsigned long long Kibibytes = 0;
    while (std::fgets(Line, sizeof Line, Status) != nullptr) {
        if (std::sscanf(Line, "VmSize: %llu kB", &Kibibytes) == 1) {
            break;
        }
    }
    std::fclose(Status);
    return uint64_t{Kibibytes} * 1024;
#endif
}

// The bundled sample opens and reads through in full, with its readme intact.
void CheckSampleOpens() {
    HostArchive Archive(SamplePath);
    HOST_REQUIRE(Archive.IsOpen());
    const std::vector<ReportedEntry> Entries = ReadAllEntries(Archive);
    HOST_CHECK_EQ(Entries.size(), size_t{17});
    HostArchive Again(SamplePath);
    HOST_REQUIRE(Again.IsOpen());
    for (;;) {
        ReportedEntry Entry;
        const int Result = ReadEntry(Again, Entry);
        HOST_REQUIRE_EQ(Result, E_SUCCESS);
        if (Entry.Path == "readme.txt") {
            break;
        }
    }
    ScratchFolder Folder;
    const std::string Destination = Folder.Join("readme.txt");
    HOST_REQUIRE_EQ(Again.Process(PK_EXTRACT, nullptr, Destination.c_str()), 0);
    std::vector<uint8_t> Extracted;
    std::vector<uint8_t> Original;
    HOST_REQUIRE(ReadWholeFile(Destination, Extracted));
    HOST_REQUIRE(ReadWholeFile(SampleReadmePath, Original));
    HOST_CHECK_BYTES(Extracted, Original, "extracted readme.txt");
}

constexpr uint32_t kManyFiles = 20000;

std::vector<uint8_t> ManyFileData(uint32_t File) {
    return Ramp(64 + File % 97, File);
}

// 20,000 files in 20 folders.
CacheImage ManyFiles() {
    CacheWriter Writer;
    std::vector<uint32_t> Folders;
    for (uint32_t Folder = 0; Folder < 20; ++Folder) {
        Folders.push_back(Writer.AddFolder(kRootItem, "folder" + std::to_string(Folder)));
    }
    for (uint32_t File = 0; File < kManyFiles; ++File) {
        Writer.AddFile(Folders[File % Folders.size()], "file" + std::to_string(File),
                       ManyFileData(File));
    }
    return Writer.Build();
}

// Eight caches of 1 GiB with 20,000 files each, open at once in one process:
// each lists in full and extracts its last file from the far end. What an
// open cache takes of the address space, its list of items and the fixed
// buffers, is printed.
void EightCachesOpenAtOnce() {
    constexpr size_t kCaches = 8;
    ScratchFolder Folder;
    const CacheImage Image = ManyFiles();
    std::vector<std::unique_ptr<SparseCache>> Caches;
    for (size_t Cache = 0; Cache < kCaches; ++Cache) {
        Caches.push_back(std::make_unique<SparseCache>(
            Folder, "many" + std::to_string(Cache) + ".gcf", kGibibyte, Image));
    }
    const uint64_t Before = AddressSpaceInUse();
    std::vector<std::unique_ptr<HostArchive>> Archives;
    for (const auto& Cache : Caches) {
        Archives.push_back(std::make_unique<HostArchive>(Cache->Path(), PK_OM_EXTRACT));
        HOST_REQUIRE(Archives.back()->IsOpen());
    }
    const uint64_t Open = AddressSpaceInUse();
    const std::vector<uint8_t> Last = ManyFileData(kManyFiles - 1);
    for (size_t Cache = 0; Cache < kCaches; ++Cache) {
        CaseContext Note("cache " + std::to_string(Cache));
        size_t Files = 0;
        for (;;) {
            ReportedEntry Entry;
            const int Result = ReadEntry(*Archives[Cache], Entry);
            if (Result != E_SUCCESS) {
                HOST_CHECK_EQ(Result, E_END_ARCHIVE);
                break;
            }
            Files += Entry.Path.find("file") != std::string::npos ? 1U : 0U;
            const std::string LastName = "file" + std::to_string(kManyFiles - 1);
            if (Entry.Path.size() > LastName.size() &&
                Entry.Path.compare(Entry.Path.size() - LastName.size(), LastName.size(),
                                   LastName) == 0) {
                const std::string Out = Caches[Cache]->Path() + ".out";
                HOST_CHECK_EQ(Archives[Cache]->Process(PK_EXTRACT, nullptr, Out.c_str()), 0);
                std::vector<uint8_t> Extracted;
                if (HOST_CHECK(ReadWholeFile(Out, Extracted))) {
                    HOST_CHECK_BYTES(Extracted, Last, "extracted " + Entry.Path);
                }
                std::error_code Error;
                std::filesystem::remove(Out, Error);
            }
        }
        HOST_CHECK_EQ(Files, size_t{kManyFiles});
    }
    std::printf("  %zu caches of 1 GiB with %u files open at once; the directory of each is "
                "%s; address space taken by each open cache: %s\n",
                kCaches, kManyFiles, Mebibytes(Image.DataArea).c_str(),
                Mebibytes((Open > Before ? Open - Before : 0) / kCaches).c_str());
    Archives.clear();
    for (const auto& Cache : Caches) {
        CheckNothingHeld(Cache->Path());
    }
    CheckSampleOpens();
}

const Scenario kScenarios[] = {
    {"GigabyteCachesInEveryHost", GigabyteCachesInEveryHost},
    {"EightCachesOpenAtOnce", EightCachesOpenAtOnce},
    {"LargeCachesThroughWcxTool", LargeCachesThroughWcxTool},
};

} // namespace

int main(int Count, char** Arguments) {
    if (Count < 4) {
        std::fprintf(
            stderr, "usage: %s <plugin> <sample.gcf> <sample readme.txt> [wcxtool [name filter]]\n",
            Arguments[0]);
        return 2;
    }
    gcf::wcx::WcxLibrary Library;
    std::string Error;
    if (!Library.Load(Arguments[1], Error)) {
        std::fprintf(stderr, "cannot load the plugin: %s\n", Error.c_str());
        return 1;
    }
    UsePlugin(Library.Exports());
    SamplePath = Arguments[2];
    SampleReadmePath = Arguments[3];
    WcxToolPath = Count > 4 ? Arguments[4] : "";
    return RunScenarios(kScenarios, std::size(kScenarios), Count > 5 ? Arguments[5] : nullptr);
}
