// The view of a file's leading bytes: every byte where the file has it,
// whatever the length against pages and large pages, and nothing of the
// address space kept once the view is released.
#include "platform/mapped_file.h"
#include "tests/support/scratch_folder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace gcf::testing {
namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;

std::vector<uint8_t> Pattern(uint64_t Length) {
    std::vector<uint8_t> Bytes(Length);
    uint32_t State = 0x9E3779B9u ^ static_cast<uint32_t>(Length);
    for (uint8_t& Byte : Bytes) {
        State = State * 1664525u + 1013904223u;
        Byte = static_cast<uint8_t>(State >> 24);
    }
    return Bytes;
}

bool WriteFile(const std::string& Path, const std::vector<uint8_t>& Bytes) {
    std::ofstream Out(Path, std::ios::binary);
    Out.write(reinterpret_cast<const char*>(Bytes.data()),
              static_cast<std::streamsize>(Bytes.size()));
    return static_cast<bool>(Out);
}

// The sanitizers' allocators map and keep regions of their own beside any
// block, so the address space is checked only without them.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define GCF_ALLOCATOR_MAPS_REGIONS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define GCF_ALLOCATOR_MAPS_REGIONS 1
#endif
#if defined(__linux__) && !defined(GCF_ALLOCATOR_MAPS_REGIONS)
#define GCF_CHECK_ADDRESS_SPACE 1
#endif

#ifdef GCF_CHECK_ADDRESS_SPACE
// The lines of the process's memory map.
std::set<std::string> Regions() {
    std::set<std::string> Found;
    std::ifstream Maps("/proc/self/maps");
    std::string Line;
    while (std::getline(Maps, Line)) {
        Found.insert(Line);
    }
    return Found;
}

// The regions of After that Before lacks and that overlap [Low, High); the
// heap, which grows and shrinks with every allocation, is not counted.
std::vector<std::string> NewRegionsOverlapping(const std::set<std::string>& Before,
                                               const std::set<std::string>& After, uintptr_t Low,
                                               uintptr_t High) {
    std::vector<std::string> Found;
    for (const std::string& Line : After) {
        std::istringstream Fields(Line);
        uintptr_t Start = 0;
        uintptr_t End = 0;
        char Dash = 0;
        Fields >> std::hex >> Start >> Dash >> End;
        if (Before.count(Line) == 0 && Start < High && End > Low &&
            Line.find("[heap]") == std::string::npos) {
            Found.push_back(Line);
        }
    }
    return Found;
}
#endif

TEST(MappedView, ShowsEveryByteOfFilesOfAnyLengthAndKeepsNoAddressSpace) {
    ScratchFolder Folder("mapped-view");
    const uint64_t Lengths[] = {
        1, 4095, 4096, 4097, 2 * kMiB - 1, 2 * kMiB, 2 * kMiB + 4096, 5 * kMiB + 7};
    for (const uint64_t Length : Lengths) {
        SCOPED_TRACE("file of " + std::to_string(Length) + " bytes");
        const std::string Path = Folder.Join("file-" + std::to_string(Length));
        const std::vector<uint8_t> Bytes = Pattern(Length);
        ASSERT_TRUE(WriteFile(Path, Bytes));

#ifdef GCF_CHECK_ADDRESS_SPACE
        const std::set<std::string> Before = Regions();
#endif
        platform::FileSource Source;
        ASSERT_TRUE(platform::OpenSource(Path.c_str(), Source));
        ASSERT_EQ(Source.Size, Length);
        platform::MappedView View;
        EXPECT_FALSE(platform::MapLeadingBytes(Source, Length + 1, View));
        ASSERT_TRUE(platform::MapLeadingBytes(Source, Length, View));
        ASSERT_EQ(View.Size, Length);
        ASSERT_NE(View.Data, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(View.Data, View.Data + Length), Bytes);

        const auto Low = reinterpret_cast<uintptr_t>(View.Data);
        platform::UnmapView(View);
        platform::CloseSource(Source);
        EXPECT_EQ(View.Data, nullptr);
#ifdef GCF_CHECK_ADDRESS_SPACE
        // The view and whatever was reserved around it to place it: nothing
        // of either may stay behind.
        const std::vector<std::string> Left =
            NewRegionsOverlapping(Before, Regions(), Low - 4 * kMiB, Low + Length + 4 * kMiB);
        EXPECT_TRUE(Left.empty()) << "left mapped: " << (Left.empty() ? "" : Left.front());
#else
        (void)Low;
#endif
        std::remove(Path.c_str());
    }
}

} // namespace
} // namespace gcf::testing
