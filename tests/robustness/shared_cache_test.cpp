// A cache stays open through the exports while another process reads it
// whole and appends to it: the plugin locks nothing, and what it lists and
// extracts, from the open archive and from archives opened on the grown
// file, stays as it was.
#include "tests/robustness/host_session.h"
#include "writer/cache_writer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

using namespace gcf::testing;

namespace {

constexpr uint64_t kAppendBytes = 4096;

// The helper process, with a pipe to its stdin and one from its stdout.
class Appender {
public:
    explicit Appender(const std::string& CachePath) {
        int ToChild[2];
        int FromChild[2];
        if (pipe2(ToChild, O_CLOEXEC) != 0 || pipe2(FromChild, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t Actions;
        posix_spawn_file_actions_init(&Actions);
        posix_spawn_file_actions_adddup2(&Actions, ToChild[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&Actions, FromChild[1], STDOUT_FILENO);
        std::string Program = GCF_CACHE_APPENDER;
        std::string Cache = CachePath;
        char* Arguments[] = {Program.data(), Cache.data(), nullptr};
        Started = posix_spawn(&Child, Program.c_str(), &Actions, nullptr, Arguments, environ) == 0;
        posix_spawn_file_actions_destroy(&Actions);
        close(ToChild[0]);
        close(FromChild[1]);
        Commands = fdopen(ToChild[1], "w");
        Replies = fdopen(FromChild[0], "r");
    }
    ~Appender() {
        if (Commands != nullptr) {
            std::fclose(Commands);
        }
        if (Replies != nullptr) {
            std::fclose(Replies);
        }
        if (Started && !Reaped) {
            int Status = 0;
            waitpid(Child, &Status, 0);
        }
    }
    Appender(const Appender&) = delete;
    Appender& operator=(const Appender&) = delete;

    bool Running() const { return Started && Commands != nullptr && Replies != nullptr; }

    // The helper reads the whole cache, then appends; false when it fails.
    bool ReadThenAppend(uint64_t Count, uint64_t& Read, uint64_t& Hash, uint64_t& SizeAfter) {
        std::fprintf(Commands, "append %" PRIu64 "\n", Count);
        std::fflush(Commands);
        return std::fscanf(Replies, "%" SCNu64 " %" SCNu64 " %" SCNu64, &Read, &Hash, &SizeAfter) ==
               3;
    }

    // Asks the helper to stop; its exit status, or -1.
    int Quit() {
        std::fputs("quit\n", Commands);
        std::fflush(Commands);
        int Status = 0;
        Reaped = waitpid(Child, &Status, 0) == Child;
        return Reaped && WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
    }

private:
    pid_t Child = -1;
    bool Started = false;
    bool Reaped = false;
    std::FILE* Commands = nullptr;
    std::FILE* Replies = nullptr;
};

} // namespace

TEST(SharedCache, ListsAndExtractsWhileAnotherProcessReadsAndAppends) {
    ScratchFolder Scratch("shared");
    WriterOptions Options;
    Options.BlockSize = 512;
    CacheWriter Writer(Options);
    const uint32_t Folder = Writer.AddFolder(kRootItem, "shared");
    for (uint32_t I = 0; I < 12; ++I) {
        std::vector<uint8_t> Data(100 + 700 * I);
        for (size_t B = 0; B < Data.size(); ++B) {
            Data[B] = static_cast<uint8_t>(B * 7 + I);
        }
        Writer.AddFile(I % 2 ? Folder : kRootItem, "file" + std::to_string(I), Data);
    }
    const CacheImage Image = Writer.Build();
    const std::string Cache = Scratch.Join("live.gcf");
    ASSERT_TRUE(Image.WriteTo(Cache));
    std::vector<uint8_t> Expected = Image.Bytes;

    const ArchiveReport Reference = BrowseAndExtract(Cache, Scratch.Path());
    ASSERT_TRUE(Reference.Opened);
    ASSERT_EQ(Reference.Items.size(), 13u);

    HostSession Held(Cache, Scratch.Path());
    ASSERT_TRUE(Held.Open());
    Appender Helper(Cache);
    ASSERT_TRUE(Helper.Running());

    for (size_t Round = 0; Round < Reference.Items.size(); ++Round) {
        SCOPED_TRACE("round " + std::to_string(Round));
        uint64_t Read = 0;
        uint64_t Hash = 0;
        uint64_t SizeAfter = 0;
        ASSERT_TRUE(Helper.ReadThenAppend(kAppendBytes, Read, Hash, SizeAfter));
        // The helper read the whole file, as it stood, while it was open here.
        EXPECT_EQ(Read, Expected.size());
        EXPECT_EQ(Hash, HashBytes(Expected));
        for (uint64_t I = 0; I < kAppendBytes; ++I) {
            Expected.push_back(static_cast<uint8_t>((Expected.size()) * 131 + 17));
        }
        EXPECT_EQ(SizeAfter, Expected.size());

        // The archive held open goes on with its next item.
        ASSERT_TRUE(Held.Step());
        EXPECT_TRUE(Held.Report().Items.back() == Reference.Items[Round])
            << Reference.Items[Round].Path;
        // An archive opened on the grown file reads as the original did.
        EXPECT_TRUE(BrowseAndExtract(Cache, Scratch.Path()) == Reference);
    }
    EXPECT_EQ(Helper.Quit(), 0);
    EXPECT_FALSE(Held.Step());
    EXPECT_EQ(Held.Report().EndResult, E_END_ARCHIVE);
    Held.Close();

    std::vector<uint8_t> OnDisk;
    ASSERT_TRUE(ReadWholeFile(Cache, OnDisk));
    EXPECT_TRUE(OnDisk == Expected) << "the cache holds exactly what the helper wrote";
}
