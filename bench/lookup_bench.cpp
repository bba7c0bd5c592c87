// The cost of locating every item's data, as an open does: the locator's
// pass over every item, each item's chain and blocks followed from its first
// record. The open before it is not timed.
#include "bench/bench_caches.h"
#include "cache/gcf_file.h"
#include "cache/item_data.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>

namespace {

using gcf::GcfFile;
using gcf::bench::BenchCache;
using gcf::bench::CacheOf;
using gcf::bench::CacheShape;

// Bytes located in the pass: a figure from a pass that located less than
// the cache holds would mean nothing.
uint64_t LocateEveryItem(const GcfFile& File) {
    gcf::DataLocator Locator(File);
    uint64_t Located = 0;
    Locator.LocateEveryItem(
        File.ItemsInFile(), [](uint32_t) { return true; },
        [&](uint32_t, const gcf::ItemData& Data) { Located += Data.Length(); });
    return Located;
}

uint64_t BytesOfFiles(const BenchCache& Cache) {
    uint64_t Total = 0;
    for (uint32_t Item : Cache.FilesInOrder) {
        Total += Cache.Image.Word(Cache.Image.DirectoryEntry(Item) + 4);
    }
    return Total;
}

void LocateAll(benchmark::State& State) {
    const BenchCache& Cache = CacheOf(CacheShape::Tree, static_cast<uint32_t>(State.range(0)));
    const uint64_t Expected = BytesOfFiles(Cache);
    GcfFile File;
    if (!File.OpenImage(Cache.Image.Bytes.data(), Cache.Image.Bytes.size())) {
        State.SkipWithError("cache did not open");
        return;
    }
    for ([[maybe_unused]] auto _ : State) {
        const auto Start = std::chrono::steady_clock::now();
        const uint64_t Located = LocateEveryItem(File);
        const auto End = std::chrono::steady_clock::now();
        if (Located != Expected) {
            State.SkipWithError("the pass located other bytes than the cache's files hold");
            return;
        }
        State.SetIterationTime(std::chrono::duration<double>(End - Start).count());
    }
    State.counters["per_item"] = benchmark::Counter(static_cast<double>(Cache.ItemCount),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(LocateAll)->Arg(1000)->Arg(10000)->Arg(100000)->UseManualTime()->MinTime(0.2);
