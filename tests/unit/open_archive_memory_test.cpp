// Memory inside OpenArchive. The global allocation functions are replaced by
// ones that can be told to refuse every request after the first K, and that
// count the blocks and bytes alive, so that each failing open can be shown
// to return null with result 15 and to give back everything it took, and
// an open's memory can be held against the cache's size.
#include "plugin/host_interface.h"
#include "tests/unit/unit_support.h"
#include "writer/cache_writer.h"
#include "writer/hostile_caches.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>

namespace {

struct AllocationBudget {
    bool Limited = false;
    size_t Remaining = 0; // requests still granted while Limited
    long Live = 0;        // blocks handed out and not yet given back
    size_t LiveBytes = 0; // their bytes
    size_t PeakBytes = 0; // the most LiveBytes has been since last reset
};

AllocationBudget Budget;

// Each block carries its size in front, so that its release can count it.
constexpr size_t kHeader = alignof(std::max_align_t);

void* Allocate(size_t Size) noexcept {
    if (Budget.Limited) {
        if (Budget.Remaining == 0) {
            return nullptr;
        }
        --Budget.Remaining;
    }
    auto* Block = static_cast<unsigned char*>(std::malloc(kHeader + Size));
    if (Block == nullptr) {
        return nullptr;
    }
    std::memcpy(Block, &Size, sizeof Size);
    ++Budget.Live;
    Budget.LiveBytes += Size;
    Budget.PeakBytes = std::max(Budget.PeakBytes, Budget.LiveBytes);
    return Block + kHeader;
}

void Release(void* Place) noexcept {
    if (Place != nullptr) {
        unsigned char* Block = static_cast<unsigned char*>(Place) - kHeader;
        size_t Size = 0;
        std::memcpy(&Size, Block, sizeof Size);
        --Budget.Live;
        Budget.LiveBytes -= Size;
        std::free(Block);
    }
}

} // namespace

void* operator new(size_t Size) {
    if (void* Block = Allocate(Size)) {
        return Block;
    }
    throw std::bad_alloc();
}
void* operator new[](size_t Size) {
    if (void* Block = Allocate(Size)) {
        return Block;
    }
    throw std::bad_alloc();
}
void* operator new(size_t Size, const std::nothrow_t&) noexcept {
    return Allocate(Size);
}
void* operator new[](size_t Size, const std::nothrow_t&) noexcept {
    return Allocate(Size);
}
void operator delete(void* Block) noexcept {
    Release(Block);
}
void operator delete[](void* Block) noexcept {
    Release(Block);
}
void operator delete(void* Block, size_t) noexcept {
    Release(Block);
}
void operator delete[](void* Block, size_t) noexcept {
    Release(Block);
}
void operator delete(void* Block, const std::nothrow_t&) noexcept {
    Release(Block);
}
void operator delete[](void* Block, const std::nothrow_t&) noexcept {
    Release(Block);
}

namespace gcf::testing {
namespace {

// Calls OpenArchive with at most Grant allocations allowed; returns how
// many it used.
size_t OpenWithin(size_t Grant, tOpenArchiveData& Data, HANDLE& Archive) {
    Budget.Remaining = Grant;
    Budget.Limited = true;
    Archive = OpenArchive(&Data);
    Budget.Limited = false;
    return Grant - Budget.Remaining;
}

TEST(OpenArchiveMemory, EveryRefusedAllocationGivesNullAndLeaksNothing) {
    ScratchFolder Scratch;
    CacheWriter Writer;
    const uint32_t F = Writer.AddFolder(kRootItem, "Folder with a name too long to be short");
    Writer.AddFile(F, "X", std::string("x"));
    const uint32_t G = Writer.AddFolder(F, "");
    Writer.AddFile(G, std::string(40, 'y'), std::string(3000, 'y'));
    Writer.AddFolder(kRootItem, "");
    // The long name keeps the path's copy off the string's inline buffer.
    std::string Path = Scratch.Join(std::string(40, 'c') + ".gcf");
    ASSERT_TRUE(Writer.Build().WriteTo(Path));

    tOpenArchiveData Data{};
    Data.ArcName = Path.data();
    HANDLE Archive = nullptr;
    const long LiveBefore = Budget.Live;
    const size_t Needed = OpenWithin(std::numeric_limits<size_t>::max(), Data, Archive);
    ASSERT_NE(Archive, nullptr);
    ASSERT_EQ(Data.OpenResult, 0);
    CloseArchive(Archive);
    ASSERT_EQ(Budget.Live, LiveBefore);
    ASSERT_GT(Needed, 2u); // the handle, the name, the list and its paths

    char Comment = 0;
    for (size_t Grant = 0; Grant < Needed; ++Grant) {
        SCOPED_TRACE(Grant);
        tOpenArchiveData Failing{};
        Failing.ArcName = Path.data();
        Failing.OpenResult = -1;
        Failing.CmtBuf = &Comment;
        Failing.CmtBufSize = 11;
        Failing.CmtSize = 22;
        Failing.CmtState = 33;
        const long Live = Budget.Live;
        OpenWithin(Grant, Failing, Archive);
        EXPECT_EQ(Archive, nullptr);
        EXPECT_EQ(Failing.OpenResult, E_EOPEN);
        EXPECT_EQ(Failing.CmtBuf, &Comment);
        EXPECT_EQ(Failing.CmtBufSize, 11);
        EXPECT_EQ(Failing.CmtSize, 22);
        EXPECT_EQ(Failing.CmtState, 33);
        EXPECT_EQ(Budget.Live, Live);
        if (Archive != nullptr) {
            CloseArchive(Archive);
        }
    }

    // Exactly the measured number of allocations is enough.
    tOpenArchiveData Enough{};
    Enough.ArcName = Path.data();
    const long LiveAtLast = Budget.Live;
    EXPECT_EQ(OpenWithin(Needed, Enough, Archive), Needed);
    ASSERT_NE(Archive, nullptr);
    EXPECT_EQ(Enough.OpenResult, 0);
    CloseArchive(Archive);
    EXPECT_EQ(Budget.Live, LiveAtLast);
}

// Directory records that all name one long name, as a crafted cache can
// have them: the list keeps the name once, so what the open holds stays
// within twice the cache's size instead of growing with the records.
// Opens the cache at Path, counting the most bytes alive beyond those alive
// before into Peak.
HANDLE OpenCounted(std::string& Path, size_t& Peak) {
    tOpenArchiveData Data{};
    Data.ArcName = Path.data();
    const size_t Before = Budget.LiveBytes;
    Budget.PeakBytes = Before;
    HANDLE Archive = OpenArchive(&Data);
    Peak = Budget.PeakBytes - Before;
    return Archive;
}

TEST(OpenArchiveMemory, ANameThatManyRecordsShareIsKeptOnce) {
    constexpr uint32_t kRecords = 300000;
    ScratchFolder Scratch;
    CacheWriter Writer;
    const uint32_t Named = Writer.AddFolder(kRootItem, std::string(250, 'n'));
    for (uint32_t Record = 1; Record < kRecords; ++Record) {
        Writer.AddFolder(kRootItem, "s");
    }
    CacheImage Image = Writer.Build();
    const uint32_t LongName = Image.Word(Image.DirectoryEntry(Named));
    for (uint32_t Item = Named + 1; Item <= kRecords; ++Item) {
        Image.SetWord(Image.DirectoryEntry(Item), LongName);
    }
    std::string Path = Scratch.Join("shared.gcf");
    ASSERT_TRUE(Image.WriteTo(Path));

    size_t Peak = 0;
    HANDLE Archive = OpenCounted(Path, Peak);
    ASSERT_NE(Archive, nullptr);
    size_t Listed = 0;
    tHeaderData Header{};
    while (ReadHeader(Archive, &Header) == 0) {
        EXPECT_EQ(std::string(Header.FileName), std::string(250, 'n'));
        ++Listed;
        Header = tHeaderData{};
    }
    CloseArchive(Archive);
    EXPECT_EQ(Listed, kRecords); // every record is listed, each with the name
    EXPECT_LE(Peak, 2 * Image.Bytes.size());
}

// 50,000 files all claiming one scattered chain of 50,000 blocks, in a cache
// under 5 MB: kept apart, their runs would take 40 GB. The open holds what
// the chain was found to be once, within twice the cache's size at its
// peak, and a file tested after the open follows the chain by itself.
TEST(OpenArchiveMemory, FilesSharingOneChainTakeNoMoreThanTheCache) {
    constexpr uint32_t kFiles = 50000;
    constexpr uint32_t kBlock = 16;
    ScratchFolder Scratch;
    const CacheImage Image = FilesOnOneChain(kFiles, kBlock);
    ASSERT_LT(Image.Bytes.size(), 5u << 20);
    std::string Path = Scratch.Join("chain.gcf");
    ASSERT_TRUE(Image.WriteTo(Path));

    size_t Peak = 0;
    const size_t Before = Budget.LiveBytes;
    HANDLE Archive = OpenCounted(Path, Peak);
    ASSERT_NE(Archive, nullptr);
    const size_t Held = Budget.LiveBytes - Before;
    tHeaderData Header{};
    int Tested = 0;
    for (int Listed = 0; ReadHeader(Archive, &Header) == 0; ++Listed) {
        // The first file walked the chain; the last was judged by its reach.
        const bool Checked = Listed == 0 || Listed + 1 == static_cast<int>(kFiles);
        EXPECT_EQ(ProcessFile(Archive, Checked ? PK_TEST : PK_SKIP, nullptr, nullptr), 0);
        Tested += Checked ? 1 : 0;
    }
    CloseArchive(Archive);
    EXPECT_EQ(Tested, 2);
    EXPECT_LE(Peak, 2 * Image.Bytes.size());
    EXPECT_LE(Held, Image.Bytes.size());
}

// What a refused open found is kept as plain values: the reader's open takes
// not one allocation to refuse a cache, whatever part of it is damaged.
TEST(OpenArchiveMemory, ARefusedOpenAllocatesNothing) {
    ScratchFolder Scratch;
    const std::string Path = Scratch.Join(std::string(40, 'r') + ".gcf");
    GcfFile File;
    for (const HostileCache& Sample : HostileCaches()) {
        if (Sample.Outcome != OpenOutcome::Fails) {
            continue;
        }
        SCOPED_TRACE(Sample.Name);
        CacheImage Image;
        Image.Bytes = Sample.Bytes;
        ASSERT_TRUE(Image.WriteTo(Path));
        Budget.Remaining = 0;
        Budget.Limited = true;
        const bool Opened = File.Open(Path.c_str());
        Budget.Limited = false;
        EXPECT_FALSE(Opened);
        EXPECT_NE(File.LastFault().What, CachePart::None);
    }
}

} // namespace
} // namespace gcf::testing
