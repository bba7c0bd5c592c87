// Destinations that cannot be written, handed to ProcessFile: each gives
// E_ECREATE with "Open failed\n", creates nothing and leaves what is there,
// the open cache above all, as it was.
#include "plugin/host_interface.h"
#include "tests/robustness/host_session.h"
#include "tests/support/recording_trace.h"
#include "writer/cache_writer.h"

#include <gtest/gtest.h>

#include <climits>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using namespace gcf::testing;

namespace {

constexpr int kCannotDropPrivileges = 200;
constexpr uid_t kNobody = 65534;

bool Exists(const std::string& Path) {
    struct stat Status {};
    return lstat(Path.c_str(), &Status) == 0;
}

bool IsFolder(const std::string& Path) {
    struct stat Status {};
    return stat(Path.c_str(), &Status) == 0 && S_ISDIR(Status.st_mode);
}

bool WriteText(const std::string& Path, const std::string& Text) {
    CacheImage File;
    File.Bytes = Bytes(Text);
    return File.WriteTo(Path);
}

std::vector<uint8_t> Contents(const std::string& Path) {
    std::vector<uint8_t> Bytes;
    ReadWholeFile(Path, Bytes);
    return Bytes;
}

class BadDestinations : public ::testing::Test {
protected:
    void SetUp() override {
        CacheWriter Writer;
        Writer.AddFile(kRootItem, "small", std::string("small item"));
        // Far larger than a stream's buffer, so the write itself meets the error.
        Writer.AddFile(kRootItem, "large", std::string(256 * 1024, 'L'));
        Cache = Writer.Build().Bytes;
        CachePath = Scratch.Join("cache.gcf");
        CacheImage Image;
        Image.Bytes = Cache;
        ASSERT_TRUE(Image.WriteTo(CachePath));

        tOpenArchiveData Data{};
        Data.ArcName = CachePath.data();
        Archive = OpenArchive(&Data);
        ASSERT_NE(Archive, nullptr);
        tHeaderData Header{};
        ASSERT_EQ(ReadHeader(Archive, &Header), E_SUCCESS);
        ASSERT_STREQ(Header.FileName, "small");
        TakeTraces();
        Descriptors = OpenDescriptorCount();
    }
    void TearDown() override {
        EXPECT_EQ(OpenDescriptorCount(), Descriptors) << "a destination was left open";
        if (Archive != nullptr) {
            CloseArchive(Archive);
        }
        TakeTraces();
    }

    int Extract(const std::string& DestPath, const std::string& DestName) {
        std::string Path = DestPath;
        std::string Name = DestName;
        return ProcessFile(Archive, PK_EXTRACT, Path.data(), Name.data());
    }

    // The cache on disk is untouched and the open archive still extracts.
    void ExpectCacheIntact() {
        ASSERT_TRUE(Contents(CachePath) == Cache) << "the cache file was changed";
        const std::string Good = Scratch.Join("good.bin");
        EXPECT_EQ(Extract(Good, ""), E_SUCCESS);
        EXPECT_TRUE(Contents(Good) == Bytes("small item"));
        std::remove(Good.c_str());
        TakeTraces();
    }

    // Runs Extraction in a child process under an unprivileged user when
    // this one is root, whom permissions do not stop; its result, or -1.
    int ExtractUnprivileged(const std::function<int()>& Extraction) {
        if (geteuid() != 0) {
            return Extraction();
        }
        const pid_t Child = fork();
        if (Child == 0) {
            if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) {
                _exit(kCannotDropPrivileges);
            }
            _exit(Extraction());
        }
        int Status = 0;
        if (Child < 0 || waitpid(Child, &Status, 0) != Child || !WIFEXITED(Status)) {
            return -1;
        }
        return WEXITSTATUS(Status);
    }

    ScratchFolder Scratch{"destinations"};
    std::vector<uint8_t> Cache;
    std::string CachePath;
    HANDLE Archive = nullptr;
    size_t Descriptors = 0;
};

} // namespace

TEST_F(BadDestinations, EveryUnwritableDestinationGivesCreateError) {
    const std::string Root = Scratch.Path() + "/";
    const std::string Folder = Scratch.Join("folder");
    ASSERT_EQ(mkdir(Folder.c_str(), 0755), 0);
    const std::string Kept = Folder + "/kept";
    ASSERT_TRUE(WriteText(Kept, "kept"));
    ASSERT_EQ(symlink(CachePath.c_str(), Scratch.Join("symlink.gcf").c_str()), 0);
    ASSERT_EQ(link(CachePath.c_str(), Scratch.Join("hardlink.gcf").c_str()), 0);
    std::string TooLong = Root;
    while (TooLong.size() <= PATH_MAX) {
        TooLong += "component/";
    }

    struct Case {
        const char* What;
        std::string DestPath;
        std::string DestName;
    };
    const std::vector<Case> Cases = {
        {"an existing folder", Root, "folder"},
        {"a folder that does not exist", Root + "missing/", "out.bin"},
        {"a name longer than NAME_MAX", Root, std::string(NAME_MAX + 1, 'n')},
        {"a path longer than PATH_MAX", TooLong, "out.bin"},
        {"the cache by its own path", Root, "cache.gcf"},
        {"the cache through '.'", Root + "./", "cache.gcf"},
        {"the cache through a symbolic link", Root, "symlink.gcf"},
        {"the cache through a hard link", Root, "hardlink.gcf"},
    };
    for (const Case& One : Cases) {
        SCOPED_TRACE(One.What);
        EXPECT_EQ(Extract(One.DestPath, One.DestName), E_ECREATE);
        // The recording hook keeps a few KiB of one text, so the trace of
        // the longest path is a prefix of the text that was traced.
        const std::vector<std::string> Traces = TakeTraces();
        ASSERT_EQ(Traces.size(), 2u);
        const std::string Extracting = "Extracting: " + One.DestPath + One.DestName + "\n";
        EXPECT_EQ(Extracting.compare(0, Traces[0].size(), Traces[0]), 0) << Traces[0];
        EXPECT_GT(Traces[0].size(), 12u);
        EXPECT_EQ(Traces[1], "Open failed\n");
        ExpectCacheIntact();
    }
    EXPECT_TRUE(IsFolder(Folder));
    EXPECT_TRUE(Contents(Kept) == Bytes("kept"));
    EXPECT_FALSE(Exists(Root + "missing"));
}

TEST_F(BadDestinations, NoPathAtAllGivesCreateError) {
    EXPECT_EQ(ProcessFile(Archive, PK_EXTRACT, nullptr, nullptr), E_ECREATE);
    EXPECT_EQ(TakeTraces(), (std::vector<std::string>{"Extracting: \n", "Open failed\n"}));
    ExpectCacheIntact();
}

TEST_F(BadDestinations, WhatPermissionsForbidGivesCreateError) {
    // Let an unprivileged user reach the scratch folder, and check first that
    // it can extract where it may write, so a 16 below means what it should.
    ASSERT_EQ(chmod(Scratch.Path().c_str(), 0755), 0);
    const std::string Open = Scratch.Join("open");
    ASSERT_EQ(mkdir(Open.c_str(), 0777), 0);
    ASSERT_EQ(chmod(Open.c_str(), 0777), 0);
    const int Control = ExtractUnprivileged([&] { return Extract(Open + "/", "control.bin"); });
    if (Control == kCannotDropPrivileges) {
        GTEST_SKIP() << "running as root, and no unprivileged user to run the extraction as";
    }
    if (Control != E_SUCCESS) {
        GTEST_SKIP() << "an unprivileged user cannot reach " << Open << " (result " << Control
                     << "); set TMPDIR to a folder it can reach";
    }

    const std::string ReadOnlyFile = Scratch.Join("read-only.bin");
    ASSERT_TRUE(WriteText(ReadOnlyFile, "keep me"));
    ASSERT_EQ(chmod(ReadOnlyFile.c_str(), 0444), 0);
    const std::string Locked = Scratch.Join("locked");
    ASSERT_EQ(mkdir(Locked.c_str(), 0555), 0);

    EXPECT_EQ(ExtractUnprivileged([&] { return Extract(ReadOnlyFile, ""); }), E_ECREATE);
    EXPECT_TRUE(Contents(ReadOnlyFile) == Bytes("keep me"));
    EXPECT_EQ(ExtractUnprivileged([&] { return Extract(Locked + "/", "new.bin"); }), E_ECREATE);
    EXPECT_FALSE(Exists(Locked + "/new.bin"));
    chmod(Locked.c_str(), 0755);
    TakeTraces();
    ExpectCacheIntact();
}

TEST_F(BadDestinations, FullDeviceGivesCloseOrWriteError) {
    if (!Exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    // The small item fits the stream's buffer, so only the close meets the
    // full device; the large one fails in the write itself.
    std::string Full = "/dev/full";
    EXPECT_EQ(ProcessFile(Archive, PK_EXTRACT, nullptr, Full.data()), E_ECLOSE);
    EXPECT_EQ(TakeTraces(),
              (std::vector<std::string>{"Extracting: /dev/full\n", "Close failed\n"}));
    tHeaderData Header{};
    ASSERT_EQ(ReadHeader(Archive, &Header), E_SUCCESS);
    ASSERT_STREQ(Header.FileName, "large");
    TakeTraces();
    EXPECT_EQ(ProcessFile(Archive, PK_EXTRACT, nullptr, Full.data()), E_EWRITE);
    EXPECT_EQ(TakeTraces(), (std::vector<std::string>{"Extracting: /dev/full\n"}));
}

// Another archive's cache is refused as a destination just as this archive's
// own is, for as long as any archive holds it, and only that long.
TEST_F(BadDestinations, EveryCacheThatAnArchiveHoldsIsRefused) {
    CacheWriter Writer;
    Writer.AddFile(kRootItem, "b", std::string("cache B"));
    const std::vector<uint8_t> OtherCache = Writer.Build().Bytes;
    const std::string OtherPath = Scratch.Join("other.gcf");
    CacheImage Image;
    Image.Bytes = OtherCache;
    ASSERT_TRUE(Image.WriteTo(OtherPath));
    ASSERT_EQ(symlink(OtherPath.c_str(), Scratch.Join("other-link.gcf").c_str()), 0);

    std::string OtherName = OtherPath;
    tOpenArchiveData Data{};
    Data.ArcName = OtherName.data();
    HANDLE First = OpenArchive(&Data);
    ASSERT_NE(First, nullptr);
    HANDLE Second = OpenArchive(&Data);
    ASSERT_NE(Second, nullptr);
    TakeTraces();

    for (const std::string& Name : {std::string("other.gcf"), std::string("other-link.gcf")}) {
        SCOPED_TRACE(Name);
        EXPECT_EQ(Extract(Scratch.Path() + "/", Name), E_ECREATE);
        EXPECT_EQ(TakeTraces(), (std::vector<std::string>{
                                    "Extracting: " + Scratch.Join(Name) + "\n", "Open failed\n"}));
        EXPECT_TRUE(Contents(OtherPath) == OtherCache) << "the other archive's cache was changed";
    }
    // One of two archives on the same file closed: the file is still held.
    CloseArchive(First);
    EXPECT_EQ(Extract(OtherPath, ""), E_ECREATE);
    EXPECT_TRUE(Contents(OtherPath) == OtherCache);
    CloseArchive(Second);
    TakeTraces();
    EXPECT_EQ(Extract(OtherPath, ""), E_SUCCESS);
    EXPECT_TRUE(Contents(OtherPath) == Bytes("small item"));
    ExpectCacheIntact();
}
