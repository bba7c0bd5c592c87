// The cost of an archive's item list: building it as OpenArchive does (names
// copied, path lengths and refusals worked out, empty paths dropped, data
// runs located), and forming every path as ReadHeader does.
#include "bench/bench_caches.h"
#include "cache/gcf_file.h"
#include "plugin/host_conventions.h"
#include "plugin/host_item_list.h"
#include "wcx/wcx_interface.h"

#include <benchmark/benchmark.h>

#include <cstddef>

namespace {

using gcf::GcfFile;
using gcf::HostItemList;
using gcf::bench::BenchCache;
using gcf::bench::CacheOf;
using gcf::bench::CacheShape;

void Counters(benchmark::State& State, const BenchCache& Cache, size_t Kept) {
    const auto Count = static_cast<double>(Cache.ItemCount);
    State.counters["items"] = Count;
    State.counters["kept"] = static_cast<double>(Kept);
    State.counters["items/s"] =
        benchmark::Counter(Count, benchmark::Counter::kIsIterationInvariantRate);
    State.counters["per_item"] = benchmark::Counter(
        Count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BuildList(benchmark::State& State, CacheShape Shape) {
    const BenchCache& Cache = CacheOf(Shape, static_cast<uint32_t>(State.range(0)));
    GcfFile File;
    if (!File.OpenImage(Cache.Image.Bytes.data(), Cache.Image.Bytes.size())) {
        State.SkipWithError("cache did not open");
        return;
    }
    size_t Kept = 0;
    for ([[maybe_unused]] auto _ : State) {
        // A fresh list each time, released at the end as CloseArchive does.
        HostItemList Items;
        Items.Build(File, gcf::kHostSeparator, kMaxPathLength);
        Kept = Items.Count();
        benchmark::DoNotOptimize(Kept);
    }
    Counters(State, Cache, Kept);
}

void FormEveryPath(benchmark::State& State, CacheShape Shape) {
    const BenchCache& Cache = CacheOf(Shape, static_cast<uint32_t>(State.range(0)));
    GcfFile File;
    if (!File.OpenImage(Cache.Image.Bytes.data(), Cache.Image.Bytes.size())) {
        State.SkipWithError("cache did not open");
        return;
    }
    HostItemList Items;
    Items.Build(File, gcf::kHostSeparator, kMaxPathLength);
    char FileName[kMaxPathLength + 1];
    for ([[maybe_unused]] auto _ : State) {
        // A fresh start each pass, as each archive's first ReadHeader has.
        HostItemList::FormedPath Last;
        for (size_t Slot = 0; Slot < Items.Count(); ++Slot) {
            Items.FormPath(Slot, FileName, Last);
            benchmark::DoNotOptimize(FileName);
        }
    }
    Counters(State, Cache, Items.Count());
}

void ListSizes(benchmark::internal::Benchmark* Bench) {
    Bench->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond)->MinTime(0.2);
}

} // namespace

BENCHMARK_CAPTURE(BuildList, Tree, CacheShape::Tree)->Apply(ListSizes);
// Crafted worst cases: one chain as deep as the cache is large.
BENCHMARK_CAPTURE(BuildList, NestedFolders, CacheShape::NestedFolders)->Apply(ListSizes);
BENCHMARK_CAPTURE(BuildList, EmptyNameChain, CacheShape::EmptyNameChain)->Apply(ListSizes);
BENCHMARK_CAPTURE(FormEveryPath, Tree, CacheShape::Tree)->Apply(ListSizes);
BENCHMARK_CAPTURE(FormEveryPath, NestedFolders, CacheShape::NestedFolders)->Apply(ListSizes);
