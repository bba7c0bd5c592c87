// Cache images for the benchmarks, built once per shape and size and kept
// for the whole run, so no benchmark times the writer.
#pragma once

#include "writer/cache_writer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace gcf::bench {

enum class CacheShape : uint8_t {
    // Folders of 20 files, four levels deep, every file with a little data.
    Tree,
    // One chain of folders, each inside the one before.
    NestedFolders,
    // One chain of folders whose names are all empty.
    EmptyNameChain,
};

struct BenchCache {
    writer::CacheImage Image;
    uint32_t ItemCount = 0;
    // Items that have data, in ascending item index, as a host reads them.
    std::vector<uint32_t> FilesInOrder;
    // The same items in a fixed pseudo-random order.
    std::vector<uint32_t> FilesShuffled;
};

// The cache of the given shape with ItemCount items, the root included.
const BenchCache& CacheOf(CacheShape Shape, uint32_t ItemCount);

// The same cache written to a file in a scratch folder that is removed when
// the program ends; empty when it cannot be written.
const std::string& CacheFileOf(CacheShape Shape, uint32_t ItemCount);

// The scratch folder, with a trailing separator, for extracted data.
const std::string& ScratchFolder();

} // namespace gcf::bench
