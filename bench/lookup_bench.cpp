// The cost of finding an item's data: the indexed lookup once its index is
// built, the one-off cost of the first lookup that builds it, and the plain
// scan from record 0 for contrast.
#include "bench/bench_caches.h"
#include "cache/gcf_file.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <vector>

namespace {

using gcf::GcfFile;
using gcf::bench::BenchCache;
using gcf::bench::CacheOf;
using gcf::bench::CacheShape;

bool OpenCache(GcfFile& File, const BenchCache& Cache) {
    return File.OpenImage(Cache.Image.Bytes.data(), Cache.Image.Bytes.size());
}

uint32_t SizeArgument(const benchmark::State& State) {
    return static_cast<uint32_t>(State.range(0));
}

// A figure from a lookup that answers wrongly would mean nothing.
bool AnswersMatchWriter(const GcfFile& File, const BenchCache& Cache) {
    for (uint32_t Item : Cache.FilesInOrder) {
        if (File.FindBlockEntry(Item) != Cache.Image.BlockEntryOfItem[Item]) {
            return false;
        }
    }
    return true;
}

void ReportPerLookup(benchmark::State& State) {
    State.SetItemsProcessed(static_cast<int64_t>(State.iterations()));
}

// Steady state: index built and every chain end already known, items taken
// in the order given, one lookup per iteration.
void TimeIndexedLookups(benchmark::State& State, const std::vector<uint32_t>& Order,
                        bool LocateData) {
    const BenchCache& Cache = CacheOf(CacheShape::Tree, SizeArgument(State));
    GcfFile File;
    if (!OpenCache(File, Cache) || Order.empty() || !AnswersMatchWriter(File, Cache)) {
        State.SkipWithError("cache did not open or lookups disagree with the writer");
        return;
    }
    size_t Next = 0;
    for ([[maybe_unused]] auto _ : State) {
        const uint32_t Item = Order[Next];
        if (LocateData) {
            const uint8_t* Address = nullptr;
            uint32_t Length = 0;
            benchmark::DoNotOptimize(File.LocateItemData(Item, Address, Length));
            benchmark::DoNotOptimize(Address);
        } else {
            benchmark::DoNotOptimize(File.FindBlockEntry(Item));
        }
        if (++Next == Order.size()) {
            Next = 0;
        }
    }
    ReportPerLookup(State);
}

void IndexedFindInHostOrder(benchmark::State& State) {
    TimeIndexedLookups(State, CacheOf(CacheShape::Tree, SizeArgument(State)).FilesInOrder, false);
}

void IndexedFindShuffled(benchmark::State& State) {
    TimeIndexedLookups(State, CacheOf(CacheShape::Tree, SizeArgument(State)).FilesShuffled, false);
}

void IndexedLocateInHostOrder(benchmark::State& State) {
    TimeIndexedLookups(State, CacheOf(CacheShape::Tree, SizeArgument(State)).FilesInOrder, true);
}

// The first lookup after an open builds the index; only that call is timed,
// the open before it is not.
void FirstLookupBuildsIndex(benchmark::State& State) {
    const BenchCache& Cache = CacheOf(CacheShape::Tree, SizeArgument(State));
    if (Cache.FilesInOrder.empty()) {
        State.SkipWithError("cache has no files");
        return;
    }
    const uint32_t Item = Cache.FilesInOrder.back();
    const uint32_t Expected = Cache.Image.BlockEntryOfItem[Item];
    GcfFile File;
    for ([[maybe_unused]] auto _ : State) {
        if (!OpenCache(File, Cache)) {
            State.SkipWithError("cache did not open");
            return;
        }
        const auto Start = std::chrono::steady_clock::now();
        const uint32_t Record = File.FindBlockEntry(Item);
        const auto End = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(Record);
        if (Record != Expected) {
            State.SkipWithError("first lookup disagrees with the writer");
            return;
        }
        State.SetIterationTime(std::chrono::duration<double>(End - Start).count());
    }
    State.counters["files"] = static_cast<double>(Cache.FilesInOrder.size());
    State.counters["per_item"] = benchmark::Counter(static_cast<double>(Cache.ItemCount),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

// The plain scan over the items in a fixed pseudo-random order, so that any
// run of iterations reads on average half the records per call.
void ScanShuffled(benchmark::State& State) {
    const BenchCache& Cache = CacheOf(CacheShape::Tree, SizeArgument(State));
    GcfFile File;
    if (!OpenCache(File, Cache) || Cache.FilesInOrder.empty()) {
        State.SkipWithError("cache did not open");
        return;
    }
    const std::vector<uint32_t>& Order = Cache.FilesShuffled;
    size_t Next = 0;
    for ([[maybe_unused]] auto _ : State) {
        benchmark::DoNotOptimize(File.ScanForBlockEntry(Order[Next]));
        if (++Next == Order.size()) {
            Next = 0;
        }
    }
    ReportPerLookup(State);
}

// The plain scan for a folder, which has no record: every record is read.
void ScanForItemWithoutRecord(benchmark::State& State) {
    const BenchCache& Cache = CacheOf(CacheShape::Tree, SizeArgument(State));
    GcfFile File;
    if (!OpenCache(File, Cache)) {
        State.SkipWithError("cache did not open");
        return;
    }
    const uint32_t Folder = 1; // the first folder below the root
    if (File.ScanForBlockEntry(Folder) != gcf::kNoRecord) {
        State.SkipWithError("item 1 is expected to be a folder");
        return;
    }
    for ([[maybe_unused]] auto _ : State) {
        benchmark::DoNotOptimize(File.ScanForBlockEntry(Folder));
    }
    ReportPerLookup(State);
}

void LookupSizes(benchmark::internal::Benchmark* Bench) {
    Bench->Arg(1000)->Arg(10000)->Arg(100000);
}

} // namespace

BENCHMARK(IndexedFindInHostOrder)->Apply(LookupSizes)->MinTime(0.2);
BENCHMARK(IndexedFindShuffled)->Apply(LookupSizes)->MinTime(0.2);
BENCHMARK(IndexedLocateInHostOrder)->Apply(LookupSizes)->MinTime(0.2);
BENCHMARK(FirstLookupBuildsIndex)->Apply(LookupSizes)->UseManualTime()->MinTime(0.2);
// The scan grows with the record count; a short minimum keeps 100,000 quick.
BENCHMARK(ScanShuffled)->Apply(LookupSizes)->MinTime(0.1);
BENCHMARK(ScanForItemWithoutRecord)->Apply(LookupSizes)->MinTime(0.1);
