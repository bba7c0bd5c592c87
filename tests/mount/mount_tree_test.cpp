// The tree gcfmount shows and the bytes it reads, checked without a mount.
#include "tests/support/checksum_cases.h"
#include "tests/support/item_entries.h"
#include "tests/support/scratch_folder.h"
#include "tools/cache_mount.h"
#include "tools/unreadable_log.h"
#include "writer/cache_writer.h"
#include "writer/hostile_caches.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using gcf::mount::CacheMount;
using gcf::mount::kNoNode;
using gcf::mount::kRootNode;
using gcf::mount::MountTree;
using gcf::mount::UnreadableLog;
using namespace gcf::testing;
using namespace gcf::writer;

namespace {

// Full path of a node, '/' between names.
std::string PathOf(const MountTree& Tree, uint32_t Node) {
    std::string Path;
    // Climbs from the node to the root and puts each parent's name in front: x.txt inside F gives
    // "x.txt", then "F/x.txt". The root itself gives an empty string. There is no check for
    // kNoNode, so callers must pass a node that exists.
    for (; Node != kRootNode; Node = Tree.Node(Node).Parent) {
        Path = std::string(Tree.Name(Node)) + (Path.empty() ? "" : "/" + Path);
    }
    return Path;
}

// Follows a '/' path from the root through the lookup table.
uint32_t Find(const MountTree& Tree, const std::string& Path) {
    uint32_t Node = kRootNode;
    size_t Start = 0;
    // A failed lookup ends the walk at once, so a missing part anywhere in the path gives kNoNode.
    // An empty path never enters the loop and gives the root, which the table cases below rely on.
    while (Node != kNoNode && Start < Path.size()) {
        // With no further '/', find gives npos and the minimum turns that into the end of the
        // path. For "F/x.txt" the parts end at 1 and then 7, and Start goes 0, 2, 8, which is past
        // the size of 7 and ends the loop.
        const size_t End = std::min(Path.find('/', Start), Path.size());
        Node = Tree.Child(Node, std::string_view(Path).substr(Start, End - Start));
        Start = End + 1;
    }
    return Node;
}

// Writes a cache image into a scratch folder and mounts it from there. The member order matters:
// Path is built from Folder, and since members are destroyed in reverse, Mount goes away before
// the folder its cache file lies in.
struct MountedImage {
    ScratchFolder Folder{"mount-tree"};
    std::string Path = Folder.Join("cache.gcf");
    CacheMount Mount;
    std::string Error;

    // The image is written and opened here, so a test must make its changes to the image before
    // constructing this. Failures are recorded without stopping the test, because gtest's fatal
    // ASSERT macros cannot be used in a constructor.
    explicit MountedImage(const CacheImage& Image) {
        EXPECT_TRUE(Image.WriteTo(Path));
        EXPECT_TRUE(Mount.Open(Path, Error)) << Error;
    }
    // Reads through the mount by path. Failure receives the mount's own result, 0 or an errno
    // value such as EIO, and the returned string holds just the bytes the mount says it delivered,
    // not the whole buffer.
    std::string Read(const std::string& Item, uint64_t Offset, size_t Count, int& Failure) {
        std::vector<uint8_t> Buffer(Count);
        size_t Length = 0;
        Failure = Mount.Read(Find(Mount.Tree(), Item), Offset, Count, Buffer.data(), Length);
        EXPECT_LE(Length, Count);
        return std::string(Buffer.begin(), Buffer.begin() + static_cast<std::ptrdiff_t>(Length));
    }
};

// A tree whose paths clash or cannot be shown, each case beside a plain item.
TEST(MountTree, PathsThatCannotBeShownAreLeftOutAndCounted) {
    CacheWriter Writer;
    const uint32_t Folder = Writer.AddFolder(kRootItem, "F");
    Writer.AddFile(Folder, "x.txt", "x");
    Writer.AddFile(Folder, "", "same path as F"); // duplicate of the folder F
    const uint32_t Plain = Writer.AddFile(kRootItem, "plain", "data");
    Writer.AddFile(Plain, "child", "under a file"); // below a file
    const uint32_t Slashed = Writer.AddFolder(kRootItem, "a/b");
    Writer.AddFile(Slashed, "c", "below a left-out item");
    Writer.AddFile(Folder, ".", "dot");
    Writer.AddFile(kRootItem, "twin", "first");
    const uint32_t Empty = Writer.AddFolder(kRootItem, "twin2");
    Writer.AddFile(Empty, "", "second twin2 path, a file behind a folder");
    Writer.AddFile(kRootItem, std::string(255, 'n'), "the longest name a folder holds");
    Writer.AddFile(kRootItem, std::string(256, 'n'), "a byte too long");
    MountedImage Image(Writer.Build());

    const MountTree& Tree = Image.Mount.Tree();
    std::set<std::string> Shown;
    // Node 0 is the root, whose path is empty, so the walk starts at 1.
    for (uint32_t Node = 1; Node < Tree.NodeCount(); ++Node) {
        Shown.insert(PathOf(Tree, Node));
    }
    EXPECT_EQ(Shown, (std::set<std::string>{"F", "F/x.txt", "plain", "twin", "twin2",
                                            std::string(255, 'n')}));
    EXPECT_TRUE(Tree.IsDirectory(Find(Tree, "F")));
    // The folder came first and keeps the path; the file that arrives later with the same path
    // must not replace it.
    EXPECT_TRUE(Tree.IsDirectory(Find(Tree, "twin2")));
    EXPECT_FALSE(Tree.IsDirectory(Find(Tree, "plain")));
    const gcf::mount::LeftOutCounts& Out = Tree.LeftOut();
    // The two duplicates are the empty names under F and under twin2, each of which ends up with
    // its folder's own path. Every left-out item falls under exactly one reason: 13 items were
    // added, 6 are shown and 7 are counted here. The item "c" counts as having no folder above
    // because "a/b" was itself left out.
    EXPECT_EQ(Out.DuplicatePath, 2u);
    EXPECT_EQ(Out.BelowFile, 1u);
    EXPECT_EQ(Out.SlashInName, 1u);
    EXPECT_EQ(Out.NoFolderAbove, 1u);
    EXPECT_EQ(Out.UnusableName, 1u);
    EXPECT_EQ(Out.LongName, 1u);
    EXPECT_EQ(Out.Total(), 7u);
}

TEST(MountTree, FoldersListTheirChildrenInItemOrderAndCountSubfolders) {
    CacheWriter Writer;
    const uint32_t Top = Writer.AddFolder(kRootItem, "top");
    Writer.AddFile(Top, "b", "1");
    Writer.AddFolder(Top, "sub");
    Writer.AddFile(Top, "a", "22");
    MountedImage Image(Writer.Build());
    const MountTree& Tree = Image.Mount.Tree();
    const gcf::mount::MountNode& Folder = Tree.Node(Find(Tree, "top"));
    ASSERT_EQ(Folder.ChildCount, 3u);
    EXPECT_EQ(Folder.SubFolders, 1u);
    std::vector<std::string> Names;
    for (uint32_t I = 0; I < Folder.ChildCount; ++I) {
        Names.emplace_back(Tree.Name(Tree.ChildAt(Folder, I)));
    }
    // The names were added in an order that is not alphabetical, so a tree that sorted its
    // children would fail here.
    EXPECT_EQ(Names, (std::vector<std::string>{"b", "sub", "a"}));
    EXPECT_EQ(Tree.Child(Find(Tree, "top"), "missing"), kNoNode);

    struct stat Status {};
    Image.Mount.Attributes(Find(Tree, "top"), Status);
    EXPECT_EQ(Status.st_mode, static_cast<mode_t>(S_IFDIR | 0755));
    // Follows the Unix convention for directory links: two for the folder itself plus one for each
    // subfolder, here 2 + 1. The two files do not count.
    EXPECT_EQ(Status.st_nlink, 3u);
    EXPECT_EQ(Status.st_uid, getuid());
    Image.Mount.Attributes(Find(Tree, "top/a"), Status);
    EXPECT_EQ(Status.st_mode, static_cast<mode_t>(S_IFREG | 0444));
    EXPECT_EQ(Status.st_size, 2);
    // Items are expected to carry the modification time of the cache file itself, down to the
    // nanosecond.
    struct stat Cache {};
    ASSERT_EQ(stat(Image.Path.c_str(), &Cache), 0);
    EXPECT_EQ(Status.st_mtim.tv_sec, Cache.st_mtim.tv_sec);
    EXPECT_EQ(Status.st_mtim.tv_nsec, Cache.st_mtim.tv_nsec);
}

// What is pushed ahead of a reader: the files after the one read in its
// folder, never anything of another folder, bounded in files and bytes.
TEST(MountTree, FilesAfterAReadAreItsLaterSiblingsWithinTheBounds) {
    CacheWriter Writer;
    const uint32_t Top = Writer.AddFolder(kRootItem, "top");
    Writer.AddFile(Top, "a", std::string(100, 'a'));
    Writer.AddFile(Top, "b", std::string(200, 'b'));
    const uint32_t Sub = Writer.AddFolder(Top, "sub");
    Writer.AddFile(Sub, "inner", std::string(10, 'i'));
    Writer.AddFile(Top, "empty", "");
    Writer.AddFile(Top, "big", std::string(5000, 'g'));
    Writer.AddFile(Top, "c", std::string(300, 'c'));
    Writer.AddFile(Top, "d", std::string(400, 'd'));
    Writer.AddFile(kRootItem, "loose", "l");
    MountedImage Image(Writer.Build());
    const MountTree& Tree = Image.Mount.Tree();
    struct Case {
        const char* Read;
        size_t MaxFiles;
        uint64_t MaxBytes;
        std::vector<std::string> Expected;
    };
    // The sizes are a 100, b 200, big 5000, c 300 and d 400. A file that does not fit the bytes
    // left is passed over and the search goes on: with 1000 bytes after a, b fits, big does not,
    // then c and d bring the sum to 900. The limit is inclusive, since 200 + 300 exactly fills
    // 500. Folders and empty files never appear in the result. A folder may be the starting point
    // too, and the root, having no siblings, gives nothing.
    const Case Cases[] = {
        {"top/a", 10, 1000, {"top/b", "top/c", "top/d"}},
        {"top/a", 10, 100000, {"top/b", "top/big", "top/c", "top/d"}},
        {"top/a", 2, 100000, {"top/b", "top/big"}},
        {"top/a", 10, 500, {"top/b", "top/c"}},
        {"top/a", 10, 199, {}},
        {"top/a", 0, 1000, {}},
        {"top/b", 10, 1000, {"top/c", "top/d"}},
        {"top/c", 10, 1000, {"top/d"}},
        {"top/d", 10, 1000, {}},
        {"top/sub/inner", 10, 1000, {}},
        {"top", 10, 1000, {"loose"}},
        {"loose", 10, 1000, {}},
        {"", 10, 1000, {}},
    };
    for (const Case& Each : Cases) {
        // Starts with a leftover entry, so the call has to replace the list's contents, even when
        // it finds nothing, rather than append to them.
        std::vector<uint32_t> Files{kNoNode};
        Tree.FilesAfter(Find(Tree, Each.Read), Each.MaxFiles, Each.MaxBytes, Files);
        std::vector<std::string> Paths;
        for (const uint32_t File : Files) {
            Paths.push_back(PathOf(Tree, File));
        }
        EXPECT_EQ(Paths, Each.Expected)
            << Each.Read << " " << Each.MaxFiles << " " << Each.MaxBytes;
    }
    // From a folder's listing: its files from a position on.
    struct FromCase {
        const char* Folder;
        uint32_t Position;
        std::vector<std::string> Expected;
    };
    // Position counts children of every kind, not just files: in top, a is 0, b 1, sub 2, empty 3,
    // big 4, c 5 and d 6, so 3 leaves c and d, and 7 is past the end. From 0 the sum of a, b, c
    // and d is exactly the 1000 bytes allowed, while big is passed over. A file given as the
    // folder yields nothing.
    const FromCase FromCases[] = {
        {"top", 0, {"top/a", "top/b", "top/c", "top/d"}},
        {"top", 3, {"top/c", "top/d"}},
        {"top", 7, {}},
        {"top/sub", 0, {"top/sub/inner"}},
        {"", 0, {"loose"}},
        {"top/a", 0, {}},
    };
    for (const FromCase& Each : FromCases) {
        std::vector<uint32_t> Files{kNoNode};
        Tree.FilesFrom(Find(Tree, Each.Folder), Each.Position, 10, 1000, Files);
        std::vector<std::string> Paths;
        for (const uint32_t File : Files) {
            Paths.push_back(PathOf(Tree, File));
        }
        EXPECT_EQ(Paths, Each.Expected) << Each.Folder << " " << Each.Position;
    }
}

TEST(MountRead, ReadsAreBoundedRandomAccessIntoTheRun) {
    std::string Data(20000, '\0');
    for (size_t I = 0; I < Data.size(); ++I) {
        // The pattern repeats every 23 bytes, and 4096 % 23 is 2, so bytes 4096 apart differ and a
        // read taken from a neighbouring block shows up as wrong letters.
        Data[I] = static_cast<char>('a' + I % 23);
    }
    CacheWriter Writer(WriterOptions{6, 0x1000});
    Writer.AddFile(kRootItem, "big", Data);
    Writer.AddFile(kRootItem, "empty", "");
    MountedImage Image(Writer.Build());
    struct Case {
        uint64_t Offset;
        size_t Count;
        std::string Expected;
    };
    // The read at 4095 straddles offset 4096. A read that runs over the end is shortened, so 19990
    // with a count of 100 gives the last 10 bytes. One that starts at the end or far beyond it is
    // a success with no bytes, not an error.
    const Case Cases[] = {
        {0, 10, Data.substr(0, 10)},
        {4095, 3, Data.substr(4095, 3)},
        {19990, 100, Data.substr(19990)},
        {0, 1 << 20, Data},
        {20000, 10, ""},
        {1u << 31, 10, ""},
    };
    for (const Case& Each : Cases) {
        int Failure = -1;
        EXPECT_EQ(Image.Read("big", Each.Offset, Each.Count, Failure), Each.Expected)
            << Each.Offset << "+" << Each.Count;
        EXPECT_EQ(Failure, 0);
    }
    int Failure = -1;
    EXPECT_EQ(Image.Read("empty", 0, 10, Failure), "");
    EXPECT_EQ(Failure, 0);
}

// A file whose size word differs from its located data is as long as the
// data, as extraction writes it, whichever is longer.
TEST(MountRead, DataThatCannotBeHadIsAnIoErrorNotZeros) {
    CacheWriter Writer;
    const uint32_t Lost = Writer.AddFile(kRootItem, "lost", "no record for this");
    const uint32_t Short = Writer.AddFile(kRootItem, "short", "run shorter than the size");
    const uint32_t Long = Writer.AddFile(kRootItem, "long", "run longer than the size");
    Writer.AddFile(kRootItem, "kept", "fine");
    CacheImage Built = Writer.Build();
    // The item stays in the directory, so it still has a node and a path, but its data can no
    // longer be located.
    Built.SetWord(Built.BlockEntry(Built.BlockEntryOfItem[Lost]), kUnusedBlockMarkerWord);
    // Only the size words change, not the data: "short" now claims 4096 bytes but has 25, and
    // "long" claims 3 but has 24.
    Built.SetWord(Built.DirectoryEntry(Short) + 4, 4096);
    Built.SetWord(Built.DirectoryEntry(Long) + 4, 3);
    MountedImage Image(Built);
    int Failure = 0;
    EXPECT_EQ(Image.Read("lost", 0, 100, Failure), "");
    EXPECT_EQ(Failure, EIO);
    const std::pair<const char*, std::string> Located[] = {{"short", "run shorter than the size"},
                                                           {"long", "run longer than the size"}};
    for (const auto& [Name, Data] : Located) {
        struct stat Status {};
        Image.Mount.Attributes(Find(Image.Mount.Tree(), Name), Status);
        // The reported size has to match what a read delivers, 25 and 24 bytes here, or programs
        // that trust st_size would stop early or expect bytes that never come.
        EXPECT_EQ(Status.st_size, static_cast<off_t>(Data.size())) << Name;
        EXPECT_EQ(Image.Read(Name, 0, 4096, Failure), Data);
        EXPECT_EQ(Failure, 0);
    }
    EXPECT_EQ(Image.Read("kept", 0, 100, Failure), "fine");
    EXPECT_EQ(Failure, 0);
    // What a log says of each.
    const MountTree& Tree = Image.Mount.Tree();
    EXPECT_EQ(Image.Mount.WhyUnreadable(Find(Tree, "lost")),
              "item " + std::to_string(Lost) + ": no BlockEntry record names it");
    // An empty reason means the file can be read.
    EXPECT_EQ(Image.Mount.WhyUnreadable(Find(Tree, "kept")), "");
}

// Each file that cannot be read is logged once, with its path and what
// broke, however many session threads fail to read it.
TEST(MountLog, AFileThatCannotBeReadIsLoggedOnce) {
    CacheWriter Writer;
    const uint32_t Folder = Writer.AddFolder(kRootItem, "sub");
    const uint32_t Lost = Writer.AddFile(Folder, "lost", "no record for this");
    const uint32_t Gone = Writer.AddFile(kRootItem, "gone", "no record either");
    CacheImage Built = Writer.Build();
    Built.SetWord(Built.BlockEntry(Built.BlockEntryOfItem[Lost]), kUnusedBlockMarkerWord);
    Built.SetWord(Built.BlockEntry(Built.BlockEntryOfItem[Gone]), kUnusedBlockMarkerWord);
    MountedImage Image(Built);
    UnreadableLog Log(Image.Mount);
    const uint32_t Nodes[] = {Find(Image.Mount.Tree(), "sub/lost"),
                              Find(Image.Mount.Tree(), "gone")};
    constexpr size_t kThreads = 8;
    // One list for each thread, all made before the threads start, so each thread appends to its
    // own without a lock and the outer vector never moves.
    std::vector<std::vector<std::string>> Said(kThreads);
    std::vector<std::thread> Threads;
    for (size_t Thread = 0; Thread < kThreads; ++Thread) {
        // The index is captured by value because the loop goes on changing it while the threads
        // run.
        Threads.emplace_back([&, Thread] {
            for (int Turn = 0; Turn < 50; ++Turn) {
                for (const uint32_t Node : Nodes) {
                    // Just the first call for a node returns a line; later ones return an empty
                    // string. The 8 threads make 8 * 50 * 2 = 800 calls and two lines are expected
                    // in total.
                    if (std::string Line = Log.FirstFailure(Node); !Line.empty()) {
                        Said[Thread].push_back(Line);
                    }
                }
            }
        });
    }
    for (std::thread& Thread : Threads) {
        Thread.join();
    }
    // A multiset keeps repeats, so a line handed to two threads would make the comparison fail. A
    // plain set would hide it.
    std::multiset<std::string> Lines;
    for (const std::vector<std::string>& Each : Said) {
        Lines.insert(Each.begin(), Each.end());
    }
    const std::multiset<std::string> Expected = {
        "sub/lost: item " + std::to_string(Lost) + ": no BlockEntry record names it",
        "gone: item " + std::to_string(Gone) + ": no BlockEntry record names it"};
    EXPECT_EQ(Lines, Expected);
}

// The cache cut short after the mount's open: reads of bytes it no longer
// holds fail, those it still holds come back right.
TEST(MountRead, ACacheCutShortGivesIoErrors) {
    CacheWriter Writer;
    Writer.AddFile(kRootItem, "first", std::string(5000, 'f'));
    Writer.AddFile(kRootItem, "second", std::string(5000, 's'));
    const CacheImage Built = Writer.Build();
    struct Cut {
        const char* Name;
        uint64_t Length;
    };
    // The last cut leaves 8192 + 100 bytes of the data area: all 5000 bytes of the first item, but
    // just the start of the second.
    const Cut Cuts[] = {{"to nothing", 0},
                        {"to the data area", Built.DataArea},
                        {"inside the second item", Built.DataArea + 0x2000 + 100}};
    for (const Cut& Each : Cuts) {
        MountedImage Image(Built);
        // The file is shortened behind the back of a mount that already has it open, which is why
        // each cut needs a fresh MountedImage.
        ASSERT_EQ(truncate(Image.Path.c_str(), static_cast<off_t>(Each.Length)), 0);
        int Failure = 0;
        // Even where some bytes of the second item remain, the read fails as a whole and delivers
        // none of them.
        EXPECT_EQ(Image.Read("second", 0, 5000, Failure), "") << Each.Name;
        EXPECT_EQ(Failure, EIO) << Each.Name;
        const bool FirstKept = Each.Length >= Built.DataArea + 5000;
        EXPECT_EQ(Image.Read("first", 0, 5000, Failure), FirstKept ? std::string(5000, 'f') : "")
            << Each.Name;
        EXPECT_EQ(Failure, FirstKept ? 0 : EIO) << Each.Name;
    }
}

// Every cache of the catalogue that the plugin opens mounts with a subset of
// the plugin's own list, and every item not shown is counted.
TEST(MountTree, HostileCachesShowOnlyWhatThePluginLists) {
    for (const HostileCache& Sample : HostileCaches()) {
        gcf::GcfFile Cache;
        // Samples that are empty or that the plugin's own reader refuses have no list to compare
        // with, so they are skipped.
        if (Sample.Bytes.empty() || !Cache.OpenImage(Sample.Bytes.data(), Sample.Bytes.size())) {
            continue;
        }
        std::vector<gcf::ItemEntry> Listed;
        gcf::BuildItemList(Cache, Listed, '/', gcf::HostItemList::kMostPathBytes);
        std::multiset<std::string> Expected;
        size_t NonEmpty = 0;
        for (const gcf::ItemEntry& Entry : Listed) {
            // Entries with an empty path are kept out of both the expected paths and the count.
            // Repeated paths are counted each time, since the tree shows one and must count the
            // others as left out.
            if (!Entry.Path.empty()) {
                Expected.insert(Entry.Path);
                ++NonEmpty;
            }
        }
        MountTree Tree;
        ASSERT_TRUE(Tree.Build(Cache)) << Sample.Name;
        for (uint32_t Node = 1; Node < Tree.NodeCount(); ++Node) {
            const std::string Path = PathOf(Tree, Node);
            EXPECT_NE(Expected.find(Path), Expected.end()) << Sample.Name << ": " << Path;
            // Looking the path up again must lead to the same node, which also shows that no two
            // shown nodes share a path.
            EXPECT_EQ(Find(Tree, Path), Node) << Sample.Name << ": " << Path;
        }
        // NodeCount includes the root, hence the minus one. What remains plus the left-out items
        // must make up the whole list, so no item can vanish without being counted.
        EXPECT_EQ(Tree.NodeCount() - 1 + Tree.LeftOut().Total(), NonEmpty) << Sample.Name;
    }
}

// The checks sit below the mount's read: a read that touches a chunk whose
// checksum fails, or any read of a file whose map entry breaks the table's
// rules, fails whole, again and again; reads that end before the bad chunk
// deliver, and what only looks like damage reads whole.
TEST(MountRead, ChecksumDamageFailsEveryReadThatTouchesIt) {
    constexpr size_t kKernelRead = 128 * 1024;
    for (const ChecksumCase& Case : ChecksumCases()) {
        for (const uint32_t Version : {5u, 6u}) {
            for (const bool Fragmented : {false, true}) {
                SCOPED_TRACE(std::string(Case.Name) + ", version " + std::to_string(Version) +
                             (Fragmented ? ", fragmented" : ""));
                const ChecksumCache Cache = BuildChecksumCase(Case, Version, Fragmented);
                MountedImage Image(Cache.Image);
                for (size_t File = 0; File < Cache.Names.size(); ++File) {
                    const std::string& Name = Cache.Names[File];
                    const std::string Data(Cache.Data[File].begin(), Cache.Data[File].end());
                    // Damage is placed in the first file alone; the others must read whole even
                    // beside a bad one.
                    const bool Bad = File == 0 && Case.Bad;
                    int Failure = -1;
                    // The second pass checks that the outcome of the first read holds: a failure
                    // must not turn into success, nor a good file into a bad one.
                    for (int Pass = 0; Pass < 2; ++Pass) {
                        EXPECT_EQ(Image.Read(Name, 0, Data.size() + 10, Failure), Bad ? "" : Data);
                        EXPECT_EQ(Failure, Bad ? EIO : 0) << Name;
                    }
                    const std::string Why =
                        Image.Mount.WhyUnreadable(Find(Image.Mount.Tree(), Name));
                    EXPECT_EQ(Why.empty(), !Bad) << Why;
                    if (!Bad) {
                        continue;
                    }
                    const uint64_t Sound = Cache.FirstBadByte;
                    // Runs after the whole-file reads have failed, so it also shows that a failure
                    // does not spoil the sound part. The last step is cut to stop exactly at the
                    // first bad byte: with Sound at 200000, the reads are 131072 and 68928 bytes.
                    // With Sound at 0 the loop does nothing.
                    for (uint64_t Offset = 0; Offset < Sound; Offset += kKernelRead) {
                        const auto Count =
                            static_cast<size_t>(std::min<uint64_t>(kKernelRead, Sound - Offset));
                        EXPECT_EQ(Image.Read(Name, Offset, Count, Failure),
                                  Data.substr(Offset, Count));
                        EXPECT_EQ(Failure, 0) << Offset;
                    }
                    // A single byte at the boundary is enough to fail, so FirstBadByte is exact
                    // and not just a lower bound.
                    EXPECT_EQ(Image.Read(Name, Sound, 1, Failure), "");
                    EXPECT_EQ(Failure, EIO);
                    // Searching backwards from position 0 can match only at the start, so this
                    // tests that the reason begins with the item's number.
                    EXPECT_EQ(Why.rfind("item 1: ", 0), 0u) << Why;
                }
            }
        }
    }
}

// Session threads read the same file at once, each chunk checked by
// whichever comes first: every thread gets the file's own bytes.
TEST(MountRead, ThreadsReadingAtOnceShareTheChecks) {
    const ChecksumCache Cache =
        BuildChecksumCase(FindChecksumCase("flip-in-slack-past-end"), 6, true);
    MountedImage Image(Cache.Image);
    const std::string Data(Cache.Data[0].begin(), Cache.Data[0].end());
    std::vector<std::string> Got(4);
    std::vector<std::thread> Readers;
    // Got has its full size before any thread starts, and each thread appends to its own string,
    // so the mount is the only thing they share.
    for (size_t Reader = 0; Reader < Got.size(); ++Reader) {
        Readers.emplace_back([&, Reader] {
            for (size_t Offset = 0; Offset < Data.size(); Offset += 20000) {
                int Failure = -1;
                // The failure code needs no check here: a failed read returns an empty string,
                // which leaves a gap that the comparison below finds.
                Got[Reader] += Image.Read("target.bin", Offset, 20000, Failure);
            }
        });
    }
    for (std::thread& Reader : Readers) {
        Reader.join();
    }
    for (const std::string& Bytes : Got) {
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing the whole file contents into
        // the test output.
        EXPECT_TRUE(Bytes == Data);
    }
}

} // namespace
