// Another program cuts a cache short, cuts and writes it back, or replaces
// it while an archive holds it open, as a client updating its cache in place
// would. Whatever becomes of the file, the host must live on, and no
// extraction may report success unless it wrote the cache's own bytes. Each
// case runs in a child process, so that a signal fails the case rather than
// the whole run.
#include "plugin/host_interface.h"
#include "tests/robustness/host_session.h"
#include "tests/support/cut_caches.h"

#include <gtest/gtest.h>

#include <fcntl.h>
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

constexpr size_t kFiles = kCutCacheFiles;
constexpr int kCannotReport = 100;

// What the child saw of one file: ReadHeader's result, then ProcessFile's,
// and whether the destination held the item's bytes exactly.
struct SeenFile {
    int HeaderResult = -1;
    int ExtractResult = -1;
    int ExactBytes = 0;
};

bool WriteAll(const std::string& Path, const std::vector<uint8_t>& Bytes, int Flags) {
    const int File = open(Path.c_str(), O_WRONLY | Flags, 0644);
    if (File < 0) {
        return false;
    }
    const bool Done = write(File, Bytes.data(), Bytes.size()) == static_cast<ssize_t>(Bytes.size());
    return close(File) == 0 && Done;
}

// The case's change, as another program makes it.
bool ChangeNow(const TruncationCase& Case, const CutCache& Cache, const std::string& Path) {
    if (Case.Kind == Change::Replaced) {
        const std::string Aside = Path + ".new";
        return WriteAll(Aside, Cache.Replacement, O_CREAT | O_TRUNC) &&
               rename(Aside.c_str(), Path.c_str()) == 0;
    }
    if (truncate(Path.c_str(), static_cast<off_t>(Cache.CutAt)) != 0) {
        return false;
    }
    return Case.Kind != Change::CutAndRegrown || WriteAll(Path, Cache.Bytes, 0);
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
    if (Case.Moment == When::AfterOpen && !ChangeNow(Case, Cache, CachePath)) {
        return kCannotReport;
    }
    std::vector<SeenFile> Seen(kFiles + 1);
    for (size_t File = 0; File <= kFiles; ++File) {
        tHeaderData Header{};
        Seen[File].HeaderResult = ReadHeader(Archive, &Header);
        if (File == 0 && Case.Moment == When::AfterFirstHeader &&
            !ChangeNow(Case, Cache, CachePath)) {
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

} // namespace

// A file whose data still lies wholly inside what is left, or that the
// archive's own file holds again, extracts exactly; every other file gives
// E_EREAD, whatever its destination then holds.
TEST(CacheCutWhileOpen, HostLivesAndNoWrongBytesPassAsSuccess) {
    // A case that fails stops there, and the table goes on with the next.
    const auto Run = [](const TruncationCase& Case, bool Fragmented) {
        ScratchFolder Scratch("truncation");
        const std::string CachePath = Scratch.Join("cache.gcf");
        CutCache Cache;
        ASSERT_TRUE(WriteCutCache(Case, Fragmented, CachePath, Cache));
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
            if (ExtractsAfterChange(Case, Cache, File)) {
                EXPECT_EQ(Seen[File].ExtractResult, E_SUCCESS);
                EXPECT_TRUE(Seen[File].ExactBytes);
            } else {
                EXPECT_EQ(Seen[File].ExtractResult, E_EREAD);
            }
        }
        EXPECT_EQ(Seen[kFiles].HeaderResult, E_END_ARCHIVE);
    };
    for (const bool Fragmented : {false, true}) {
        for (size_t Index = 0; Index < kTruncationCaseCount; ++Index) {
            const TruncationCase& Case = kTruncationCases[Index];
            SCOPED_TRACE(std::string(Case.What) + (Fragmented ? ", fragmented" : ""));
            Run(Case, Fragmented);
        }
    }
}
