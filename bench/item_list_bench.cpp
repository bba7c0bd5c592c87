// The cost of building an archive's item list as OpenArchive does it: the
// list from the directory, then the pass that drops empty paths.
#include "bench/bench_caches.h"
#include "cache/gcf_file.h"
#include "plugin/archive_handle.h"
#include "plugin/host_conventions.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using gcf::GcfFile;
using gcf::ItemEntry;
using gcf::bench::BenchCache;
using gcf::bench::CacheOf;
using gcf::bench::CacheShape;

void BuildAndPrune(benchmark::State& State, CacheShape Shape) {
    const BenchCache& Cache = CacheOf(Shape, static_cast<uint32_t>(State.range(0)));
    GcfFile File;
    if (!File.OpenImage(Cache.Image.Bytes.data(), Cache.Image.Bytes.size())) {
        State.SkipWithError("cache did not open");
        return;
    }
    size_t Kept = 0;
    for ([[maybe_unused]] auto _ : State) {
        // A fresh list each time, released at the end as CloseArchive does.
        std::vector<ItemEntry> Items;
        gcf::BuildItemList(File, Items, gcf::kHostSeparator);
        gcf::PruneEmptyPaths(Items);
        Kept = Items.size();
        benchmark::DoNotOptimize(Items.data());
    }
    const auto Count = static_cast<double>(Cache.ItemCount);
    State.counters["items"] = Count;
    State.counters["kept"] = static_cast<double>(Kept);
    State.counters["items/s"] =
        benchmark::Counter(Count, benchmark::Counter::kIsIterationInvariantRate);
    State.counters["per_item"] = benchmark::Counter(
        Count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void ListSizes(benchmark::internal::Benchmark* Bench) {
    Bench->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond)->MinTime(0.2);
}

} // namespace

BENCHMARK_CAPTURE(BuildAndPrune, Tree, CacheShape::Tree)->Apply(ListSizes);
// Crafted worst cases: one chain as deep as the cache is large.
BENCHMARK_CAPTURE(BuildAndPrune, NestedFolders, CacheShape::NestedFolders)->Apply(ListSizes);
BENCHMARK_CAPTURE(BuildAndPrune, EmptyNameChain, CacheShape::EmptyNameChain)->Apply(ListSizes);
