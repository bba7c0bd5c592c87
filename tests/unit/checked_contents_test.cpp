// A cache's checksums through the exports: test reads and checks every
// chunk, extraction checks each chunk before writing it, and bad data is
// E_BAD_DATA for both, with no file left behind; what only looks like
// damage raises no alarm. A failed extraction removes only the file it
// made.
#include "cache/item_contents.h"
#include "plugin/host_conventions.h"
#include "plugin/host_interface.h"
#include "tests/support/checksum_cases.h"
#include "tests/support/pattern_bytes.h"
#include "tests/unit/opened_archive.h"
#include "tests/unit/unit_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace gcf::testing {
namespace {

struct FileOutcome {
    int Tested = -1;
    int Extracted = -1;
    bool Left = false; // a file is at the destination afterwards
    std::vector<uint8_t> Bytes;
};

// Tests, then extracts, every file of the cache at Path, each to a fresh
// destination.
std::map<std::string, FileOutcome> TestAndExtract(const std::string& Path, ScratchFolder& Out) {
    std::map<std::string, FileOutcome> Found;
    Archive Opened(Path);
    EXPECT_NE(Opened.Handle, nullptr);
    if (Opened.Handle == nullptr) {
        return Found;
    }
    tHeaderData Header{};
    for (int Index = 0; ReadHeader(Opened.Handle, &Header) == 0; ++Index, Header = tHeaderData{}) {
        FileOutcome& File = Found[Header.FileName];
        std::string Destination = Out.Join("out" + std::to_string(Index));
        File.Tested = ProcessFile(Opened.Handle, PK_TEST, nullptr, nullptr);
        File.Extracted = ProcessFile(Opened.Handle, PK_EXTRACT, nullptr, Destination.data());
        File.Left = FileExists(Destination);
        if (File.Left) {
            File.Bytes = ReadWholeFile(Destination);
        }
    }
    return Found;
}

TEST(CheckedContents, DamageIsBadDataForTestAndExtractAndNothingIsLeft) {
    for (const ChecksumCase& Case : ChecksumCases()) {
        for (const uint32_t Version : {5u, 6u}) {
            for (const bool Fragmented : {false, true}) {
                SCOPED_TRACE(std::string(Case.Name) + ", version " + std::to_string(Version) +
                             (Fragmented ? ", fragmented" : ""));
                ScratchFolder Scratch("checked");
                const ChecksumCache Cache = BuildChecksumCase(Case, Version, Fragmented);
                ASSERT_TRUE(Cache.Image.WriteTo(Scratch.Join("c.gcf")));
                const auto Found = TestAndExtract(Scratch.Join("c.gcf"), Scratch);
                ASSERT_EQ(Found.size(), Cache.Names.size());
                for (size_t File = 0; File < Cache.Names.size(); ++File) {
                    SCOPED_TRACE(Cache.Names[File]);
                    const FileOutcome& Seen = Found.at(Cache.Names[File]);
                    const bool Bad = File == 0 && Case.Bad;
                    EXPECT_EQ(Seen.Tested, Bad ? E_BAD_DATA : E_SUCCESS);
                    EXPECT_EQ(Seen.Extracted, Bad ? E_BAD_DATA : E_SUCCESS);
                    EXPECT_EQ(Seen.Left, !Bad);
                    if (!Bad) {
                        EXPECT_TRUE(Seen.Bytes == Cache.Data[File]);
                    }
                }
            }
        }
    }
}

// Random trees of files whose lengths sit about the chunks' edges, each
// written in both versions, back to back and fragmented: every file passes
// both and comes out whole.
TEST(CheckedContents, RandomTreesWithTablesAreAllSound) {
    const size_t Edges[] = {0, 1, 4095, 32767, 32768, 32769, 65536, 100000, 300001};
    for (uint32_t Seed = 1; Seed <= 12; ++Seed) {
        std::mt19937 Random(Seed);
        WriterOptions Options;
        Options.Version = Seed % 2 == 0 ? 6 : 5;
        Options.BlockSize = uint32_t{512} << (Random() % 6);
        if (Seed % 4 >= 2) {
            Options.Fragment = Seed;
        }
        SCOPED_TRACE("seed " + std::to_string(Seed));
        CacheWriter Writer(Options);
        std::map<std::string, std::vector<uint8_t>> Expected;
        std::vector<uint32_t> Folders{kRootItem};
        std::vector<std::string> FolderPaths{""};
        for (uint32_t Index = 0; Index < 40; ++Index) {
            const size_t Parent = Random() % Folders.size();
            const std::string Name = "n" + std::to_string(Index);
            const std::string Path =
                FolderPaths[Parent] + (Parent == 0 ? "" : std::string(1, kHostSeparator)) + Name;
            if (Random() % 5 == 0) {
                Folders.push_back(Writer.AddFolder(Folders[Parent], Name));
                FolderPaths.push_back(Path);
                continue;
            }
            const size_t Length = Edges[Random() % std::size(Edges)] + Random() % 3;
            std::vector<uint8_t> Data = PatternBytes(Length, Seed * 100 + Index);
            Writer.AddFile(Folders[Parent], Name, Data);
            Expected[Path] = std::move(Data);
        }
        ScratchFolder Scratch("checked-random");
        ASSERT_TRUE(Writer.Build().WriteTo(Scratch.Join("c.gcf")));
        const auto Found = TestAndExtract(Scratch.Join("c.gcf"), Scratch);
        for (const auto& [Path, Data] : Expected) {
            SCOPED_TRACE(Path);
            ASSERT_EQ(Found.count(Path), 1u);
            EXPECT_EQ(Found.at(Path).Tested, E_SUCCESS);
            EXPECT_EQ(Found.at(Path).Extracted, E_SUCCESS);
            EXPECT_TRUE(Found.at(Path).Bytes == Data);
        }
    }
}

// A chunk that no longer matches once the archive is open is bad data too:
// a changed cache never extracts wrong bytes with success.
TEST(CheckedContents, ACacheChangedWhileOpenGivesBadDataNotWrongBytes) {
    ScratchFolder Scratch("checked-changed");
    const ChecksumCache Cache =
        BuildChecksumCase(FindChecksumCase("flip-in-slack-past-end"), 6, false);
    const std::string Path = Scratch.Join("c.gcf");
    ASSERT_TRUE(Cache.Image.WriteTo(Path));
    const std::vector<uint8_t>& Bytes = Cache.Image.Bytes;
    const std::vector<uint8_t>& Target = Cache.Data[0];
    const auto Found = std::search(Bytes.begin(), Bytes.end(), Target.begin(), Target.begin() + 64);
    ASSERT_NE(Found, Bytes.end());
    Archive Opened(Path);
    ASSERT_TRUE(Opened.SeekTo("target.bin"));
    std::FILE* Cut = std::fopen(Path.c_str(), "r+b");
    ASSERT_NE(Cut, nullptr);
    ASSERT_EQ(std::fseek(Cut, static_cast<long>(Found - Bytes.begin()) + 40, SEEK_SET), 0);
    std::fputc(Target[40] ^ 0x55, Cut);
    ASSERT_EQ(std::fclose(Cut), 0);
    std::string Destination = Scratch.Join("out");
    EXPECT_EQ(ProcessFile(Opened.Handle, PK_TEST, nullptr, nullptr), E_BAD_DATA);
    EXPECT_EQ(ProcessFile(Opened.Handle, PK_EXTRACT, nullptr, Destination.data()), E_BAD_DATA);
    EXPECT_FALSE(FileExists(Destination));
}

// A cache cut short while open: test gives what extraction gives, a read
// error, whether the cut takes the data or the checksums' place with it.
TEST(CheckedContents, ACacheCutWhileOpenIsAReadErrorForTestAndExtraction) {
    ScratchFolder Scratch("checked-cut");
    const ChecksumCache Cache =
        BuildChecksumCase(FindChecksumCase("flip-in-slack-past-end"), 6, false);
    const std::string Path = Scratch.Join("c.gcf");
    for (const uint64_t Keep : {uint64_t{Cache.Image.DataArea + 1000}, uint64_t{100}}) {
        SCOPED_TRACE(Keep);
        ASSERT_TRUE(Cache.Image.WriteTo(Path));
        Archive Opened(Path);
        ASSERT_TRUE(Opened.SeekTo("target.bin"));
        ASSERT_EQ(truncate(Path.c_str(), static_cast<off_t>(Keep)), 0);
        std::string Destination = Scratch.Join("out");
        EXPECT_EQ(ProcessFile(Opened.Handle, PK_TEST, nullptr, nullptr), E_EREAD);
        EXPECT_EQ(ProcessFile(Opened.Handle, PK_EXTRACT, nullptr, Destination.data()), E_EREAD);
        EXPECT_FALSE(FileExists(Destination));
    }
}

// What a check of a whole item tells, as a report of every bad file shows
// it: the chunk and its bytes, or the map entry and the rule it breaks.
TEST(CheckedContents, ACheckOfAWholeItemSaysWhatIsWrong) {
    struct Case {
        const char* Name;
        ContentsOutcome Outcome;
        const char* Told;
    };
    const Case Cases[] = {
        {"flip-in-middle-chunk", ContentsOutcome::ChunkMismatch,
         "the checksum of chunk 2 (bytes 65,536 to 98,303) is 0x"},
        {"checksum-word", ContentsOutcome::ChunkMismatch, "the table holds 0x12345678"},
        {"map-entry-count", ContentsOutcome::BadChecksums,
         "map entry 0 gives 5 checksums, but its 164,840 bytes of data make 6 chunks"},
        {"map-entry-range", ContentsOutcome::BadChecksums,
         "gives 6 checksums from number 8, past the table's 10 checksums"},
        {"map-index-past-map", ContentsOutcome::BadChecksums,
         "map entry 3 lies past the map of 3 entries"},
        {"data-shorter-than-checksums", ContentsOutcome::BadChecksums,
         "its 65,636 bytes of data make 3 chunks"},
        {"flip-in-slack-past-end", ContentsOutcome::Sound, ""},
    };
    for (const Case& Each : Cases) {
        SCOPED_TRACE(Each.Name);
        ScratchFolder Scratch("checked-told");
        const ChecksumCache Cache = BuildChecksumCase(FindChecksumCase(Each.Name), 6, false);
        ASSERT_TRUE(Cache.Image.WriteTo(Scratch.Join("c.gcf")));
        GcfFile File;
        ASSERT_TRUE(File.Open(Scratch.Join("c.gcf").c_str()));
        // Decided at open, from the directory that the open read.
        ASSERT_TRUE(File.Checksums().Usable());
        const std::optional<std::vector<DataRun>> Runs = LocatedRuns(File, 1);
        ASSERT_TRUE(Runs.has_value());
        ASSERT_FALSE(Runs->empty());
        ItemContents Contents(File, 1, ItemData{ItemRuns(Runs->data(), Runs->size())},
                              static_cast<uint32_t>(Cache.Data[0].size()), false);
        std::vector<uint8_t> Buffer;
        const ContentsVerdict Verdict = Contents.CheckWhole(Buffer);
        EXPECT_EQ(Verdict.Outcome, Each.Outcome);
        EXPECT_NE(Verdict.Why.find(Each.Told), std::string::npos) << Verdict.Why;
        EXPECT_EQ(Verdict.Why.empty(), Each.Outcome == ContentsOutcome::Sound) << Verdict.Why;
    }
}

// Runs Body in a child whose files may grow to Limit bytes at most, so
// that writes past it fail as on a full disk; the child's exit status.
template <typename Function> int WithFileSizeLimit(rlim_t Limit, Function Body) {
    const pid_t Child = fork();
    if (Child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit Bound{Limit, Limit};
        _exit(setrlimit(RLIMIT_FSIZE, &Bound) == 0 ? Body() : 255);
    }
    int Status = 0;
    waitpid(Child, &Status, 0);
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : 256;
}

// A write that fails part way, or data that only the close can write out,
// keeps its result and leaves no partial file, with checksums or without.
TEST(CheckedContents, AFailedWriteKeepsItsResultAndLeavesNoFile) {
    struct Case {
        const char* File;
        rlim_t Limit;
        int Result;
    };
    const Case Cases[] = {{"target.bin", 65536, E_EWRITE}, {"small.txt", 512, E_ECLOSE}};
    for (const bool Table : {true, false}) {
        ScratchFolder Scratch("checked-full");
        const ChecksumCase& Kind = FindChecksumCase(Table ? "flip-in-slack-past-end" : "no-table");
        const ChecksumCache Cache = BuildChecksumCase(Kind, 6, false);
        ASSERT_TRUE(Cache.Image.WriteTo(Scratch.Join("c.gcf")));
        for (const Case& Each : Cases) {
            SCOPED_TRACE(std::string(Each.File) + (Table ? ", checked" : ", not checked"));
            std::string Destination = Scratch.Join(Each.File);
            const int Result = WithFileSizeLimit(Each.Limit, [&] {
                Archive Opened(Scratch.Join("c.gcf"));
                if (Opened.Handle == nullptr || !Opened.SeekTo(Each.File)) {
                    return 254;
                }
                return ProcessFile(Opened.Handle, PK_EXTRACT, nullptr, Destination.data());
            });
            EXPECT_EQ(Result, Each.Result);
            EXPECT_FALSE(FileExists(Destination));
        }
    }
}

// After a failure, only the regular file that the call opened at the path
// goes: not a device, not the target of a link put at the path.
TEST(CheckedContents, AFailedExtractionRemovesOnlyTheFileItMade) {
    ScratchFolder Scratch("checked-remove");
    const ChecksumCache Cache =
        BuildChecksumCase(FindChecksumCase("flip-in-middle-chunk"), 6, false);
    ASSERT_TRUE(Cache.Image.WriteTo(Scratch.Join("c.gcf")));
    const std::string Existing = Scratch.Join("existing");
    const std::string Target = Scratch.Join("target");
    const std::string Link = Scratch.Join("link");
    for (const std::string& Path : {Existing, Target}) {
        std::FILE* Stream = std::fopen(Path.c_str(), "wb");
        ASSERT_NE(Stream, nullptr);
        std::fputs("before", Stream);
        std::fclose(Stream);
    }
    ASSERT_EQ(symlink(Target.c_str(), Link.c_str()), 0);
    for (std::string Destination : {Existing, Link, std::string("/dev/null")}) {
        SCOPED_TRACE(Destination);
        Archive Opened(Scratch.Join("c.gcf"));
        ASSERT_TRUE(Opened.SeekTo("target.bin"));
        EXPECT_EQ(ProcessFile(Opened.Handle, PK_EXTRACT, nullptr, Destination.data()), E_BAD_DATA);
    }
    struct stat Status {};
    EXPECT_FALSE(FileExists(Existing)); // cut by the open, so removed
    EXPECT_EQ(lstat(Link.c_str(), &Status), 0);
    EXPECT_TRUE(S_ISLNK(Status.st_mode));
    EXPECT_EQ(lstat(Target.c_str(), &Status), 0);
    EXPECT_TRUE(S_ISREG(Status.st_mode));
    EXPECT_EQ(stat("/dev/null", &Status), 0);
    EXPECT_TRUE(S_ISCHR(Status.st_mode));
}

} // namespace
} // namespace gcf::testing
