// The table of caches changed under an open archive, through the built DLL
// under Wine. Windows refuses to cut a file that a process has mapped, but
// nothing refuses a program on the Linux side: the changes are made there,
// by the system's own truncate, cp and mv, started from this process. The
// host must live on, and no extraction may report success unless it wrote
// the cache's own bytes.
//
//   gcf_host_cut_tests <plugin> [name filter]
#include "tests/support/cut_caches.h"
#include "tests/host/host_check.h"
#include "tests/host/host_support.h"
#include "wcx/wcx_library.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace gcf::hosttest;
using gcf::testing::Change;
using gcf::testing::CutCache;
using gcf::testing::kCutCacheFiles;
using gcf::testing::kTruncationCaseCount;
using gcf::testing::kTruncationCases;
using gcf::testing::TruncationCase;
using gcf::testing::When;

using UnixFileName = char*(CDECL*)(const WCHAR*);

// The Linux path of a Windows one, through Wine's own export; empty where
// there is no Wine.
std::string UnixPath(const std::string& Path) {
    HMODULE Kernel = GetModuleHandleA("kernel32.dll");
    const auto Convert = Kernel == nullptr
                             ? nullptr
                             : reinterpret_cast<UnixFileName>(reinterpret_cast<void*>(
                                   GetProcAddress(Kernel, "wine_get_unix_file_name")));
    if (Convert == nullptr) {
        return std::string();
    }
    std::wstring Wide(Path.begin(), Path.end());
    char* Converted = Convert(Wide.c_str());
    if (Converted == nullptr) {
        return std::string();
    }
    std::string Result(Converted);
    HeapFree(GetProcessHeap(), 0, Converted);
    return Result;
}

uint64_t LengthOf(const std::string& Path) {
    WIN32_FILE_ATTRIBUTE_DATA Data = {};
    if (GetFileAttributesExA(Path.c_str(), GetFileExInfoStandard, &Data) == 0) {
        return ~uint64_t{0};
    }
    return static_cast<uint64_t>(Data.nFileSizeHigh) << 32 | Data.nFileSizeLow;
}

// Runs a Linux program with its arguments until Done: Wine starts a Linux
// executable named by a path of its Z: drive as it would a Windows one, but
// gives no handle that tells when it ends, so its effect is waited for.
// Nor does it fill the process record: what comes back in it is whatever
// Wine's stack held, at times the value of a handle of this process (its
// standard output, whose reports were then lost), so nothing in it is closed.
template <typename Finished> void RunOnLinuxSide(const std::string& CommandLine, Finished Done) {
    STARTUPINFOA Startup = {};
    Startup.cb = sizeof Startup;
    PROCESS_INFORMATION Process = {};
    std::string Line = CommandLine;
    HOST_REQUIRE(CreateProcessA(nullptr, Line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                &Startup, &Process) != 0);
    for (int Waited = 0; !Done(); ++Waited) {
        HOST_REQUIRE(Waited < 3000);
        Sleep(10);
    }
}

// The case's change, made from the Linux side.
void ChangeNow(const TruncationCase& Case, const CutCache& Cache, const ScratchFolder& Folder,
               const std::string& Path) {
    const std::string Target = "\"" + UnixPath(Path) + "\"";
    if (Case.Kind == Change::Replaced) {
        const std::string Aside = Folder.Join("new.gcf");
        HOST_REQUIRE(WriteWholeFile(Aside, Cache.Replacement));
        RunOnLinuxSide("Z:\\bin\\mv -f \"" + UnixPath(Aside) + "\" " + Target, [&] {
            return !PathExists(Aside) && LengthOf(Path) == Cache.Replacement.size();
        });
        return;
    }
    RunOnLinuxSide("Z:\\usr\\bin\\truncate -s " + std::to_string(Cache.CutAt) + " " + Target,
                   [&] { return LengthOf(Path) == Cache.CutAt; });
    if (Case.Kind == Change::CutAndRegrown) {
        const std::string Whole = Folder.Join("whole.gcf");
        HOST_REQUIRE(WriteWholeFile(Whole, Cache.Bytes));
        // cp writes into the file that is there, as a client updating it
        // would, from its first byte to its last.
        RunOnLinuxSide("Z:\\bin\\cp \"" + UnixPath(Whole) + "\" " + Target,
                       [&] { return LengthOf(Path) == Cache.Bytes.size(); });
    }
}

void RunCase(const TruncationCase& Case, bool Fragmented) {
    CaseContext Note(std::string(Case.What) + (Fragmented ? ", fragmented" : ""));
    ScratchFolder Folder;
    const std::string Path = Folder.Join("cache.gcf");
    CutCache Cache;
    HOST_REQUIRE(gcf::testing::WriteCutCache(Case, Fragmented, Path, Cache));
    HostArchive Archive(Path, PK_OM_EXTRACT);
    HOST_REQUIRE(Archive.IsOpen());
    if (Case.Moment == When::AfterOpen) {
        ChangeNow(Case, Cache, Folder, Path);
    }
    for (size_t File = 0; File < kCutCacheFiles; ++File) {
        CaseContext Which("file " + std::to_string(File));
        ReportedEntry Entry;
        HOST_CHECK_EQ(ReadEntry(Archive, Entry), E_SUCCESS);
        if (File == 0 && Case.Moment == When::AfterFirstHeader) {
            ChangeNow(Case, Cache, Folder, Path);
        }
        const std::string Destination = Folder.Join("out" + std::to_string(File));
        const int Result = Archive.Process(PK_EXTRACT, nullptr, Destination.c_str());
        if (gcf::testing::ExtractsAfterChange(Case, Cache, File)) {
            HOST_CHECK_EQ(Result, E_SUCCESS);
            std::vector<uint8_t> Written;
            if (HOST_CHECK(ReadWholeFile(Destination, Written))) {
                HOST_CHECK_BYTES(Written, Cache.Data[File], "extracted file");
            }
        } else {
            HOST_CHECK_EQ(Result, E_EREAD);
        }
    }
    ReportedEntry Entry;
    HOST_CHECK_EQ(ReadEntry(Archive, Entry), E_END_ARCHIVE);
    HOST_CHECK_EQ(Archive.Close(), E_SUCCESS);
}

// A file whose data still lies wholly inside what is left, or that the
// archive's own file holds again, extracts exactly; every other file gives
// E_EREAD.
void ChangedWhileOpen() {
    if (UnixPath("C:\\").empty()) {
        SkipScenario("not under Wine: nothing here can cut a file from outside Windows");
    }
    for (const bool Fragmented : {false, true}) {
        for (size_t Index = 0; Index < kTruncationCaseCount; ++Index) {
            RunCase(kTruncationCases[Index], Fragmented);
        }
    }
    std::printf("  %zu cases, back to back and fragmented\n", kTruncationCaseCount);
}

const Scenario kScenarios[] = {
    {"ChangedWhileOpen", ChangedWhileOpen},
};

} // namespace

int main(int Count, char** Arguments) {
    if (Count < 2) {
        std::fprintf(stderr, "usage: %s <plugin> [name filter]\n", Arguments[0]);
        return 2;
    }
    gcf::wcx::WcxLibrary Library;
    std::string Error;
    if (!Library.Load(Arguments[1], Error)) {
        std::fprintf(stderr, "cannot load the plugin: %s\n", Error.c_str());
        return 1;
    }
    UsePlugin(Library.Exports());
    return RunScenarios(kScenarios, std::size(kScenarios), Count > 2 ? Arguments[2] : nullptr);
}
