// A whole host session through the exports on a cache file on disk: open,
// read every header, extract every file, close.
#include "bench/bench_caches.h"
#include "plugin/host_conventions.h"
#include "plugin/host_interface.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

using gcf::bench::BenchCache;
using gcf::bench::CacheFileOf;
using gcf::bench::CacheOf;
using gcf::bench::CacheShape;
using gcf::bench::ScratchFolder;

bool IsFolder(const tHeaderData& Header) {
    return (Header.FileAttr & gcf::kDirectoryAttributes) == gcf::kDirectoryAttributes;
}

// Removes the files of the previous pass, so every pass creates new files
// as a host does; overwriting one file would time the file system's flush on
// truncation instead.
bool EmptyFolder(const std::filesystem::path& Folder) {
    std::error_code Error;
    std::filesystem::remove_all(Folder, Error);
    return !Error && std::filesystem::create_directory(Folder, Error);
}

#ifdef _WIN32
constexpr const char* kNullDevice = "NUL";
#else
constexpr const char* kNullDevice = "/dev/null";
#endif

enum class ExtractTo : int64_t { NewFiles = 0, NullDevice = 1 };

// With NewFiles every file goes to a name of its own in one scratch folder,
// so the figure holds one create and one write per file but no folder
// creation; with NullDevice every file goes to the null device, which leaves
// the plugin's own work and the stream calls.
void OpenListExtractAll(benchmark::State& State) {
    const auto ItemCount = static_cast<uint32_t>(State.range(0));
    const bool ToNewFiles = State.range(1) == static_cast<int64_t>(ExtractTo::NewFiles);
    const BenchCache& Cache = CacheOf(CacheShape::Tree, ItemCount);
    std::string ArchivePath = CacheFileOf(CacheShape::Tree, ItemCount);
    const std::filesystem::path Folder = std::filesystem::path(ScratchFolder()) / "extracted";
    std::string DestPath = ToNewFiles ? (Folder / "").string() : std::string();
    if (ArchivePath.empty() || ScratchFolder().empty()) {
        State.SkipWithError("cache file could not be written");
        return;
    }
    size_t Extracted = 0;
    for ([[maybe_unused]] auto _ : State) {
        if (ToNewFiles) {
            State.PauseTiming();
            const bool Emptied = EmptyFolder(Folder);
            State.ResumeTiming();
            if (!Emptied) {
                State.SkipWithError("scratch folder could not be emptied");
                return;
            }
        }
        tOpenArchiveData OpenData{};
        OpenData.ArcName = ArchivePath.data();
        OpenData.OpenMode = PK_OM_EXTRACT;
        HANDLE Archive = OpenArchive(&OpenData);
        if (Archive == nullptr) {
            State.SkipWithError("OpenArchive failed");
            return;
        }
        Extracted = 0;
        bool Failed = false;
        tHeaderData Header{};
        while (ReadHeader(Archive, &Header) == E_SUCCESS) {
            if (IsFolder(Header)) {
                ProcessFile(Archive, PK_SKIP, nullptr, nullptr);
            } else {
                std::string DestName =
                    ToNewFiles ? std::to_string(Extracted) + ".bin" : std::string(kNullDevice);
                if (ProcessFile(Archive, PK_EXTRACT, DestPath.data(), DestName.data()) !=
                    E_SUCCESS) {
                    Failed = true;
                }
                ++Extracted;
            }
            std::memset(&Header, 0, sizeof Header);
        }
        CloseArchive(Archive);
        if (Failed || Extracted != Cache.FilesInOrder.size()) {
            State.SkipWithError("not every file was extracted");
            return;
        }
    }
    const auto Count = static_cast<double>(Cache.ItemCount);
    State.counters["files"] = static_cast<double>(Extracted);
    State.counters["items/s"] =
        benchmark::Counter(Count, benchmark::Counter::kIsIterationInvariantRate);
    State.counters["per_item"] = benchmark::Counter(
        Count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

} // namespace

// Bound by file creation: one pass of 100,000 new files already takes seconds.
BENCHMARK(OpenListExtractAll)
    ->ArgNames({"items", "null_device"})
    ->ArgsProduct({{1000, 10000, 100000},
                   {static_cast<int64_t>(ExtractTo::NewFiles),
                    static_cast<int64_t>(ExtractTo::NullDevice)}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.2);
