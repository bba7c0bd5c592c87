/*
 * Builds synthetic cache images in memory and hands them out by shape and item count. CacheOf
 * fills its map on first request through MakeCache, which lets AddTree or AddChain add items until
 * the writer holds the requested count, then builds the image and lists the items that have data.
 * CacheFileOf takes that same image and writes it into the folder owned by the single Scratch
 * object. An empty string, from either CacheFileOf or ScratchFolder, is how failure reaches the
 * caller.
 */
#include "bench/bench_caches.h"

#include <algorithm>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <system_error>
#include <utility>

namespace gcf::bench {

namespace {

using writer::CacheWriter;
using writer::kRootItem;
using writer::WriterOptions;

// TreeBreadth and AddTree both use these two limits, so the computed capacity matches what the
// filling loop can place.
constexpr uint32_t kFilesPerFolder = 20;
constexpr uint32_t kTreeDepth = 4;

// Small blocks keep a 100,000-file image to a few tens of MiB.
WriterOptions BenchOptions() {
    WriterOptions Options;
    Options.BlockSize = 256;
    return Options;
}

// Prefix, Number padded to four digits, Suffix.
std::string Numbered(const char* Prefix, uint32_t Number, const char* Suffix) {
    std::string Digits = std::to_string(Number);
    if (Digits.size() < 4) {
        Digits.insert(0, 4 - Digits.size(), '0');
    }
    return Prefix + Digits + Suffix;
}

// The smallest breadth whose four levels of folders hold ItemCount items.
uint32_t TreeBreadth(uint32_t ItemCount) {
    for (uint32_t Breadth = 1;; ++Breadth) {
        uint64_t Capacity = 1;
        uint64_t Level = 1;
        for (uint32_t Depth = 1; Depth <= kTreeDepth; ++Depth) {
            Level *= Breadth;
            Capacity += Level * (kFilesPerFolder + 1);
        }
        if (Capacity >= ItemCount) {
            return Breadth;
        }
    }
}

// Folders are filled breadth first, so every level is complete before the
// next begins and the last folder alone may be cut short.
void AddTree(CacheWriter& Writer, uint32_t ItemCount) {
    const uint32_t Breadth = TreeBreadth(ItemCount);
    std::deque<std::pair<uint32_t, uint32_t>> Pending{{kRootItem, 0}};
    uint32_t FileNumber = 0;
    // The count is tested again in both inner loops, so the tree stops at exactly ItemCount even
    // in the middle of a folder.
    while (Writer.ItemCount() < ItemCount && !Pending.empty()) {
        const auto [Folder, Depth] = Pending.front();
        Pending.pop_front();
        // The root gets folders but no files, which is why TreeBreadth counts it as a single item.
        if (Folder != kRootItem) {
            for (uint32_t F = 0; F < kFilesPerFolder && Writer.ItemCount() < ItemCount; ++F) {
                // Sizes vary so that the lengths read back are not all alike.
                std::vector<uint8_t> Data(100 + FileNumber % 150, static_cast<uint8_t>(F));
                Writer.AddFile(Folder, Numbered("file", F, ".dat"), Data);
                ++FileNumber;
            }
        }
        if (Depth < kTreeDepth) {
            for (uint32_t S = 0; S < Breadth && Writer.ItemCount() < ItemCount; ++S) {
                Pending.emplace_back(Writer.AddFolder(Folder, Numbered("folder", S, "")),
                                     Depth + 1);
            }
        }
    }
}

// Each new folder becomes the parent of the next, so the depth grows with ItemCount and no folder
// has a sibling.
void AddChain(CacheWriter& Writer, uint32_t ItemCount, const std::string& Name) {
    uint32_t Parent = kRootItem;
    while (Writer.ItemCount() < ItemCount) {
        Parent = Writer.AddFolder(Parent, Name);
    }
}

std::unique_ptr<BenchCache> MakeCache(CacheShape Shape, uint32_t ItemCount) {
    CacheWriter Writer(BenchOptions());
    switch (Shape) {
    case CacheShape::Tree:
        AddTree(Writer, ItemCount);
        break;
    case CacheShape::NestedFolders:
        AddChain(Writer, ItemCount, "d");
        break;
    case CacheShape::EmptyNameChain:
        AddChain(Writer, ItemCount, "");
        break;
    }
    auto Cache = std::make_unique<BenchCache>();
    Cache->Image = Writer.Build();
    Cache->ItemCount = static_cast<uint32_t>(Writer.ItemCount());
    const std::vector<uint32_t>& Records = Cache->Image.BlockEntryOfItem;
    for (uint32_t Item = 0; Item < Records.size(); ++Item) {
        // An entry of 0xFFFFFFFF marks an item without data, such as a folder, so both chain
        // shapes leave the two file lists empty.
        if (Records[Item] != 0xFFFFFFFFu) {
            Cache->FilesInOrder.push_back(Item);
        }
    }
    Cache->FilesShuffled = Cache->FilesInOrder;
    // A fixed seed, so that every run looks items up in the same order.
    std::mt19937 Random(12345); // NOLINT(cert-msc32-c,cert-msc51-cpp)
    std::shuffle(Cache->FilesShuffled.begin(), Cache->FilesShuffled.end(), Random);
    return Cache;
}

using CacheKey = std::pair<CacheShape, uint32_t>;

// Removes the scratch folder when the program ends.
struct Scratch {
    std::filesystem::path Folder;
    std::string FolderText;
    Scratch() {
        std::error_code Error;
        const std::filesystem::path Base = std::filesystem::temp_directory_path(Error);
        std::random_device Seed;
        for (int Attempt = 0; Attempt < 100 && FolderText.empty(); ++Attempt) {
            const std::filesystem::path Candidate = Base / ("gcf-bench-" + std::to_string(Seed()));
            // create_directory returns false for a folder that already exists, so only a folder
            // made here is adopted and later removed with all its contents.
            if (std::filesystem::create_directory(Candidate, Error)) {
                Folder = Candidate;
                FolderText = (Candidate / "").string();
            }
        }
    }
    ~Scratch() {
        if (!Folder.empty()) {
            std::error_code Error;
            std::filesystem::remove_all(Folder, Error);
        }
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
};

Scratch& TheScratch() {
    static Scratch Instance;
    return Instance;
}

} // namespace

const BenchCache& CacheOf(CacheShape Shape, uint32_t ItemCount) {
    static std::map<CacheKey, std::unique_ptr<BenchCache>> Caches;
    // References to std::map entries survive later insertions, and the cache itself sits behind a
    // unique_ptr, so a returned reference stays good while other shapes and sizes are added.
    std::unique_ptr<BenchCache>& Slot = Caches[{Shape, ItemCount}];
    if (!Slot) {
        Slot = MakeCache(Shape, ItemCount);
    }
    return *Slot;
}

const std::string& CacheFileOf(CacheShape Shape, uint32_t ItemCount) {
    static std::map<CacheKey, std::string> Files;
    std::string& Path = Files[{Shape, ItemCount}];
    // The path is stored only after a successful write, so a failed one leaves it empty and the
    // next call tries again. Tree with 1000 items becomes cache-0-1000.gcf.
    if (Path.empty() && !ScratchFolder().empty()) {
        const std::string Candidate = ScratchFolder() + "cache-" +
                                      std::to_string(static_cast<int>(Shape)) + "-" +
                                      std::to_string(ItemCount) + ".gcf";
        if (CacheOf(Shape, ItemCount).Image.WriteTo(Candidate)) {
            Path = Candidate;
        }
    }
    return Path;
}

const std::string& ScratchFolder() {
    return TheScratch().FolderText;
}

} // namespace gcf::bench
