// Caches of a gigabyte and more, as a host meets them. The plugin maps the
// whole file, so a 32-bit host can open only what fits into the largest free
// range of its address space: larger caches must be refused with 15 and leave
// nothing behind, and a 64-bit host opens them. The caches are sparse: a small
// cache whose data blocks are moved to the end of a long hole, so they cost no
// disk and no time to write.
//
//   gcf_host_large_tests <plugin> <sample.gcf> <sample readme.txt> [name filter]
#include "tests/host/host_check.h"
#include "tests/host/host_support.h"
#include "wcx/wcx_library.h"
#include "writer/cache_writer.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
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

constexpr bool kThirtyTwoBitHost = sizeof(void*) == 4;

std::vector<uint8_t> Pattern(size_t Length, uint32_t Seed) {
    std::vector<uint8_t> Data(Length);
    uint32_t State = Seed * 2654435761u + 1;
    for (uint8_t& Byte : Data) {
        State = State * 1103515245u + 12345u;
        Byte = static_cast<uint8_t>(State >> 24);
    }
    return Data;
}

const std::vector<uint8_t>& FileXData() {
    static const std::vector<uint8_t> Data = Pattern(300, 1);
    return Data;
}
const std::vector<uint8_t>& FileYData() {
    static const std::vector<uint8_t> Data = Pattern(20000, 2);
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

// The small tree as a cache of exactly Length bytes: everything up to the
// data area at the start, the data blocks at the end, a hole between.
class SparseCache {
public:
    SparseCache(const ScratchFolder& Folder, const std::string& Name, uint64_t Length)
        : FilePath(Folder.Join(Name)) {
        CacheImage Image = SmallTree();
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

// Opens the cache, reads every entry and extracts both files from the far
// end of the hole; checks that the open archive holds the one view and no
// handle, and that closing releases it. Returns false when it is refused.
bool OpenedAndRead(const std::string& Path) {
    const std::string Destination = Path + ".out";
    {
        HostArchive Archive(Path);
        if (!Archive.IsOpen()) {
            HOST_CHECK_EQ(Archive.OpenResult(), E_EOPEN);
            CheckNothingHeld(Path);
            return false;
        }
        const Holdings WhileOpen = HoldingsOf(Path);
#ifdef _WIN32
        HOST_CHECK(!WhileOpen.HandleOpen);
#else
        // On Linux the archive reads item data through its own descriptor.
        HOST_CHECK(WhileOpen.HandleOpen);
#endif
        HOST_CHECK_EQ(WhileOpen.Views, 1);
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
    std::error_code Error;
    std::filesystem::remove(Destination, Error);
    CheckNothingHeld(Path);
    return true;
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

// A 32-bit host refuses caches of 1 and 3 GiB, holds nothing of them
// afterwards and goes on to open the sample; a 64-bit host opens them and
// reads their data from the end of the file.
void GigabyteCachesByHostWidth() {
    const uint64_t Lengths[] = {kGibibyte, 3 * kGibibyte};
    for (const uint64_t Length : Lengths) {
        CaseContext Note(Mebibytes(Length));
        ScratchFolder Folder;
        const SparseCache Cache(Folder, "large.gcf", Length);
        HOST_CHECK_EQ(OpenedAndRead(Cache.Path()), !kThirtyTwoBitHost);
        CheckSampleOpens();
    }
}

// The largest cache that this process opens through the plugin, found by
// bisection over sparse lengths to the nearest 8 MiB. Every refusal on the way
// must leave the address space as it found it: the largest length opens again
// at the end, and so does the sample.
void CeilingOfThirtyTwoBitHost() {
    if (!kThirtyTwoBitHost) {
        SkipScenario("a 64-bit host opens every cache below 4 GiB");
    }
    constexpr uint64_t kStep = 8 * kMebibyte;
    ScratchFolder Folder;
    uint64_t Opened = 0;
    uint64_t Refused = kGibibyte;
    {
        const SparseCache Cache(Folder, "upper.gcf", Refused);
        HOST_REQUIRE(!OpenedAndRead(Cache.Path()));
    }
    int Attempts = 1;
    while (Refused - Opened > kStep) {
        const uint64_t Length = (Opened + Refused) / 2 / kStep * kStep;
        const SparseCache Cache(Folder, "probe.gcf", Length);
        ++Attempts;
        if (OpenedAndRead(Cache.Path())) {
            Opened = Length;
        } else {
            Refused = Length;
        }
    }
    HOST_REQUIRE(Opened > 0);
    std::printf("  largest cache opened by this 32-bit process: %llu bytes (%s); %s refused; "
                "%d attempts\n",
                static_cast<unsigned long long>(Opened), Mebibytes(Opened).c_str(),
                Mebibytes(Refused).c_str(), Attempts);
    const SparseCache Again(Folder, "again.gcf", Opened);
    HOST_CHECK(OpenedAndRead(Again.Path()));
    CheckSampleOpens();
}

const Scenario kScenarios[] = {
    {"GigabyteCachesByHostWidth", GigabyteCachesByHostWidth},
    {"CeilingOfThirtyTwoBitHost", CeilingOfThirtyTwoBitHost},
};

} // namespace

int main(int Count, char** Arguments) {
    if (Count < 4) {
        std::fprintf(stderr, "usage: %s <plugin> <sample.gcf> <sample readme.txt> [name filter]\n",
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
    return RunScenarios(kScenarios, std::size(kScenarios), Count > 4 ? Arguments[4] : nullptr);
}
