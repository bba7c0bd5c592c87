// Another program cuts a cache short while an archive holds it open, as a
// client updating its cache in place would. Whatever is left of the file,
// the host must live on, and no extraction may report success unless it
// wrote the cache's own bytes. Each case runs in a child process, so that a
// signal fails the case rather than the whole run.
#include "plugin/host_interface.h"
#include "tests/robustness/host_session.h"
#include "writer/cache_writer.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace gcf::testing;
using namespace gcf::writer;

namespace {

constexpr size_t kFiles = 3;
constexpr int kCannotReport = 100;

enum class Cut : uint8_t { ToNothing, ToDirectoryEnd, IntoSecondItemData };
enum class When : uint8_t { AfterOpen, AfterFirstHeader };

struct TruncationCase {
    const char* What;
    size_t ItemSize;
    Cut Where;
    When Moment;
};

// What the child saw of one file: ReadHeader's result, then ProcessFile's,
// and whether the destination held the item's bytes exactly.
struct SeenFile {
    int HeaderResult = -1;
    int ExtractResult = -1;
    int ExactBytes = 0;
};

struct CutCache {
    std::vector<std::vector<uint8_t>> Data; // by file, in list order
    std::vector<uint64_t> DataEnd;          // where each file's run ends
    uint64_t CutAt = 0;
};

std::vector<uint8_t> Patterned(size_t Length, uint8_t Seed) {
    std::vector<uint8_t> Data(Length);
    for (size_t I = 0; I < Length; ++I) {
        Data[I] = static_cast<uint8_t>(I * 31 + Seed + (I >> 9));
    }
    return Data;
}

// The end of the furthest byte of the item's data: its pieces' blocks, as
// the WordTable chains them.
uint64_t FurthestDataEnd(const CacheImage& Image, uint32_t Item) {
    const uint32_t BlockSize = Image.Word(Image.DataBlockHeader + 8);
    uint64_t End = 0;
    for (const uint32_t Record : Image.RecordsOfItem[Item]) {
        uint32_t Block = Image.Word(Image.BlockEntry(Record) + 12);
        for (uint32_t Left = Image.Word(Image.BlockEntry(Record) + 8);;) {
            const uint32_t Take = std::min(Left, BlockSize);
            End = std::max(End, Image.DataArea + uint64_t{Block} * BlockSize + Take);
            Left -= Take;
            if (Left == 0) {
                break;
            }
            Block = Image.Word(Image.WordTableHeader + 16 + 4 * uint64_t{Block});
        }
    }
    return End;
}

// Back to back, or with each file's blocks scattered and some files in
// several pieces, as a cache updated in place keeps them.
CutCache WriteCache(const TruncationCase& Case, bool Fragmented, const std::string& Path) {
    WriterOptions Options;
    if (Fragmented) {
        Options.Fragment = 7;
    }
    CacheWriter Writer(Options);
    CutCache Cache;
    std::vector<uint32_t> Items;
    for (size_t File = 0; File < kFiles; ++File) {
        Cache.Data.push_back(Patterned(Case.ItemSize, static_cast<uint8_t>(File + 1)));
        Items.push_back(
            Writer.AddFile(kRootItem, "file" + std::to_string(File), Cache.Data.back()));
    }
    const CacheImage Image = Writer.Build();
    for (const uint32_t Item : Items) {
        Cache.DataEnd.push_back(FurthestDataEnd(Image, Item));
    }
    switch (Case.Where) {
    case Cut::ToNothing:
        Cache.CutAt = 0;
        break;
    case Cut::ToDirectoryEnd:
        Cache.CutAt = Image.ItemWordTableHeader;
        break;
    case Cut::IntoSecondItemData:
        Cache.CutAt = Cache.DataEnd[1] - Case.ItemSize / 2;
        break;
    }
    EXPECT_TRUE(Image.WriteTo(Path));
    return Cache;
}

// The host's side, in the child: open, list and extract every file, with the
// cut made at the case's moment. Writes one SeenFile per file to Report.
int BrowseWhileCut(const TruncationCase& Case, const CutCache& Cache, const std::string& CachePath,
                   const std::string& Output, int Report) {
    std::string ArcName = CachePath;
    tOpenArchiveData Open{};
    Open.ArcName = ArcName.data();
    HANDLE Archive = OpenArchive(&Open);
    if (Archive == nullptr) {
        return kCannotReport;
    }
    const auto CutNow = [&] {
        return truncate(CachePath.c_str(), static_cast<off_t>(Cache.CutAt));
    };
    if (Case.Moment == When::AfterOpen && CutNow() != 0) {
        return kCannotReport;
    }
    std::vector<SeenFile> Seen(kFiles + 1);
    for (size_t File = 0; File <= kFiles; ++File) {
        tHeaderData Header{};
        Seen[File].HeaderResult = ReadHeader(Archive, &Header);
        if (File == 0 && Case.Moment == When::AfterFirstHeader && CutNow() != 0) {
            return kCannotReport;
        }
        if (File == kFiles) {
            break;
        }
        std::string Destination = Output + "/out" + std::to_string(File);
        Seen[File].ExtractResult = ProcessFile(Archive, PK_EXTRACT, nullptr, Destination.data());
        std::vector<uint8_t> Written;
        Seen[File].ExactBytes = ReadWholeFile(Destination, Written) && Written == Cache.Data[File];
    }
    CloseArchive(Archive);
    const size_t Length = Seen.size() * sizeof(SeenFile);
    return write(Report, Seen.data(), Length) == static_cast<ssize_t>(Length) ? 0 : kCannotReport;
}

const TruncationCase kCases[] = {
    {"small items, cut to nothing after the open", 100, Cut::ToNothing, When::AfterOpen},
    {"small items, cut to nothing after the first header", 100, Cut::ToNothing,
     When::AfterFirstHeader},
    {"small items, cut to the directory's end after the open", 100, Cut::ToDirectoryEnd,
     When::AfterOpen},
    {"small items, cut to the directory's end after the first header", 100, Cut::ToDirectoryEnd,
     When::AfterFirstHeader},
    {"small items, cut inside an item's data after the open", 100, Cut::IntoSecondItemData,
     When::AfterOpen},
    {"small items, cut inside an item's data after the first header", 100, Cut::IntoSecondItemData,
     When::AfterFirstHeader},
    {"large items, cut to nothing after the open", 300 * 1024, Cut::ToNothing, When::AfterOpen},
    {"large items, cut to nothing after the first header", 300 * 1024, Cut::ToNothing,
     When::AfterFirstHeader},
    {"large items, cut to the directory's end after the open", 300 * 1024, Cut::ToDirectoryEnd,
     When::AfterOpen},
    {"large items, cut to the directory's end after the first header", 300 * 1024,
     Cut::ToDirectoryEnd, When::AfterFirstHeader},
    {"large items, cut inside an item's data after the open", 300 * 1024, Cut::IntoSecondItemData,
     When::AfterOpen},
    {"large items, cut inside an item's data after the first header", 300 * 1024,
     Cut::IntoSecondItemData, When::AfterFirstHeader},
    // Runs of megabytes are copied a megabyte a round; a run cut short must
    // still fail its item, whichever round the copy stops in.
    {"items of 3 MiB, cut inside an item's data after the open", 3 * 1024 * 1024,
     Cut::IntoSecondItemData, When::AfterOpen},
    {"items of 3 MiB, cut to nothing after the first header", 3 * 1024 * 1024, Cut::ToNothing,
     When::AfterFirstHeader},
};

} // namespace

// A file whose data still lies wholly inside what is left extracts exactly;
// every other file gives E_EREAD, whatever its destination then holds.
TEST(CacheCutWhileOpen, HostLivesAndNoWrongBytesPassAsSuccess) {
    // A case that fails stops there, and the table goes on with the next.
    const auto Run = [](const TruncationCase& Case, bool Fragmented) {
        ScratchFolder Scratch("truncation");
        const std::string CachePath = Scratch.Join("cache.gcf");
        const CutCache Cache = WriteCache(Case, Fragmented, CachePath);
        int Report[2];
        ASSERT_EQ(pipe(Report), 0);
        const pid_t Child = fork();
        ASSERT_GE(Child, 0);
        if (Child == 0) {
            close(Report[0]);
            _exit(BrowseWhileCut(Case, Cache, CachePath, Scratch.Path(), Report[1]));
        }
        close(Report[1]);
        std::vector<SeenFile> Seen(kFiles + 1);
        const size_t Length = Seen.size() * sizeof(SeenFile);
        const ssize_t Got = read(Report[0], Seen.data(), Length);
        close(Report[0]);
        int Status = 0;
        ASSERT_EQ(waitpid(Child, &Status, 0), Child);
        ASSERT_FALSE(WIFSIGNALED(Status)) << "the host died of " << strsignal(WTERMSIG(Status));
        ASSERT_TRUE(WIFEXITED(Status));
        ASSERT_EQ(WEXITSTATUS(Status), 0) << "the child could not run the case";
        ASSERT_EQ(Got, static_cast<ssize_t>(Length));
        for (size_t File = 0; File < kFiles; ++File) {
            SCOPED_TRACE(File);
            EXPECT_EQ(Seen[File].HeaderResult, E_SUCCESS);
            if (Cache.DataEnd[File] <= Cache.CutAt) {
                EXPECT_EQ(Seen[File].ExtractResult, E_SUCCESS);
                EXPECT_TRUE(Seen[File].ExactBytes);
            } else {
                EXPECT_EQ(Seen[File].ExtractResult, E_EREAD);
            }
        }
        EXPECT_EQ(Seen[kFiles].HeaderResult, E_END_ARCHIVE);
    };
    for (const bool Fragmented : {false, true}) {
        for (const TruncationCase& Case : kCases) {
            SCOPED_TRACE(std::string(Case.What) + (Fragmented ? ", fragmented" : ""));
            Run(Case, Fragmented);
        }
    }
}
