// gcfmount as a user runs it: real mounts through /dev/fuse, unmounted with
// fusermount3. Where /dev/fuse cannot be opened the mount tests are skipped.
#include "tests/support/checksum_cases.h"
#include "tests/support/scratch_folder.h"
#include "writer/cache_writer.h"
#include "writer/hostile_caches.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace gcf::testing;
using namespace gcf::writer;

namespace {

// The exit code these tests expect when the cache itself cannot be opened, as against 2 for a
// wrong command line and 1 for a mount point that is not a folder.
constexpr int kExitCache = 4;

// Runs a program to its end with its output in Output; the exit code, or
// 128 + the signal that ended it.
// Runs in Directory when one is given.
int RunProgram(const std::vector<std::string>& Args, std::string& Output,
               const std::string& LogPath, const std::string& Directory = "") {
    // The child leaves through _exit, so a failed start does not run the test program's exit
    // handlers or flush its buffered output a second time. 126 and 127 are codes that no test here
    // expects from gcfmount, so a program that could not be started is not taken for one that ran.
    const pid_t Child = fork();
    if (Child == 0) {
        if (!Directory.empty() && chdir(Directory.c_str()) != 0) {
            _exit(126);
        }
        // Opened after the change of folder, so a relative LogPath is resolved inside Directory.
        // The output goes to a file and not a pipe: a daemon that outlives the started program and
        // keeps its output open would hold off the end of a pipe, but not that of a file.
        const int Log = open(LogPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(Log, STDOUT_FILENO);
        dup2(Log, STDERR_FILENO);
        std::vector<char*> Argv;
        for (const std::string& Arg : Args) {
            // Argv borrows the strings of Args, which outlive it. The cast only meets execv's
            // signature; execv does not write to the arguments.
            Argv.push_back(const_cast<char*>(Arg.c_str()));
        }
        Argv.push_back(nullptr);
        execv(Argv[0], Argv.data());
        _exit(127);
    }
    int Status = 0;
    // Waits for the started process alone. gcfmount without -f returns here once its first process
    // ends, while its daemon runs on.
    waitpid(Child, &Status, 0);
    std::ifstream Log(LogPath);
    std::stringstream Text;
    Text << Log.rdbuf();
    Output = Text.str();
    // A program ended by SIGKILL (9) gives 137, so a crash cannot pass for an ordinary small exit
    // code.
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
}

// Compares Point with the fifth field of each line of the kernel's mount table. The match is by
// text, so Point must be absolute, with symbolic links resolved, and free of blanks, which the
// table writes as octal escapes.
bool IsMounted(const std::string& Point) {
    std::ifstream Table("/proc/self/mountinfo");
    std::string Line;
    while (std::getline(Table, Line)) {
        std::istringstream Fields(Line);
        std::string Skip;
        std::string Where;
        // Four fields are skipped: in "52 29 0:47 / /tmp/s/mnt ro" they are 52, 29, 0:47 and the
        // root "/", which leaves /tmp/s/mnt in Where.
        Fields >> Skip >> Skip >> Skip >> Skip >> Where;
        if (Where == Point) {
            return true;
        }
    }
    return false;
}

// Opens the device rather than looking for its name, since a node that exists may still be refused
// to this process. fusermount3 is required too, because Unmount runs it by that path. Why is set
// only when the result is false.
bool FuseUsable(std::string& Why) {
    const int Device = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (Device < 0) {
        Why = std::string("/dev/fuse cannot be opened: ") + std::strerror(errno);
        return false;
    }
    close(Device);
    if (access("/usr/bin/fusermount3", X_OK) != 0) {
        Why = "fusermount3 is not installed";
        return false;
    }
    return true;
}

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper function it
// would end only the helper and the test would go on. It comes first in a test, before any folder
// or mount is made.
#define SKIP_WITHOUT_FUSE()                                                                        \
    do {                                                                                           \
        std::string Why;                                                                           \
        if (!FuseUsable(Why)) {                                                                    \
            GTEST_SKIP() << Why;                                                                   \
        }                                                                                          \
    } while (false)

// Without Lazy the unmount fails while a file in the mount is open. With it the mount leaves the
// tree at once and is released when its last user lets go. The log lies beside the mount point,
// not in it, where the mount would refuse the write.
int Unmount(const std::string& Point, bool Lazy = false) {
    std::string Ignored;
    std::vector<std::string> Args{"/usr/bin/fusermount3", Lazy ? "-uz" : "-u", Point};
    return RunProgram(Args, Ignored, Point + ".unmount.log");
}

// gcfmount -f (or with other options that keep it in the foreground) as a
// child of the test, mounted once the kernel lists it. Given RunIn, it runs
// there and is given MountPoint relative to it.
class Mounted {
public:
    Mounted(const std::string& Cache, const std::string& MountPoint, const std::string& RunIn = "",
            const std::vector<std::string>& Options = {"-f"})
        : Point(
              fs::weakly_canonical(RunIn.empty() ? MountPoint : RunIn + "/" + MountPoint).string()),
          LogPath(Point + ".log") {
        fs::create_directories(Point);
        const std::string Given = RunIn.empty() ? Point : MountPoint;
        Child = fork();
        if (Child == 0) {
            if (!RunIn.empty() && chdir(RunIn.c_str()) != 0) {
                _exit(126);
            }
            const int Log = open(LogPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(Log, STDOUT_FILENO);
            dup2(Log, STDERR_FILENO);
            std::vector<std::string> Args{GCFMOUNT_PATH};
            Args.insert(Args.end(), Options.begin(), Options.end());
            Args.push_back(Cache);
            Args.push_back(Given);
            std::vector<char*> Argv;
            for (std::string& Arg : Args) {
                Argv.push_back(Arg.data());
            }
            Argv.push_back(nullptr);
            execv(GCFMOUNT_PATH, Argv.data());
            _exit(127);
        }
        const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < Deadline) {
            if (IsMounted(Point)) {
                Ready = true;
                return;
            }
            int Status = 0;
            if (waitpid(Child, &Status, WNOHANG) == Child) {
                Child = -1;
                Early = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ~Mounted() {
        if (IsMounted(Point)) {
            Unmount(Point, true);
        }
        if (Child > 0) {
            kill(Child, SIGTERM);
            waitpid(Child, nullptr, 0);
        }
    }
    Mounted(const Mounted&) = delete;
    Mounted& operator=(const Mounted&) = delete;

    // Unmounts and waits for gcfmount: its exit code, or 128 + a signal.
    int Stop() {
        // A plain unmount, not a lazy one, so it also fails when the test has left a file of the
        // mount open. Clearing Child below marks the process as collected, which leaves the
        // destructor nothing to do.
        EXPECT_EQ(Unmount(Point), 0);
        int Status = 0;
        waitpid(Child, &Status, 0);
        Child = -1;
        return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
    }
    bool Alive() const { return Child > 0 && kill(Child, 0) == 0 && IsMounted(Point); }
    std::string Log() const {
        std::ifstream In(LogPath);
        std::stringstream Text;
        Text << In.rdbuf();
        return Text.str();
    }

    // The absolute path under which the kernel lists the mount, also when gcfmount was given a
    // relative one. Declared before LogPath, whose initializer reads it.
    std::string Point;
    std::string LogPath;
    // The process still to be collected, or -1. A test that waits for it by itself must set it to
    // -1 afterwards, or the destructor would signal and wait for a process that is gone.
    pid_t Child = -1;
    bool Ready = false;
    // The exit code, or 128 + a signal, of a gcfmount that ended before it was mounted. It stays
    // -1 after a mount and after a timeout.
    int Early = -1;
};

// Gives an empty string for a file that cannot be opened as well as for an empty one; ReadAll is
// for tests that must tell the two apart. It reads to the end without asking for the size, which
// suits files of /proc, whose reported size is 0.
std::string Contents(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    std::stringstream Text;
    Text << In.rdbuf();
    return Text.str();
}

// Reads a whole file through read(2): the bytes, or the errno that stopped it.
int ReadAll(const std::string& Path, std::string& Bytes) {
    // Cleared first, so that after a failure Bytes holds what this call read before the error and
    // nothing of an earlier call.
    Bytes.clear();
    const int File = open(Path.c_str(), O_RDONLY);
    if (File < 0) {
        return errno;
    }
    char Buffer[65536];
    for (;;) {
        const ssize_t Got = read(File, Buffer, sizeof Buffer);
        if (Got < 0) {
            // Kept before close, which may overwrite errno.
            const int Failure = errno;
            close(File);
            return Failure;
        }
        // Only a count of 0 is the end of the file; a read shorter than the buffer is not, so the
        // loop goes on after one.
        if (Got == 0) {
            break;
        }
        Bytes.append(Buffer, static_cast<size_t>(Got));
    }
    close(File);
    return 0;
}

// One entry of a tree. Size comes from the file's attributes and Bytes from reading it, so a mount
// that reports one length and delivers another shows up. For a folder Size stays 0 and Bytes
// empty.
struct Seen {
    bool IsDirectory = false;
    uintmax_t Size = 0;
    std::string Bytes;
};

// Keys are paths relative to Root with '/', so that the trees of two different roots can be
// compared by key. An error in the listing throws and so fails the test.
std::map<std::string, Seen> Walk(const std::string& Root) {
    std::map<std::string, Seen> Out;
    for (const fs::directory_entry& Entry : fs::recursive_directory_iterator(Root)) {
        Seen Item;
        Item.IsDirectory = Entry.is_directory();
        if (!Item.IsDirectory) {
            Item.Size = Entry.file_size();
            Item.Bytes = Contents(Entry.path().string());
        }
        Out[fs::relative(Entry.path(), Root).generic_string()] = Item;
    }
    return Out;
}

TEST(GcfmountCommandLine, ExitCodesAndMessagesAsWcxtool) {
    ScratchFolder Scratch("gcfmount-cli");
    const std::string Log = Scratch.Join("log");
    struct Case {
        std::vector<std::string> Args;
        int Exit;
        std::string Shows;
    };
    const std::string Dir = Scratch.Path();
    // A cache cut inside its DataBlockHeader's block size, and one of version 7.
    CacheImage Damaged = CacheWriter().Build();
    const uint64_t SizeWord = Damaged.DataBlockHeader + 8;
    ASSERT_LT(SizeWord, 996u); // no thousands to group below
    Damaged.Bytes.resize(static_cast<size_t>(SizeWord) + 2);
    const std::string Cut = Scratch.Join("cut.gcf");
    ASSERT_TRUE(Damaged.WriteTo(Cut));
    CacheImage Foreign = CacheWriter().Build();
    Foreign.SetWord(8, 7);
    const std::string Version7 = Scratch.Join("v7.gcf");
    ASSERT_TRUE(Foreign.WriteTo(Version7));
    const Case Cases[] = {
        {{"--help"}, 0, "Usage: gcfmount [OPTIONS] CACHE.gcf MOUNTPOINT"},
        {{"-h"}, 0, "    -o clone_fd"}, // libfuse's own list of its options
        {{"--version"}, 0, "gcfmount 1."},
        {{"-V"}, 0, "FUSE library version 3."},
        {{}, 2, "gcfmount: no cache given"},
        {{GCF_SAMPLE_CACHE}, 2, "gcfmount: no mount point given"},
        {{GCF_SAMPLE_CACHE, Dir, Dir}, 2, "one cache and one mount point only"},
        {{"-x", GCF_SAMPLE_CACHE, Dir}, 2, "gcfmount: unknown option -x"},
        {{GCF_SAMPLE_CACHE, Dir, "-o"}, 2, "fuse: missing argument after `-o'"},
        {{"-o", "no_such_option", GCF_SAMPLE_CACHE, Dir}, 2, "no_such_option"},
        {{Scratch.Join("missing.gcf"), Dir}, kExitCache, "missing.gcf: no such file"},
        {{Dir, Dir}, kExitCache, ": it is a folder"},
        {{Scratch.Join("empty.gcf"), Dir}, kExitCache, "empty.gcf: the file is empty"},
        {{"/dev/null", Dir}, kExitCache, "/dev/null: it is not a regular file"},
        {{Log, Dir},
         kExitCache,
         "gcfmount: cannot open " + Log +
             ": Corrupt file. (the version word at byte 8 ends at byte 12, past the end of the "
             "file at 11)\n"},
        {{Cut, Dir},
         kExitCache,
         "gcfmount: cannot open " + Cut +
             ": Corrupt file. (the DataBlockHeader's block size at byte " +
             std::to_string(SizeWord) + " ends at byte " + std::to_string(SizeWord + 4) +
             ", past the end of the file at " + std::to_string(SizeWord + 2) + ")\n"},
        {{Version7, Dir},
         kExitCache,
         "gcfmount: cannot open " + Version7 +
             ": Invalid GCF version number. (the version word at byte 8 reads 7; a cache is "
             "version 5 or 6)\n"},
        {{GCF_SAMPLE_CACHE, Scratch.Join("nowhere")}, 1, "is not a folder"},
    };
    std::ofstream(Log) << "not a cache";
    std::ofstream(Scratch.Join("empty.gcf")).flush();
    for (const Case& Each : Cases) {
        std::vector<std::string> Args{GCFMOUNT_PATH};
        Args.insert(Args.end(), Each.Args.begin(), Each.Args.end());
        std::string Output;
        EXPECT_EQ(RunProgram(Args, Output, Scratch.Join("out")), Each.Exit) << Output;
        EXPECT_NE(Output.find(Each.Shows), std::string::npos) << Output;
        EXPECT_FALSE(IsMounted(fs::weakly_canonical(Dir).string()));
    }
}

TEST(GcfmountMount, TheSampleShowsTheTreeItWasMadeFrom) {
    SKIP_WITHOUT_FUSE();
    ScratchFolder Scratch("gcfmount-sample");
    Mounted Mount(GCF_SAMPLE_CACHE, Scratch.Join("mnt"));
    ASSERT_TRUE(Mount.Ready) << Mount.Log();
    const std::map<std::string, Seen> Expected = Walk(GCF_SAMPLE_TREE);
    const std::map<std::string, Seen> Shown = Walk(Mount.Point);
    ASSERT_EQ(Shown.size(), Expected.size());
    for (const auto& [Path, Item] : Expected) {
        const auto Found = Shown.find(Path);
        ASSERT_NE(Found, Shown.end()) << Path;
        EXPECT_EQ(Found->second.IsDirectory, Item.IsDirectory) << Path;
        EXPECT_EQ(Found->second.Size, Item.Size) << Path;
        EXPECT_TRUE(Found->second.Bytes == Item.Bytes) << Path;
    }
    struct stat Cache {};
    ASSERT_EQ(stat(GCF_SAMPLE_CACHE, &Cache), 0);
    for (const auto& [Path, Item] : Shown) {
        struct stat Status {};
        ASSERT_EQ(lstat((Mount.Point + "/" + Path).c_str(), &Status), 0) << Path;
        EXPECT_EQ(Status.st_mode, Item.IsDirectory ? S_IFDIR | 0755u : S_IFREG | 0444u) << Path;
        EXPECT_EQ(Status.st_uid, getuid()) << Path;
        EXPECT_EQ(Status.st_gid, getgid()) << Path;
        EXPECT_EQ(Status.st_mtim.tv_sec, Cache.st_mtim.tv_sec) << Path;
    }
    // As df shows it: the cache's size and its items (and the root), none
    // free; the longest name a folder holds.
    struct statvfs Space {};
    ASSERT_EQ(statvfs(Mount.Point.c_str(), &Space), 0);
    EXPECT_EQ(Space.f_blocks * Space.f_frsize,
              (static_cast<uint64_t>(Cache.st_size) + 4095) / 4096 * 4096);
    EXPECT_EQ(Space.f_bfree, 0u);
    EXPECT_EQ(Space.f_files, Shown.size() + 1);
    EXPECT_EQ(Space.f_ffree, 0u);
    EXPECT_EQ(Space.f_namemax, 255u);
    EXPECT_EQ(Mount.Stop(), 0);
}

// libfuse's own options, as its parser takes them: each mount serves the
// sample and ends when unmounted.
TEST(GcfmountMount, LibfusesOwnOptionsAreTakenByItsParser) {
    SKIP_WITHOUT_FUSE();
    ScratchFolder Scratch("gcfmount-options");
    struct Case {
        const char* Name;
        std::vector<std::string> Options;
        const char* Logged; // in the daemon's output
    };
    const Case Cases[] = {
        {"single-threaded", {"-s", "-f"}, ""},
        {"debug-in-the-foreground", {"-d"}, "opcode: INIT"},
        {"o-debug", {"-f", "-o", "debug"}, "opcode: INIT"},
        {"clone_fd", {"-f", "-o", "clone_fd"}, ""},
        {"options-joined", {"-f", "-oro,noatime"}, ""},
    };
    const std::string Readme = Contents(GCF_SAMPLE_TREE "/readme.txt");
    for (const Case& Each : Cases) {
        Mounted Mount(GCF_SAMPLE_CACHE, Scratch.Join(Each.Name), "", Each.Options);
        ASSERT_TRUE(Mount.Ready) << Each.Name << ": " << Mount.Log();
        EXPECT_EQ(Contents(Mount.Point + "/readme.txt"), Readme) << Each.Name;
        EXPECT_EQ(Mount.Stop(), 0) << Each.Name;
        EXPECT_NE(Mount.Log().find(Each.Logged), std::string::npos) << Each.Name;
    }
}

// A mount that libfuse refuses once mounted (it takes max_read only with
// the kernel's agreement at INIT) fails with FUSE's own message and 1, in
// the background as in the foreground, and leaves nothing mounted.
TEST(GcfmountMount, EveryFailureToMountExitsWithFusesMessage) {
    SKIP_WITHOUT_FUSE();
    ScratchFolder Scratch("gcfmount-fails");
    const std::string Point = fs::weakly_canonical(Scratch.Join("mnt")).string();
    fs::create_directories(Point);
    struct Case {
        std::vector<std::string> Options;
        const char* Shows;
    };
    const Case Cases[] = {
        {{"-o", "max_read=4096"}, "requested different maximum read size"},
        {{"-f", "-o", "max_read=4096"}, "requested different maximum read size"},
    };
    for (const Case& Each : Cases) {
        std::vector<std::string> Args{GCFMOUNT_PATH};
        Args.insert(Args.end(), Each.Options.begin(), Each.Options.end());
        Args.insert(Args.end(), {GCF_SAMPLE_CACHE, Point});
        std::string Output;
        EXPECT_EQ(RunProgram(Args, Output, Scratch.Join("log")), 1) << Each.Options[0];
        EXPECT_NE(Output.find(Each.Shows), std::string::npos) << Each.Options[0] << ": " << Output;
        EXPECT_FALSE(IsMounted(Point)) << Each.Options[0];
        if (IsMounted(Point)) {
            Unmount(Point, true);
        }
    }
}

// The 259 characters of a WCX host's record bound no path of the mount: an
// item whose path is 300 bytes long is shown and read, beside one at a
// short path.
TEST(GcfmountMount, AnItemWithAPathOf300BytesIsShown) {
    SKIP_WITHOUT_FUSE();
    ScratchFolder Scratch("gcfmount-long-path");
    CacheWriter Writer;
    const std::string Upper(100, 'u');
    const std::string Lower(100, 'l');
    const std::string Name(98, 'n');
    const uint32_t Top = Writer.AddFolder(kRootItem, Upper);
    const uint32_t Below = Writer.AddFolder(Top, Lower);
    const std::string Data = "at the end of a path of 300 bytes";
    Writer.AddFile(Below, Name, Data);
    Writer.AddFile(kRootItem, "short.txt", "short");
    const std::string Cache = Scratch.Join("c.gcf");
    ASSERT_TRUE(Writer.Build().WriteTo(Cache));
    Mounted Mount(Cache, Scratch.Join("mnt"));
    ASSERT_TRUE(Mount.Ready) << Mount.Log();
    const std::string Path = Upper + "/" + Lower + "/" + Name;
    ASSERT_EQ(Path.size(), 300u);
    const std::map<std::string, Seen> Shown = Walk(Mount.Point);
    EXPECT_EQ(Shown.size(), 4u);
    ASSERT_EQ(Shown.count(Path), 1u) << Mount.Log();
    EXPECT_EQ(Shown.at(Path).Bytes, Data);
    EXPECT_EQ(Shown.at("short.txt").Bytes, "short");
    EXPECT_EQ(Mount.Log().find("left out"), std::string::npos) << Mount.Log();
    EXPECT_EQ(Mount.Stop(), 0);
}

// Tries the system calls that would change a file, a folder or an attribute, and expects EROFS
// from each rather than a permission error. A read at the end shows that the refusals did not harm
// the mount, and the cache is compared after the unmount.
TEST(GcfmountMount, EveryChangeIsRefusedAndTheCacheStaysAsItWas) {
    SKIP_WITHOUT_FUSE();
    ScratchFolder Scratch("gcfmount-erofs");
    const std::string Before = Contents(GCF_SAMPLE_CACHE);
    Mounted Mount(GCF_SAMPLE_CACHE, Scratch.Join("mnt"));
    ASSERT_TRUE(Mount.Ready) << Mount.Log();
    const std::string File = Mount.Point + "/readme.txt";
    const std::string Folder = Mount.Point + "/docs";
    const std::string Fresh = Mount.Point + "/fresh";
    // Closes a descriptor it did get, so that an open that wrongly succeeds fails its own case and
    // does not also keep the mount busy for Stop.
    auto Opened = [](const std::string& Path, int Flags) {
        const int Descriptor = open(Path.c_str(), Flags, 0644);
        if (Descriptor >= 0) {
            close(Descriptor);
        }
        return Descriptor;
    };
    struct Case {
        const char* Name;
        std::function<int()> Change;
    };
    const timespec Times[2] = {{0, 0}, {0, 0}};
    const Case Cases[] = {
        {"open for writing", [&] { return Opened(File, O_WRONLY); }},
        {"open for reading and writing", [&] { return Opened(File, O_RDWR); }},
        {"open and truncate", [&] { return Opened(File, O_RDONLY | O_TRUNC); }},
        {"create", [&] { return Opened(Fresh, O_WRONLY | O_CREAT); }},
        {"truncate", [&] { return truncate(File.c_str(), 0); }},
        {"mkdir", [&] { return mkdir(Fresh.c_str(), 0755); }},
        {"mknod", [&] { return mknod(Fresh.c_str(), S_IFIFO | 0644, 0); }},
        {"rmdir", [&] { return rmdir(Folder.c_str()); }},
        {"unlink", [&] { return unlink(File.c_str()); }},
        {"rename", [&] { return rename(File.c_str(), Fresh.c_str()); }},
        {"link", [&] { return link(File.c_str(), Fresh.c_str()); }},
        {"symlink", [&] { return symlink("readme.txt", Fresh.c_str()); }},
        {"chmod", [&] { return chmod(File.c_str(), 0666); }},
        {"chown", [&] { return chown(File.c_str(), getuid(), getgid()); }},
        {"utimensat", [&] { return utimensat(AT_FDCWD, File.c_str(), Times, 0); }},
        {"setxattr", [&] { return setxattr(File.c_str(), "user.x", "1", 1, 0); }},
        {"removexattr", [&] { return removexattr(File.c_str(), "user.x"); }},
    };
    for (const Case& Each : Cases) {
        // Reset so that an EROFS left by the case before cannot pass for this one's.
        errno = 0;
        EXPECT_EQ(Each.Change(), -1) << Each.Name;
        EXPECT_EQ(errno, EROFS) << Each.Name << ": " << std::strerror(errno);
    }
    std::string Bytes;
    EXPECT_EQ(ReadAll(File, Bytes), 0);
    EXPECT_EQ(Mount.Stop(), 0);
    EXPECT_TRUE(Contents(GCF_SAMPLE_CACHE) == Before);
}

TEST(GcfmountMount, AFileWithoutDataIsAnIoErrorAndAnEmptyFileIsEmpty) {
    SKIP_WITHOUT_FUSE();
    ScratchFolder Scratch("gcfmount-eio");
    CacheWriter Writer;
    const uint32_t Lost = Writer.AddFile(kRootItem, "lost.bin", std::string(3000, 'l'));
    Writer.AddFile(kRootItem, "empty.txt", "");
    Writer.AddFile(kRootItem, "kept.txt", "kept");
    CacheImage Image = Writer.Build();
    Image.SetWord(Image.BlockEntry(Image.BlockEntryOfItem[Lost]), kUnusedBlockMarkerWord);
    ASSERT_TRUE(Image.WriteTo(Scratch.Join("c.gcf")));
    Mounted Mount(Scratch.Join("c.gcf"), Scratch.Join("mnt"));
    ASSERT_TRUE(Mount.Ready) << Mount.Log();
    std::string Bytes;
    EXPECT_EQ(fs::file_size(Mount.Point + "/lost.bin"), 3000u);
    EXPECT_EQ(ReadAll(Mount.Point + "/lost.bin", Bytes), EIO);
    EXPECT_EQ(Bytes, "");
    EXPECT_EQ(ReadAll(Mount.Point + "/lost.bin", Bytes), EIO);
    EXPECT_EQ(ReadAll(Mount.Point + "/empty.txt", Bytes), 0);
    EXPECT_EQ(Bytes, "");
    EXPECT_EQ(ReadAll(Mount.Point + "/kept.txt", Bytes), 0);
    EXPECT_EQ(Bytes, "kept");
    EXPECT_EQ(Mount.Stop(), 0);
    // In the foreground, the file read twice is told once, with what broke.
    const std::string Told = "gcfmount: cannot read lost.bin: item " + std::to_string(Lost) +
                             ": no BlockEntry record names it\n";
    const std::string Log = Mount.Log();
    const size_t First = Log.find(Told);
    EXPECT_NE(First, std::string::npos) << Log;
    EXPECT_EQ(Log.find(Told, First + 1), std::string::npos) << Log;
}

// A chunk whose checksum fails is an I/O error for whoever reads through it,
// while the bytes before it still read, and the other files read whole.
TEST(GcfmountMount, AChunkThatFailsItsChecksumIsAnIoError) {
    SKIP_WITHOUT_FUSE();
    ScratchFolder Scratch("gcfmount-checksum");
    const ChecksumCache Cache =
        BuildChecksumCase(FindChecksumCase("flip-in-middle-chunk"), 6, false);
    ASSERT_TRUE(Cache.Image.WriteTo(Scratch.Join("c.gcf")));
    Mounted Mount(Scratch.Join("c.gcf"), Scratch.Join("mnt"));
    ASSERT_TRUE(Mount.Ready) << Mount.Log();
    const std::string Target = Mount.Point + "/target.bin";
    EXPECT_EQ(fs::file_size(Target), Cache.Data[0].size());
    std::string Bytes;
    EXPECT_EQ(ReadAll(Target, Bytes), EIO);
    const int File = open(Target.c_str(), O_RDONLY);
    ASSERT_GE(File, 0);
    std::vector<uint8_t> Head(4096);
    EXPECT_EQ(pread(File, Head.data(), Head.size(), 0), static_cast<ssize_t>(Head.size()));
    close(File);
    EXPECT_TRUE(std::equal(Head.begin(), Head.end(), Cache.Data[0].begin()));
    for (size_t Other = 1; Other < Cache.Names.size(); ++Other) {
        EXPECT_EQ(ReadAll(Mount.Point + "/" + Cache.Names[Other], Bytes), 0);
        EXPECT_EQ(Bytes, std::string(Cache.Data[Other].begin(), Cache.Data[Other].end()));
    }
    EXPECT_EQ(Mount.Stop(), 0);
}

// Each cache of the catalogue either fails to open (exit 4) or mounts, can be
// walked and read whole, and unmounts with gcfmount ending normally.
TEST(GcfmountMount, HostileCachesNeverBringTheDaemonDown) {
    SKIP_WITHOUT_FUSE();
    ScratchFolder Scratch("gcfmount-hostile");
    size_t MountedCount = 0;
    for (const HostileCache& Sample : HostileCaches()) {
        const std::string Path = Scratch.Join(Sample.Name + ".gcf");
        // The stream is a temporary that is closed at the end of the statement, so the cache is
        // complete on disk before gcfmount opens it.
        std::ofstream(Path, std::ios::binary)
            .write(reinterpret_cast<const char*>(Sample.Bytes.data()),
                   static_cast<std::streamsize>(Sample.Bytes.size()));
        Mounted Mount(Path, Scratch.Join(Sample.Name));
        // A gcfmount that crashed would leave 128 + a signal in Early, and one that hung would
        // leave -1, so neither passes for a refusal. A sample whose Outcome is neither Opens nor
        // Fails is accepted both ways, here and below.
        if (!Mount.Ready) {
            EXPECT_EQ(Mount.Early, kExitCache) << Sample.Name << ": " << Mount.Log();
            EXPECT_NE(Sample.Outcome, OpenOutcome::Opens) << Sample.Name;
            continue;
        }
        EXPECT_NE(Sample.Outcome, OpenOutcome::Fails) << Sample.Name;
        ++MountedCount;
        std::error_code Failure;
        // The error_code forms turn a failed listing into the check after the loop instead of an
        // exception. An increment that fails makes It equal to End, so the loop ends there.
        for (fs::recursive_directory_iterator It(Mount.Point, Failure), End; It != End;
             It.increment(Failure)) {
            std::string Bytes;
            if (!It->is_directory()) {
                const int Result = ReadAll(It->path().string(), Bytes);
                // Damaged data may be an I/O error; any other errno fails the test.
                EXPECT_TRUE(Result == 0 || Result == EIO) << Sample.Name << ": " << Result;
            }
        }
        EXPECT_FALSE(Failure) << Sample.Name << ": " << Failure.message();
        EXPECT_TRUE(Mount.Alive()) << Sample.Name;
        EXPECT_EQ(Mount.Stop(), 0) << Sample.Name;
    }
    // Without this the test would also pass if gcfmount refused the whole catalogue and nothing
    // was ever read through a mount.
    EXPECT_GT(MountedCount, 0u);
}

// Shortens the cache file while it is mounted, first in the middle of the second file's data and
// then to nothing. Reads that need lost bytes must give EIO, and gcfmount must go on serving and
// end with 0.
TEST(GcfmountMount, ACacheCutUnderTheMountGivesIoErrorsNotASignal) {
    SKIP_WITHOUT_FUSE();
    ScratchFolder Scratch("gcfmount-cut");
    CacheWriter Writer;
    const std::string First(300000, 'a');
    const std::string Second(300000, 'b');
    Writer.AddFile(kRootItem, "first", First);
    Writer.AddFile(kRootItem, "second", Second);
    Writer.AddFile(kRootItem, "third", "never read before the cut");
    const CacheImage Image = Writer.Build();
    const std::string Cache = Scratch.Join("c.gcf");
    ASSERT_TRUE(Image.WriteTo(Cache));
    Mounted Mount(Cache, Scratch.Join("mnt"));
    ASSERT_TRUE(Mount.Ready) << Mount.Log();
    // Cuts 1000 bytes into the data that follows "first". Its 300000 bytes take (300000 + 8191) /
    // 8192 = 37 blocks of 0x2000 bytes, 303104 bytes in all, so "first" stays whole and "second"
    // loses nearly everything. The sum relies on "first" lying at the start of the data area in
    // blocks of that size.
    const uint64_t Middle = Image.DataArea + 0x2000 * ((First.size() + 0x1FFF) / 0x2000) + 1000;
    ASSERT_EQ(truncate(Cache.c_str(), static_cast<off_t>(Middle)), 0);
    std::string Bytes;
    EXPECT_EQ(ReadAll(Mount.Point + "/second", Bytes), EIO);
    EXPECT_EQ(ReadAll(Mount.Point + "/first", Bytes), 0);
    EXPECT_TRUE(Bytes == First);
    // What the kernel has cached of "first" is its true bytes and may be
    // served again; "third" has never been read.
    ASSERT_EQ(truncate(Cache.c_str(), 0), 0);
    EXPECT_EQ(ReadAll(Mount.Point + "/third", Bytes), EIO);
    EXPECT_TRUE(Mount.Alive());
    EXPECT_EQ(Mount.Stop(), 0);
}

// A sample of the catalogue written into Scratch, by name.
const HostileCache& SharedSample(const std::vector<HostileCache>& Samples,
                                 const std::string& Name) {
    for (const HostileCache& Sample : Samples) {
        if (Sample.Name == Name) {
            return Sample;
        }
    }
    ADD_FAILURE() << "no sample " << Name;
    return Samples.front();
}

std::string Text(const std::vector<uint8_t>& Data) {
    return std::string(Data.begin(), Data.end());
}

// A file of the mount opened for reads that the kernel does not keep,
// where it can be, and closed when the test leaves, before the mount ends:
// an open file would keep the unmount waiting.
class UncachedFile {
public:
    explicit UncachedFile(const std::string& Path)
        : Descriptor(open(Path.c_str(), O_RDONLY | O_DIRECT)) {
        if (Descriptor < 0) {
            Descriptor = open(Path.c_str(), O_RDONLY);
        }
    }
    ~UncachedFile() {
        if (Descriptor >= 0) {
            close(Descriptor);
        }
    }
    UncachedFile(const UncachedFile&) = delete;
    UncachedFile& operator=(const UncachedFile&) = delete;
    UncachedFile(UncachedFile&& Other) noexcept : Descriptor(Other.Descriptor) {
        Other.Descriptor = -1;
    }
    UncachedFile& operator=(UncachedFile&&) = delete;

    int Get() const { return Descriptor; }

private:
    int Descriptor = -1;
};

// Files that share the blocks of one chain read whole and from any offset
// with the bytes their chain gives from their own first block; one whose
// two pieces take a block twice is an I/O error, and the files around it
// read.
TEST(GcfmountMount, FilesSharingBlocksReadWholeAndAtAnyOffset) {
    SKIP_WITHOUT_FUSE();
    ScratchFolder Scratch("gcfmount-shared");
    for (const HostileCache& Sample : SharedBlockCaches()) {
        SCOPED_TRACE(Sample.Name);
        const std::string Cache = Scratch.Join(Sample.Name + ".gcf");
        CacheImage Image;
        Image.Bytes = Sample.Bytes;
        ASSERT_TRUE(Image.WriteTo(Cache));
        Mounted Mount(Cache, Scratch.Join(Sample.Name));
        ASSERT_TRUE(Mount.Ready) << Mount.Log();
        for (const ExpectedFile& File : Sample.Files) {
            SCOPED_TRACE(File.Path);
            const std::string Path = Mount.Point + "/" + File.Path;
            std::string Bytes;
            if (!File.Data) {
                EXPECT_EQ(ReadAll(Path, Bytes), EIO);
                EXPECT_EQ(Bytes, "");
                continue;
            }
            const std::string Expected = Text(*File.Data);
            EXPECT_EQ(fs::file_size(Path), Expected.size());
            const UncachedFile Reader(Path);
            ASSERT_GE(Reader.Get(), 0);
            for (size_t Offset = 0; Offset < Expected.size(); Offset += 37) {
                char Piece[50];
                const ssize_t Got =
                    pread(Reader.Get(), Piece, sizeof Piece, static_cast<off_t>(Offset));
                const size_t Wanted = std::min(sizeof Piece, Expected.size() - Offset);
                ASSERT_EQ(Got, static_cast<ssize_t>(Wanted)) << Offset;
                EXPECT_EQ(std::string(Piece, Wanted), Expected.substr(Offset, Wanted)) << Offset;
            }
            EXPECT_EQ(ReadAll(Path, Bytes), 0);
            EXPECT_TRUE(Bytes == Expected);
        }
        EXPECT_TRUE(Mount.Alive());
        EXPECT_EQ(Mount.Stop(), 0) << Mount.Log();
    }
}

// The broom cut under the mount while its files are open: first past the
// chain's first block, with the directory whole, then to nothing. Whatever
// is read after a cut is an I/O error or the file's own bytes, kept from
// before it; the daemon, which makes a shared file's runs from the
// directory as the file is read, lives on.
TEST(GcfmountMount, ACacheCutUnderFilesSharingBlocksGivesIoErrorsNotASignal) {
    SKIP_WITHOUT_FUSE();
    ScratchFolder Scratch("gcfmount-shared-cut");
    const std::vector<HostileCache> Samples = SharedBlockCaches();
    const HostileCache& Broom = SharedSample(Samples, "v6-shared-broom");
    const std::string Cache = Scratch.Join("c.gcf");
    CacheImage Image;
    Image.Bytes = Broom.Bytes;
    ASSERT_TRUE(Image.WriteTo(Cache));
    // "from0" takes the whole chain: its first block lies lowest of the
    // chain's, the other files' blocks after it.
    const ExpectedFile& Whole = Broom.Files.at(1);
    ASSERT_EQ(Whole.Path, "from0");
    const auto First = std::search(Broom.Bytes.begin(), Broom.Bytes.end(), Whole.Data->begin(),
                                   Whole.Data->begin() + 64);
    ASSERT_NE(First, Broom.Bytes.end());
    const auto Cut = static_cast<off_t>(First - Broom.Bytes.begin() + 64 + 10);
    Mounted Mount(Cache, Scratch.Join("mnt"));
    ASSERT_TRUE(Mount.Ready) << Mount.Log();
    std::vector<UncachedFile> Open;
    for (const ExpectedFile& File : Broom.Files) {
        Open.emplace_back(Mount.Point + "/" + File.Path);
        ASSERT_GE(Open.back().Get(), 0) << File.Path;
    }
    char Head[64];
    ASSERT_EQ(pread(Open[1].Get(), Head, sizeof Head, 0), 64);
    EXPECT_EQ(std::string(Head, 64), Text(*Whole.Data).substr(0, 64));
    size_t Failed = 0;
    const auto ReadEach = [&](const char* When) {
        for (size_t File = 0; File < Open.size(); ++File) {
            SCOPED_TRACE(std::string(When) + " " + Broom.Files[File].Path);
            const std::string Expected = Text(*Broom.Files[File].Data);
            std::string Got(Expected.size(), '\0');
            const ssize_t Read = pread(Open[File].Get(), Got.data(), Got.size(), 0);
            if (Read < 0) {
                EXPECT_EQ(errno, EIO);
                ++Failed;
            } else {
                EXPECT_EQ(Read, static_cast<ssize_t>(Expected.size()));
                EXPECT_TRUE(Got == Expected);
            }
        }
        EXPECT_TRUE(Mount.Alive()) << Mount.Log();
    };
    ASSERT_EQ(truncate(Cache.c_str(), Cut), 0);
    ReadEach("cut past the first block");
    // Past its first block, "from2" starts, and no read before the cut took
    // a byte of it.
    EXPECT_GT(Failed, 0u);
    ASSERT_EQ(truncate(Cache.c_str(), 0), 0);
    ReadEach("cut to nothing");
    Open.clear();
    EXPECT_TRUE(Mount.Alive());
    EXPECT_EQ(Mount.Stop(), 0) << Mount.Log();
}

// Requests are served by several threads: readers at once in one mount each
// get their own files' bytes, from first reads and not from what the kernel
// kept of an earlier one.
TEST(GcfmountMount, ReadersAtOnceEachGetTheirOwnBytes) {
    SKIP_WITHOUT_FUSE();
    ScratchFolder Scratch("gcfmount-readers");
    constexpr size_t kReaders = 8;
    constexpr size_t kFilesEach = 40;
    CacheWriter Writer;
    std::vector<std::string> Expected;
    for (size_t Reader = 0; Reader < kReaders; ++Reader) {
        const uint32_t Folder = Writer.AddFolder(kRootItem, "r" + std::to_string(Reader));
        for (size_t File = 0; File < kFilesEach; ++File) {
            // Sizes from under a page to several pages, each byte telling its
            // file and position apart.
            std::string Data(100 + (Reader * kFilesEach + File) * 397 % 20000, '\0');
            for (size_t I = 0; I < Data.size(); ++I) {
                // The position counts modulo 251, which does not divide a page: 4096 % 251 is 80,
                // so bytes taken from the neighbouring page of the same file differ from the right
                // ones.
                Data[I] = static_cast<char>(Reader * 31 + File * 7 + I % 251);
            }
            Writer.AddFile(Folder, "f" + std::to_string(File), Data);
            // Appended in reading order, so file File of reader Reader is at Reader * kFilesEach +
            // File, the index the threads use below.
            Expected.push_back(Data);
        }
    }
    const std::string Cache = Scratch.Join("c.gcf");
    ASSERT_TRUE(Writer.Build().WriteTo(Cache));
    Mounted Mount(Cache, Scratch.Join("mnt"));
    ASSERT_TRUE(Mount.Ready) << Mount.Log();
    // One counter for each thread, so no two threads write the same element and no lock is needed.
    // They are compared in the main thread after the joins.
    std::vector<size_t> Wrong(kReaders, 0);
    std::vector<std::thread> Readers;
    for (size_t Reader = 0; Reader < kReaders; ++Reader) {
        // Reader is captured by value because the loop changes it while the thread runs. What is
        // captured by reference outlives the threads, which are joined below.
        Readers.emplace_back([&, Reader] {
            for (size_t File = 0; File < kFilesEach; ++File) {
                std::string Bytes;
                const std::string Path =
                    Mount.Point + "/r" + std::to_string(Reader) + "/f" + std::to_string(File);
                if (ReadAll(Path, Bytes) != 0 || Bytes != Expected[Reader * kFilesEach + File]) {
                    ++Wrong[Reader];
                }
            }
        });
    }
    for (std::thread& Each : Readers) {
        Each.join();
    }
    EXPECT_EQ(Wrong, std::vector<size_t>(kReaders, 0));
    EXPECT_TRUE(Mount.Alive());
    EXPECT_EQ(Mount.Stop(), 0) << Mount.Log();
}

// Reading a file has the files after it in its folder pushed into the
// kernel's cache: whether each later file then comes from what was pushed or
// from its own read, its bytes are its own, and a file whose data is missing
// is never pushed, so that it still reads as an I/O error.
TEST(GcfmountMount, FilesPushedAheadOfAReaderHoldTheirOwnBytes) {
    SKIP_WITHOUT_FUSE();
    ScratchFolder Scratch("gcfmount-pushed");
    constexpr size_t kFiles = 80;
    CacheWriter Writer;
    const uint32_t Folder = Writer.AddFolder(kRootItem, "walked");
    std::vector<std::string> Expected;
    std::vector<uint32_t> Items;
    for (size_t File = 0; File < kFiles; ++File) {
        // Sizes run from 1 byte, for f0, to several pages and then wrap: f45 has 1 + 69435 bytes,
        // f46 has 1 + 978. None is empty.
        std::string Data(1 + File * 1543 % 70000, '\0');
        for (size_t I = 0; I < Data.size(); ++I) {
            // The first byte is File * 13 modulo 256, which differs for all 80 files because 13 is
            // odd, so bytes pushed under the wrong file show at once.
            Data[I] = static_cast<char>(File * 13 + I % 241);
        }
        Items.push_back(Writer.AddFile(Folder, "f" + std::to_string(File), Data));
        Expected.push_back(Data);
    }
    // Close behind f0, so that reading f0 brings the pusher to it.
    constexpr size_t kLost = 5;
    CacheImage Image = Writer.Build();
    // Marks the block entry of this one item as unused, which takes away its data and leaves the
    // file in the listing.
    Image.SetWord(Image.BlockEntry(Image.BlockEntryOfItem[Items[kLost]]), kUnusedBlockMarkerWord);
    const std::string Cache = Scratch.Join("c.gcf");
    ASSERT_TRUE(Image.WriteTo(Cache));
    Mounted Mount(Cache, Scratch.Join("mnt"));
    ASSERT_TRUE(Mount.Ready) << Mount.Log();
    const std::string Walked = Mount.Point + "/walked/f";
    // Listed first, as a walk does, so that the kernel knows every file.
    ASSERT_EQ(
        std::distance(fs::directory_iterator(Mount.Point + "/walked"), fs::directory_iterator()),
        static_cast<std::ptrdiff_t>(kFiles));
    std::string Bytes;
    ASSERT_EQ(ReadAll(Walked + "0", Bytes), 0);
    // Time for the read-ahead to store the files after f0, so that the reads
    // below find them in the kernel's cache rather than racing it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (size_t File = 0; File < kFiles; ++File) {
        const int Result = ReadAll(Walked + std::to_string(File), Bytes);
        if (File == kLost) {
            EXPECT_EQ(Result, EIO);
        } else {
            EXPECT_EQ(Result, 0) << File;
            EXPECT_TRUE(Bytes == Expected[File]) << File;
        }
    }
    // What was pushed, or read, is the files' true bytes, kept after a cut
    // as pages read before it would be.
    ASSERT_EQ(truncate(Cache.c_str(), 0), 0);
    // The cache file is empty now, so these bytes can only come from what the kernel kept. The
    // file without data still gives EIO: no page of it may have been stored.
    ASSERT_EQ(ReadAll(Walked + "1", Bytes), 0);
    EXPECT_TRUE(Bytes == Expected[1]);
    EXPECT_EQ(ReadAll(Walked + std::to_string(kLost), Bytes), EIO);
    EXPECT_TRUE(Mount.Alive());
    EXPECT_EQ(Mount.Stop(), 0) << Mount.Log();
}

// Whether a file's pages are in the kernel's cache, seen without reading
// them: mincore of a mapping faults nothing in.
bool Cached(const std::string& Path) {
    const int File = open(Path.c_str(), O_RDONLY);
    if (File < 0) {
        return false;
    }
    struct stat Status {};
    fstat(File, &Status);
    const auto Size = static_cast<size_t>(Status.st_size);
    // Mapping an empty file fails, so one counts as not cached. The mapping stays valid after the
    // descriptor is closed.
    void* View = mmap(nullptr, Size, PROT_READ, MAP_SHARED, File, 0);
    close(File);
    if (View == MAP_FAILED) {
        return false;
    }
    const auto Page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // One byte for each page, rounded up: 9000 bytes in pages of 4096 make (9000 + 4095) / 4096 =
    // 3.
    std::vector<unsigned char> Resident((Size + Page - 1) / Page);
    // The lowest bit of each byte tells whether that page is resident. All pages must be, so a
    // file that is only partly in the cache counts as not cached.
    const bool All = mincore(View, Size, Resident.data()) == 0 &&
                     std::all_of(Resident.begin(), Resident.end(),
                                 [](unsigned char Flags) { return (Flags & 1) != 0; });
    munmap(View, Size);
    return All;
}

// Walks that read nothing push nothing; a file's read pushes the files after
// it, and while files are read, a folder listed to its end has its first
// files pushed.
TEST(GcfmountMount, PushesFollowReadsNotListings) {
    SKIP_WITHOUT_FUSE();
    ScratchFolder Scratch("gcfmount-pushes");
    CacheWriter Writer;
    for (const char* Folder : {"a", "b"}) {
        const uint32_t Item = Writer.AddFolder(kRootItem, Folder);
        for (int File = 0; File < 4; ++File) {
            Writer.AddFile(Item, "f" + std::to_string(File), std::string(9000, 'x'));
        }
    }
    const std::string Cache = Scratch.Join("c.gcf");
    ASSERT_TRUE(Writer.Build().WriteTo(Cache));
    Mounted Mount(Cache, Scratch.Join("mnt"));
    ASSERT_TRUE(Mount.Ready) << Mount.Log();
    // Reads names alone, to the end of the folder, and opens no file.
    auto List = [&](const std::string& Folder) {
        return std::distance(fs::directory_iterator(Mount.Point + "/" + Folder),
                             fs::directory_iterator());
    };
    // The pusher gives no sign when it is done, so the test waits a fixed time before it looks,
    // both where files must be cached and where they must not.
    const auto Settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); };
    std::string Bytes;
    // Must come before the first read of a file: once something has been read, a listing may push
    // files too, and cached pages would stay.
    EXPECT_EQ(List("a"), 4);
    Settle();
    EXPECT_FALSE(Cached(Mount.Point + "/a/f0"));
    EXPECT_FALSE(Cached(Mount.Point + "/a/f1"));
    // Reads f1 and not f0, so that one file of the folder lies before the one read and can show
    // that pushing goes forward only.
    ASSERT_EQ(ReadAll(Mount.Point + "/a/f1", Bytes), 0);
    // The same listing as that of "a" above, but after a file was read, so this time the folder's
    // files are expected in the cache.
    EXPECT_EQ(List("b"), 4);
    Settle();
    struct Case {
        const char* File;
        bool Pushed;
    };
    // "a/f1" is missing on purpose: the test's own read cached it, so it would tell nothing about
    // pushing.
    const Case Cases[] = {
        {"a/f0", false}, // before the file read
        {"a/f2", true},  {"a/f3", true}, {"b/f0", true}, {"b/f3", true},
    };
    for (const Case& Each : Cases) {
        EXPECT_EQ(Cached(Mount.Point + "/" + Each.File), Each.Pushed) << Each.File;
    }
    EXPECT_EQ(Mount.Stop(), 0) << Mount.Log();
}

// Ends a connection that nobody answers any more, through the kernel's
// fusectl files (mounted here when they are not), so that a daemon stuck in
// a store, and readers stuck behind it, can end and the test fails instead
// of hanging.
void AbortConnection(dev_t Device) {
    const std::string Connections = "/sys/fs/fuse/connections";
    if (!fs::exists(Connections + "/" + std::to_string(Device))) {
        mount("none", Connections.c_str(), "fusectl", 0, nullptr);
    }
    std::ofstream(Connections + "/" + std::to_string(Device) + "/abort") << "1";
}

// Waits up to 20 seconds for a child: its exit code, 128 + a signal, or -1
// when it has not ended.
int WaitAtMost20s(pid_t Child) {
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int Status = 0;
    while (waitpid(Child, &Status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > Deadline) {
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
}

// The read-ahead stores files that readers walking the tree are about to
// read, and a store waits for a page that such a read holds until it is
// answered. Ending the mount in the middle of it, by an unmount or by a
// signal, and at different moments, ends the daemon normally, unmounted.
TEST(GcfmountMount, EndingDuringABusyWalkEndsTheDaemon) {
    SKIP_WITHOUT_FUSE();
    ScratchFolder Scratch("gcfmount-busy");
    constexpr size_t kFolders = 20;
    constexpr size_t kFilesEach = 60;
    CacheWriter Writer;
    for (size_t Folder = 0; Folder < kFolders; ++Folder) {
        const uint32_t Item = Writer.AddFolder(kRootItem, "d" + std::to_string(Folder));
        for (size_t File = 0; File < kFilesEach; ++File) {
            Writer.AddFile(Item, "f" + std::to_string(File),
                           std::string(30000 + File * 100, static_cast<char>('a' + File % 26)));
        }
    }
    const std::string Cache = Scratch.Join("c.gcf");
    ASSERT_TRUE(Writer.Build().WriteTo(Cache));
    struct Case {
        const char* Name;
        int Signal; // 0: a lazy unmount, so that the readers' files do not hold it
        int AfterMs;
    };
    const Case Cases[] = {
        {"unmount-0", 0, 0},    {"unmount-5", 0, 5},    {"unmount-10", 0, 10},
        {"term-0", SIGTERM, 0}, {"term-5", SIGTERM, 5}, {"term-20", SIGTERM, 20},
        {"int-2", SIGINT, 2},   {"hup-10", SIGHUP, 10},
    };
    for (const Case& Each : Cases) {
        Mounted Mount(Cache, Scratch.Join(Each.Name));
        ASSERT_TRUE(Mount.Ready) << Each.Name << ": " << Mount.Log();
        struct stat Root {};
        ASSERT_EQ(stat(Mount.Point.c_str(), &Root), 0);
        std::atomic<bool> Done{false};
        std::vector<std::thread> Readers;
        for (size_t Reader = 0; Reader < 8; ++Reader) {
            Readers.emplace_back([&, Reader] {
                for (size_t Folder = Reader; !Done; Folder = (Folder + 1) % kFolders) {
                    const std::string Path = Mount.Point + "/d" + std::to_string(Folder);
                    std::error_code Failure;
                    for (fs::directory_iterator It(Path, Failure), End; !Done && It != End;
                         It.increment(Failure)) {
                        std::string Bytes;
                        if (ReadAll(It->path().string(), Bytes) != 0) {
                            return;
                        }
                    }
                    if (Failure) {
                        return;
                    }
                }
            });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(Each.AfterMs));
        if (Each.Signal == 0) {
            EXPECT_EQ(Unmount(Mount.Point, true), 0) << Each.Name;
        } else {
            EXPECT_EQ(kill(Mount.Child, Each.Signal), 0) << Each.Name;
        }
        const int Exit = WaitAtMost20s(Mount.Child);
        if (Exit < 0) {
            AbortConnection(Root.st_dev);
            kill(Mount.Child, SIGKILL);
        } else {
            Mount.Child = -1;
        }
        Done = true;
        for (std::thread& Reader : Readers) {
            Reader.join();
        }
        ASSERT_EQ(Exit, 0) << Each.Name << ": gcfmount did not end well: " << Mount.Log();
        EXPECT_FALSE(IsMounted(Mount.Point)) << Each.Name;
    }
}

// A cache updated in place keeps a file's blocks scattered and some files in
// pieces: reads at any offset and of any length find their bytes across the
// runs, as a whole read does.
TEST(GcfmountMount, FragmentedFilesReadWholeAndAtAnyOffset) {
    SKIP_WITHOUT_FUSE();
    ScratchFolder Scratch("gcfmount-fragmented");
    WriterOptions Options;
    Options.BlockSize = 512;
    Options.Fragment = 5;
    CacheWriter Writer(Options);
    std::vector<std::string> Files;
    for (uint32_t File = 0; File < 12; ++File) {
        std::string Data(File * 1500 + 7, '\0');
        for (size_t At = 0; At < Data.size(); ++At) {
            Data[At] = static_cast<char>(At * 7 + At / 509 + File);
        }
        Files.push_back(Data);
        Writer.AddFile(kRootItem, "f" + std::to_string(10 + File), Data);
    }
    const CacheImage Image = Writer.Build();
    ASSERT_TRUE(Image.WriteTo(Scratch.Join("c.gcf")));
    Mounted Mount(Scratch.Join("c.gcf"), Scratch.Join("mnt"));
    ASSERT_TRUE(Mount.Ready) << Mount.Log();
    for (uint32_t File = 0; File < Files.size(); ++File) {
        SCOPED_TRACE(File);
        const std::string Path = Mount.Point + "/f" + std::to_string(10 + File);
        std::string Bytes;
        EXPECT_EQ(ReadAll(Path, Bytes), 0);
        EXPECT_TRUE(Bytes == Files[File]);
        const UncachedFile Reader(Path);
        ASSERT_GE(Reader.Get(), 0);
        for (size_t Offset = 1; Offset < Files[File].size(); Offset += 997) {
            char Piece[700];
            const ssize_t Got =
                pread(Reader.Get(), Piece, sizeof Piece, static_cast<off_t>(Offset));
            const size_t Expected = std::min(sizeof Piece, Files[File].size() - Offset);
            ASSERT_EQ(Got, static_cast<ssize_t>(Expected));
            EXPECT_EQ(std::string(Piece, Expected), Files[File].substr(Offset, Expected));
        }
    }
    EXPECT_EQ(Mount.Stop(), 0);
}

// A sparse cache of 6 GiB whose data area reaches past 4 GiB, with one
// item's data there; the hole costs no disk.
TEST(GcfmountMount, ASixGibCacheWithDataPastFourGib) {
    SKIP_WITHOUT_FUSE();
    ScratchFolder Scratch("gcfmount-large");
    constexpr uint64_t kBlock = 0x2000;
    constexpr uint64_t kFileSize = 6ull << 30;
    CacheWriter Writer(WriterOptions{6, static_cast<uint32_t>(kBlock)});
    const std::string Near = "near the start";
    const std::string Far(20000, 'z');
    Writer.AddFile(kRootItem, "near.txt", Near);
    const uint32_t FarItem = Writer.AddFile(kRootItem, "far.bin", Far);
    CacheImage Image = Writer.Build();
    // The block that holds the position 5 GiB, counted from the data area and rounded down. Beside
    // it, 20000 bytes need (20000 + 8191) / 8192 = 3 blocks.
    const uint64_t FarBlock = ((5ull << 30) - Image.DataArea) / kBlock;
    const uint64_t FarBlocks = (Far.size() + kBlock - 1) / kBlock;
    // The table must reach the last of the far blocks before they can be chained in it, so this
    // comes before ChainBlocks.
    Image.WidenWordTable(static_cast<uint32_t>(FarBlock + FarBlocks));
    Image.ChainBlocks(static_cast<uint32_t>(FarBlock), static_cast<uint32_t>(FarBlocks));
    const uint64_t Blocks = (kFileSize - Image.DataArea) / kBlock;
    Image.SetWord(Image.DataBlockHeader + 4, static_cast<uint32_t>(Blocks));
    // Points the file's block entry at the far chain. The item keeps its size, and the bytes the
    // writer stored near the start are no longer what it refers to.
    Image.SetWord(Image.BlockEntry(Image.BlockEntryOfItem[FarItem]) + 12,
                  static_cast<uint32_t>(FarBlock));
    const std::string Cache = Scratch.Join("large.gcf");
    ASSERT_TRUE(Image.WriteTo(Cache));
    const int File = open(Cache.c_str(), O_WRONLY);
    ASSERT_GE(File, 0);
    // Takes DataArea as it stands after the table was widened, the same value the image was
    // written with.
    const auto FarAt = static_cast<off_t>(Image.DataArea + FarBlock * kBlock);
    ASSERT_EQ(pwrite(File, Far.data(), Far.size(), FarAt), static_cast<ssize_t>(Far.size()));
    // Extends the file to the end of its last whole block, at most 6 GiB, so its length agrees
    // with the block count set above. The stretches not written stay holes.
    ASSERT_EQ(ftruncate(File, static_cast<off_t>(Image.DataArea + Blocks * kBlock)), 0);
    close(File);
    // Makes sure the test tests something: an offset cut to 32 bits would land 4 GiB lower, in the
    // hole, and read zeros instead of 'z'.
    ASSERT_GT(FarAt, 0x100000000ll);

    Mounted Mount(Cache, Scratch.Join("mnt"));
    ASSERT_TRUE(Mount.Ready) << Mount.Log();
    EXPECT_EQ(fs::file_size(Mount.Point + "/far.bin"), Far.size());
    std::string Bytes;
    EXPECT_EQ(ReadAll(Mount.Point + "/far.bin", Bytes), 0);
    EXPECT_TRUE(Bytes == Far);
    EXPECT_EQ(ReadAll(Mount.Point + "/near.txt", Bytes), 0);
    EXPECT_EQ(Bytes, Near);
    EXPECT_EQ(Mount.Stop(), 0);
}

// The daemon of a mount made without -f: the process whose command line
// starts with gcfmount's path and names Needle, or -1.
pid_t DaemonNaming(const std::string& Needle) {
    // Walks the numeric names of /proc, which are process numbers. The last match wins, so Needle
    // must belong to one mount only, and it must be the mount point as gcfmount was given it,
    // relative or not.
    pid_t Daemon = -1;
    for (const fs::directory_entry& Entry : fs::directory_iterator("/proc")) {
        const std::string Name = Entry.path().filename().string();
        if (Name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        // The arguments are separated by zero bytes, which std::string holds like any others, so
        // the search runs past them. A process that ended meanwhile gives an empty string and does
        // not match.
        const std::string Command = Contents(Entry.path().string() + "/cmdline");
        if (Command.find(GCFMOUNT_PATH) == 0 && Command.find(Needle) != std::string::npos) {
            Daemon = static_cast<pid_t>(std::stol(Name));
        }
    }
    return Daemon;
}

// Whether a process is gone (or a zombie, whose end its parent has not
// collected) within ten seconds.
bool Ends(pid_t Process) {
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The daemon is not collected through waitpid here, so its state is read from /proc. An empty
    // text means the process is gone, and "1234 (gcfmount) Z 1" means it is a zombie.
    auto Gone = [Process] {
        const std::string Status = Contents("/proc/" + std::to_string(Process) + "/stat");
        return Status.empty() || Status.find(") Z ") != std::string::npos;
    };
    while (!Gone() && std::chrono::steady_clock::now() < Deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return Gone();
}

// Without -f gcfmount returns once mounted; unmounting ends its daemon and
// leaves the mount point as it was.
TEST(GcfmountMount, UnmountLeavesNothingBehind) {
    SKIP_WITHOUT_FUSE();
    ScratchFolder Scratch("gcfmount-unmount");
    // Canonical, because the same string is looked up in the mount table and in the daemon's
    // command line.
    const std::string Point = fs::weakly_canonical(Scratch.Join("mnt")).string();
    fs::create_directories(Point);
    std::string Output;
    ASSERT_EQ(RunProgram({GCFMOUNT_PATH, GCF_SAMPLE_CACHE, Point}, Output, Scratch.Join("log")), 0)
        << Output;
    // Checked without waiting: gcfmount without -f must not return success before the mount is in
    // place.
    ASSERT_TRUE(IsMounted(Point));
    // Found while the mount is up, since afterwards there would be no process left to look for.
    const pid_t Daemon = DaemonNaming(Point);
    ASSERT_GT(Daemon, 0);
    EXPECT_EQ(Unmount(Point), 0);
    EXPECT_TRUE(Ends(Daemon)) << "the daemon is still running";
    EXPECT_FALSE(IsMounted(Point));
    EXPECT_TRUE(fs::is_empty(Point));
    // rmdir refuses a folder that is still a mount point or not empty, so its success confirms
    // both checks above.
    EXPECT_EQ(rmdir(Point.c_str()), 0);
}

// SIGTERM, SIGHUP or SIGINT unmount the folder, also one given relative to
// the folder gcfmount was started in (the daemon runs in "/"), and with -f
// gcfmount then ends with 0. The mount point is left usable, not a dead
// mount ("Transport endpoint is not connected").
TEST(GcfmountMount, ASignalUnmountsARelativeMountPointAndEndsWithSuccess) {
    SKIP_WITHOUT_FUSE();
    ScratchFolder Scratch("gcfmount-signal");
    struct Case {
        const char* Name;
        int Signal;
        bool Foreground;
    };
    const Case Cases[] = {
        {"term-bg", SIGTERM, false}, {"hup-bg", SIGHUP, false}, {"term-fg", SIGTERM, true},
        {"hup-fg", SIGHUP, true},    {"int-fg", SIGINT, true},
    };
    const std::string Here = Scratch.Path();
    for (const Case& Each : Cases) {
        const std::string Relative = std::string("mnt/") + Each.Name;
        // The absolute form for the mount table and for stat; gcfmount itself gets Relative and
        // has to resolve it against Here.
        const std::string Point = fs::weakly_canonical(Here + "/" + Relative).string();
        if (Each.Foreground) {
            Mounted Mount(GCF_SAMPLE_CACHE, Relative, Here);
            ASSERT_TRUE(Mount.Ready) << Each.Name << ": " << Mount.Log();
            // No fusermount3 is run by the test: the signal alone must bring about the unmount.
            // That is why the child is collected here rather than by Stop, which would unmount
            // too.
            ASSERT_EQ(kill(Mount.Child, Each.Signal), 0);
            int Status = 0;
            ASSERT_EQ(waitpid(Mount.Child, &Status, 0), Mount.Child);
            Mount.Child = -1;
            EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0)
                << Each.Name << ": " << Status << " " << Mount.Log();
        } else {
            fs::create_directories(Point);
            std::string Output;
            ASSERT_EQ(RunProgram({GCFMOUNT_PATH, GCF_SAMPLE_CACHE, Relative}, Output,
                                 Scratch.Join(std::string(Each.Name) + ".log"), Here),
                      0)
                << Each.Name << ": " << Output;
            ASSERT_TRUE(IsMounted(Point)) << Each.Name;
            // Looked up by Relative, which is what stands in the daemon's command line.
            const pid_t Daemon = DaemonNaming(Relative);
            ASSERT_GT(Daemon, 0) << Each.Name;
            ASSERT_EQ(kill(Daemon, Each.Signal), 0);
            EXPECT_TRUE(Ends(Daemon)) << Each.Name;
        }
        EXPECT_FALSE(IsMounted(Point)) << Each.Name;
        // Reached only after a failure: removes the mount left behind, so that it does not stay
        // over the scratch folder.
        if (IsMounted(Point)) {
            Unmount(Point, true);
        }
        struct stat Status {};
        // On a dead mount stat fails with ENOTCONN, so success shows that the plain folder is
        // back.
        EXPECT_EQ(stat(Point.c_str(), &Status), 0) << Each.Name << ": " << std::strerror(errno);
        EXPECT_TRUE(fs::is_empty(Point)) << Each.Name;
    }
}

// A daemon killed outright leaves a dead mount ("Transport endpoint is not
// connected"), which fusermount3 -u removes, as README says; the folder can
// then be mounted again.
TEST(GcfmountMount, ADeadMountAfterAKillIsRemovedByAnUnmount) {
    SKIP_WITHOUT_FUSE();
    ScratchFolder Scratch("gcfmount-killed");
    {
        Mounted Mount(GCF_SAMPLE_CACHE, Scratch.Join("mnt"));
        ASSERT_TRUE(Mount.Ready) << Mount.Log();
        ASSERT_EQ(kill(Mount.Child, SIGKILL), 0);
        ASSERT_EQ(waitpid(Mount.Child, nullptr, 0), Mount.Child);
        Mount.Child = -1;
        struct stat Status {};
        EXPECT_EQ(stat(Mount.Point.c_str(), &Status), -1);
        EXPECT_EQ(errno, ENOTCONN) << std::strerror(errno);
        // Mounting again says what the folder is and what clears it.
        std::string Output;
        EXPECT_EQ(RunProgram({GCFMOUNT_PATH, GCF_SAMPLE_CACHE, Mount.Point}, Output,
                             Scratch.Join("again.log")),
                  1);
        EXPECT_NE(Output.find(Mount.Point + " is a mount whose gcfmount has gone"),
                  std::string::npos)
            << Output;
        EXPECT_NE(Output.find("fusermount3 -u " + Mount.Point + " clears it"), std::string::npos)
            << Output;
        EXPECT_EQ(Unmount(Mount.Point), 0);
        EXPECT_FALSE(IsMounted(Mount.Point));
        EXPECT_TRUE(fs::is_empty(Mount.Point));
    }
    Mounted Again(GCF_SAMPLE_CACHE, Scratch.Join("mnt"));
    ASSERT_TRUE(Again.Ready) << Again.Log();
    EXPECT_EQ(Contents(Again.Point + "/readme.txt"), Contents(GCF_SAMPLE_TREE "/readme.txt"));
    EXPECT_EQ(Again.Stop(), 0);
}

// The steps of a mount as /etc/fstab makes it ("CACHE MOUNTPOINT
// fuse.gcfmount ro,nofail 0 0"), run in the calling process: mount(8), with
// source and target given, needs no fstab line, and runs mount.fuse3, which
// runs gcfmount from the default PATH, since mount(8) passes no PATH on.
// So this runs in a mount namespace of its own, with gcfmount bound over
// /usr/local/sbin there only. What failed, or empty.
std::string MountAsFstabDoes(const std::string& Scratch, const std::string& Point) {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return std::string("no mount namespace of its own: ") + std::strerror(errno);
    }
    const std::string Programs = Scratch + "/sbin";
    fs::create_directories(Programs);
    fs::create_symlink(GCFMOUNT_PATH, Programs + "/gcfmount");
    if (mount(Programs.c_str(), "/usr/local/sbin", nullptr, MS_BIND, nullptr) != 0) {
        return std::string("cannot bind /usr/local/sbin: ") + std::strerror(errno);
    }
    std::string Output;
    const int Mounted = RunProgram(
        {"/usr/bin/mount", "-t", "fuse.gcfmount", "-o", "ro,nofail", GCF_SAMPLE_CACHE, Point},
        Output, Scratch + "/mount.log");
    if (Mounted != 0) {
        return "mount -t fuse.gcfmount ended with " + std::to_string(Mounted) + ": " + Output;
    }
    std::string Failed;
    struct statvfs Space {};
    if (!IsMounted(Point)) {
        Failed = "nothing mounted";
    } else if (Contents(Point + "/readme.txt") != Contents(GCF_SAMPLE_TREE "/readme.txt")) {
        Failed = "readme.txt differs";
    } else if (statvfs(Point.c_str(), &Space) != 0 || (Space.f_flag & ST_RDONLY) == 0) {
        Failed = "not read-only";
    }
    const int Unmounted = RunProgram({"/usr/bin/umount", Point}, Output, Scratch + "/umount.log");
    if (Failed.empty() && (Unmounted != 0 || IsMounted(Point))) {
        Failed = "umount ended with " + std::to_string(Unmounted) + ": " + Output;
    }
    return Failed;
}

// mount -t fuse.gcfmount, as /etc/fstab's line is mounted, through
// mount.fuse3 and the options it passes (-o ro,dev,suid); umount ends it.
TEST(GcfmountMount, MountTypeFuseGcfmountAsFstabMountsIt) {
    SKIP_WITHOUT_FUSE();
    if (access("/usr/bin/mount", X_OK) != 0 || access("/sbin/mount.fuse3", X_OK) != 0) {
        GTEST_SKIP() << "mount or mount.fuse3 is not installed";
    }
    ScratchFolder Scratch("gcfmount-fstab");
    const std::string Point = fs::weakly_canonical(Scratch.Join("mnt")).string();
    fs::create_directories(Point);
    const std::string Log = Scratch.Join("steps.log");
    const pid_t Child = fork();
    if (Child == 0) {
        std::ofstream(Log) << MountAsFstabDoes(Scratch.Path(), Point);
        _exit(0);
    }
    EXPECT_EQ(WaitAtMost20s(Child), 0);
    if (Contents(Log).rfind("no mount namespace", 0) == 0) {
        GTEST_SKIP() << Contents(Log);
    }
    EXPECT_EQ(Contents(Log), "");
    EXPECT_FALSE(IsMounted(Point)); // nothing of the namespace shows here
}

TEST(GcfmountMount, SeveralMountsAtOnceAreIndependent) {
    SKIP_WITHOUT_FUSE();
    ScratchFolder Scratch("gcfmount-several");
    // Held by pointer because Mounted can be neither copied nor moved, which a vector of the
    // objects themselves would need in order to grow.
    std::vector<std::unique_ptr<Mounted>> Mounts;
    std::vector<std::map<std::string, Seen>> Trees;
    for (uint32_t Seed = 1; Seed <= 3; ++Seed) {
        CacheWriter Writer;
        const uint32_t Folder = Writer.AddFolder(kRootItem, "cache" + std::to_string(Seed));
        // Length and content both depend on Seed: 1000 times '1', 2000 times '2', 3000 times '3'.
        // An answer from the wrong mount would differ in name, size and bytes.
        Writer.AddFile(Folder, "own.txt", std::string(Seed * 1000, static_cast<char>('0' + Seed)));
        const std::string Cache = Scratch.Join(std::to_string(Seed) + ".gcf");
        ASSERT_TRUE(Writer.Build().WriteTo(Cache));
        Mounts.push_back(
            std::make_unique<Mounted>(Cache, Scratch.Join("mnt" + std::to_string(Seed))));
        ASSERT_TRUE(Mounts.back()->Ready) << Mounts.back()->Log();
    }
    // Walked only when all three are up, so that each tree is read with the others mounted beside
    // it.
    for (const auto& Mount : Mounts) {
        Trees.push_back(Walk(Mount->Point));
    }
    // Stops the middle one first; the loop then checks that the first and the third still run and
    // give the same bytes as before.
    EXPECT_EQ(Mounts[1]->Stop(), 0);
    for (const uint32_t Index : {0u, 2u}) {
        const std::string Name = "cache" + std::to_string(Index + 1);
        // The folder and its one file, and nothing of the other caches.
        EXPECT_EQ(Trees[Index].size(), 2u);
        EXPECT_EQ(Trees[Index].at(Name + "/own.txt").Size, (Index + 1) * 1000u);
        EXPECT_TRUE(Mounts[Index]->Alive());
        EXPECT_TRUE(Walk(Mounts[Index]->Point).at(Name + "/own.txt").Bytes ==
                    Trees[Index].at(Name + "/own.txt").Bytes);
        EXPECT_EQ(Mounts[Index]->Stop(), 0);
    }
    EXPECT_EQ(Trees[1].count("cache2/own.txt"), 1u);
}

} // namespace
