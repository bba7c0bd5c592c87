// Opens, browses, tests, extracts and closes many archives, good and
// damaged, through the exports, and checks that the test agrees with the
// extraction and that no descriptor and no mapping of a cache outlives its
// archive. Memory leaks are left to LeakSanitizer (asan
// build) and valgrind (the robustness_resources_valgrind test), by hand:
//   GCF_ROBUST_ARCHIVES=500 valgrind --leak-check=full --error-exitcode=1
//       build/<dir>/tests/robustness/gcf_robustness_tests --gtest_filter='Resources.*'
#include "plugin/host_conventions.h"
#include "tests/robustness/host_session.h"
#include "writer/hostile_caches.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace gcf::testing;

namespace {

// 10,000 by default; GCF_ROBUST_ARCHIVES lowers it for slow runners such as valgrind.
size_t ArchiveCount() {
    const char* Text = std::getenv("GCF_ROBUST_ARCHIVES");
    const long Value = Text != nullptr ? std::strtol(Text, nullptr, 10) : 0;
    return Value > 0 ? static_cast<size_t>(Value) : 10000;
}

struct Sample {
    std::string Name;
    std::string Path;
    OpenOutcome Outcome;
    bool KeepsView = false;
};

// What a host meets on every item, however damaged the cache: the test
// answers as the extraction does (folders, which hosts make themselves,
// pass), a file of size 0 always arrives, and a file is left exactly when
// the extraction succeeds. Returns the number of empty files written.
size_t CheckTestMatchesExtraction(const ArchiveReport& Report) {
    size_t EmptyFiles = 0;
    for (const SeenItem& Item : Report.Items) {
        SCOPED_TRACE(Item.Path);
        if (Item.FileAttr == gcf::kDirectoryAttributes) {
            EXPECT_EQ(Item.TestResult, E_SUCCESS);
            continue;
        }
        EXPECT_EQ(Item.TestResult, Item.ExtractResult);
        EXPECT_EQ(Item.Written, Item.ExtractResult == E_SUCCESS);
        if (Item.UnpSize == 0) {
            EXPECT_EQ(Item.ExtractResult, E_SUCCESS);
            EmptyFiles += Item.Written && Item.DataLength == 0 ? 1 : 0;
        }
    }
    return EmptyFiles;
}

} // namespace

TEST(Resources, ArchivesLeaveNoDescriptorOrMappingBehind) {
    ScratchFolder Scratch("resources");
    const std::string Caches = Scratch.Join("caches");
    const std::string Output = Scratch.Join("out");
    ASSERT_EQ(mkdir(Caches.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(Output.c_str(), 0755), 0);

    std::vector<Sample> Samples;
    for (const HostileCache& Cache : HostileCaches()) {
        CacheImage Image;
        Image.Bytes = Cache.Bytes;
        const std::string Path = Caches + "/" + Cache.Name + ".gcf";
        ASSERT_TRUE(Image.WriteTo(Path)) << Path;
        Samples.push_back({Cache.Name, Path, Cache.Outcome, Cache.SharedBlocks});
    }
    // Paths that fail at different points of the mapping.
    const std::string Fifo = Caches + "/fifo.gcf";
    ASSERT_EQ(mkfifo(Fifo.c_str(), 0644), 0);
    Samples.push_back({"fifo", Fifo, OpenOutcome::Fails, false});
    Samples.push_back({"missing", Caches + "/missing.gcf", OpenOutcome::Fails, false});
    Samples.push_back({"folder", Caches, OpenOutcome::Fails, false});
    Samples.push_back({"device", "/dev/null", OpenOutcome::Fails, false});

    // First round: each sample once, with the descriptors and the cache's
    // mappings checked while its archive is open and after it is closed.
    const size_t Descriptors = OpenDescriptorCount();
    std::vector<ArchiveReport> FirstReports;
    size_t Opened = 0;
    size_t Extracted = 0;
    size_t EmptyFiles = 0;
    for (const Sample& One : Samples) {
        SCOPED_TRACE(One.Name);
        HostSession Session(One.Path, Output);
        const bool IsOpen = Session.Open();
        if (One.Outcome != OpenOutcome::Either) {
            EXPECT_EQ(IsOpen, One.Outcome == OpenOutcome::Opens);
        }
        if (IsOpen) {
            ++Opened;
            // The cache's own descriptor, through which its data is read.
            EXPECT_EQ(OpenDescriptorCount(), Descriptors + 1)
                << "the open archive holds one descriptor of its cache";
            // A view of the directory only where files share blocks, whose
            // runs are made as they are read.
            EXPECT_EQ(MappingCount(Caches), One.KeepsView ? 1u : 0u)
                << "the open archive keeps a view of its cache only for shared blocks";
        } else {
            EXPECT_EQ(Session.Report().OpenResult, E_EOPEN);
        }
        while (Session.Step()) {
        }
        Session.Close();
        for (const SeenItem& Item : Session.Report().Items) {
            Extracted += Item.ExtractResult == E_SUCCESS ? 1 : 0;
        }
        EmptyFiles += CheckTestMatchesExtraction(Session.Report());
        EXPECT_EQ(OpenDescriptorCount(), Descriptors);
        EXPECT_EQ(MappingCount(Caches), 0u);
        FirstReports.push_back(Session.Report());
    }
    ASSERT_GT(Opened, 0u);
    ASSERT_LT(Opened, Samples.size());
    ASSERT_GT(Extracted, 0u);
    ASSERT_GT(EmptyFiles, 0u);

    // The remaining archives, round after round over the same samples: each
    // must be seen as in the first round, and nothing may pile up.
    const size_t MappingsBefore = MappingCount();
    for (size_t Archive = Samples.size(); Archive < ArchiveCount(); ++Archive) {
        const size_t Index = Archive % Samples.size();
        const ArchiveReport Report = BrowseAndExtract(Samples[Index].Path, Output);
        if (!(Report == FirstReports[Index])) {
            ADD_FAILURE() << Samples[Index].Name << " reads differently in archive " << Archive;
            break;
        }
    }
    EXPECT_EQ(OpenDescriptorCount(), Descriptors);
    EXPECT_EQ(MappingCount(Caches), 0u);
    EXPECT_EQ(MappingCount(), MappingsBefore);
}
