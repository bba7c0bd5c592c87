// Flattening the directory tree: paths from parent chains, the pruning of
// empty paths, and the items that are left out because a host could not use
// them safely or their chain never ends.
#include "cache/gcf_file.h"
#include "plugin/archive_handle.h"
#include "tests/unit/unit_support.h"
#include "writer/cache_writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace gcf::testing {
namespace {

// Builds small caches with the writer, overwrites chosen words of their directory records and
// checks which items come out, with which paths. A test adds its items first and calls Build,
// because SetItemWord changes words in the finished image. The expected tables rest on item
// numbers: the root is 0 and each added item takes the next index. ListOf gives the list before
// pruning, so a root with an empty path is still in it. Where an item is left out, slot and item
// index part ways, and the tests then compare indices instead of positions.
constexpr uint64_t kNameWord = 0;
// The offsets count bytes from the start of an item's record, so they are added to DirectoryEntry
// as they are and not scaled by the word size.
constexpr uint64_t kSizeWord = 4;
constexpr uint64_t kKindWord = 12;
constexpr uint64_t kParentWord = 16;

void SetItemWord(CacheImage& Image, uint32_t Item, uint64_t Word, uint32_t Value) {
    Image.SetWord(Image.DirectoryEntry(Item) + Word, Value);
}

// Seven records that meet every path rule at once: an empty-named file and
// an empty-named folder, a file as a parent, and the root's name word aimed
// where no name lies, since it must never be read.
CacheImage SevenRecordTree() {
    // The indices follow the order of the calls: 1 is F, 2 is X, 3 the unnamed file in F, 4 the
    // unnamed folder, 5 is Y and 6 is Z. The words set below and the expected tables use these
    // numbers, so a new item belongs at the end.
    CacheWriter Writer;
    const uint32_t F = Writer.AddFolder(kRootItem, "F");
    const uint32_t X = Writer.AddFile(F, "X", std::string(120, 'x'));
    Writer.AddFile(F, "", std::string(16, 'e'));
    const uint32_t Unnamed = Writer.AddFolder(kRootItem, "");
    Writer.AddFile(Unnamed, "Y", std::string(300, 'y'));
    Writer.AddFile(X, "Z", std::string(8, 'z'));
    CacheImage Image = Writer.Build();
    // If this word were read as a name offset, the root would have no readable name, and every
    // item below it would be lost along with it.
    SetItemWord(Image, 0, kNameWord, 0xFFFFFFFFu);
    SetItemWord(Image, 2, kKindWord, 1);
    SetItemWord(Image, 3, kKindWord, 1);
    SetItemWord(Image, 5, kKindWord, 1);
    // Kind 5 stands beside the 1 of the other files to show that a value other than 0 makes a
    // file, not the value 1 alone.
    SetItemWord(Image, 6, kKindWord, 5);
    return Image;
}

struct Expected {
    uint32_t Index;
    std::string Path;
    bool IsDirectory;
    uint32_t Size;
};

// The size check has to be an ASSERT, since the loop indexes both vectors by the same I. It
// returns from this helper only, so the calling test goes on after a mismatch. Data runs are not
// compared here.
void ExpectEntries(const std::vector<ItemEntry>& List, const std::vector<Expected>& Wanted) {
    ASSERT_EQ(List.size(), Wanted.size());
    for (size_t I = 0; I < List.size(); ++I) {
        SCOPED_TRACE(I);
        EXPECT_EQ(List[I].ItemIndex, Wanted[I].Index);
        EXPECT_EQ(List[I].Path, Wanted[I].Path);
        EXPECT_EQ(List[I].IsDirectory, Wanted[I].IsDirectory);
        EXPECT_EQ(List[I].Size, Wanted[I].Size);
    }
}

TEST(ItemList, SevenRecordTreeBeforeAndAfterPruning) {
    std::vector<ItemEntry> List = ListOf(SevenRecordTree());
    // Item 3 has an empty name and so takes its folder's path, "F", which puts the same path in
    // the list twice. Item 6 lies below X although X is a file: being a parent does not depend on
    // the kind.
    ExpectEntries(List, {{0, "", true, 0},
                         {1, "F", true, 0},
                         {2, "F\\X", false, 120},
                         {3, "F", false, 16},
                         {4, "", true, 0},
                         {5, "Y", false, 300},
                         {6, "F\\X\\Z", false, 8}});
    // Pruning looks at an entry's own path, not at the tree. Item 4 goes because its path is
    // empty, while its child Y stays with the path it already had.
    PruneEmptyPaths(List);
    ExpectEntries(List, {{1, "F", true, 0},
                         {2, "F\\X", false, 120},
                         {3, "F", false, 16},
                         {5, "Y", false, 300},
                         {6, "F\\X\\Z", false, 8}});
}

TEST(ItemList, BuildAppendsBehindWhatTheListHolds) {
    std::vector<ItemEntry> List(1);
    List[0].Path = "kept";
    GcfFile File;
    const CacheImage Image = SevenRecordTree();
    ASSERT_TRUE(OpenImage(File, Image));
    BuildItemList(File, List);
    // One entry held before plus the seven records makes 8, so the root lands in slot 1 and Z in
    // slot 7.
    ASSERT_EQ(List.size(), 8u);
    EXPECT_EQ(List[0].Path, "kept");
    EXPECT_EQ(List[1].ItemIndex, 0u);
    EXPECT_EQ(List[7].Path, "F\\X\\Z");
}

TEST(ItemList, SeparatorIsTheCallersChoice) {
    GcfFile File;
    const CacheImage Image = SevenRecordTree();
    ASSERT_TRUE(OpenImage(File, Image));
    std::vector<ItemEntry> List;
    BuildItemList(File, List, '/');
    ASSERT_EQ(List.size(), 7u);
    EXPECT_EQ(List[6].Path, "F/X/Z");
}

// A directory with no items at all: the root's record stays in the image
// but is no longer counted, and its ItemWordTable word goes.
CacheImage NoItems() {
    CacheImage Image = CacheWriter().Build();
    Image.SetWord(Image.DirectoryHeader + 12, 0);
    // The table's words start 8 bytes behind its header's start. With the item count now 0 no word
    // may remain, so the 4 bytes of the root's word are cut out.
    EraseBytes(Image, Image.ItemWordTableHeader + 8, 4);
    return Image;
}

struct ShapeCase {
    const char* Name;
    std::function<CacheImage()> Make;
    // The whole list is compared with this, in order, so a case also fixes that items come in
    // ascending index and that no extra item appears.
    std::vector<IndexedPath> Paths;
};

TEST(ItemList, PathsFollowTheChainsWhateverTheTreeLooksLike) {
    const ShapeCase Cases[] = {
        {"no items", NoItems, {}},
        {"the root alone", [] { return CacheWriter().Build(); }, {{0, ""}}},
        {"root's name word aimed at a name",
         [] {
             CacheWriter Writer;
             Writer.AddFolder(kRootItem, "F");
             CacheImage Image = Writer.Build();
             // The root's word now leads to the name "F", yet the root keeps an empty path and its
             // child is "F", not "F\F".
             SetItemWord(Image, 0, kNameWord, Image.Word(Image.DirectoryEntry(1)));
             return Image;
         },
         {{0, ""}, {1, "F"}}},
        {"empty-named folder between F and X",
         [] {
             CacheWriter Writer;
             const uint32_t F = Writer.AddFolder(kRootItem, "F");
             // An empty name adds neither text nor a separator: the folder itself has the path
             // "F", and X below it is "F\X" with one backslash.
             Writer.AddFile(Writer.AddFolder(F, ""), "X", std::string("x"));
             return Writer.Build();
         },
         {{0, ""}, {1, "F"}, {2, "F"}, {3, "F\\X"}}},
        {"names taken byte for byte",
         [] {
             CacheWriter Writer;
             const uint32_t F = Writer.AddFolder(kRootItem, "a\\b");
             Writer.AddFolder(F, "\x01 \xFF\t.");
             return Writer.Build();
         },
         {{0, ""}, {1, "a\\b"}, {2, "a\\b\\\x01 \xFF\t."}}},
        {"a second record without a parent",
         [] {
             CacheWriter Writer;
             const uint32_t F = Writer.AddFolder(kRootItem, "F");
             Writer.AddFolder(Writer.AddFolder(F, "Top"), "c");
             CacheImage Image = Writer.Build();
             // 0xFFFFFFFF ends a chain at any record, not just at the root. Item 2 becomes a top
             // of its own, so F drops out of its path and out of its child's.
             SetItemWord(Image, 2, kParentWord, 0xFFFFFFFFu);
             return Image;
         },
         {{0, ""}, {1, "F"}, {2, "Top"}, {3, "Top\\c"}}},
        {"root's parent word names a named top record",
         [] {
             CacheWriter Writer;
             Writer.AddFolder(kRootItem, "F");
             Writer.AddFolder(kRootItem, "R");
             CacheImage Image = Writer.Build();
             // Index 0 does not end a chain by itself; the root's parent word is followed too. Its
             // chain is now 0, 2, end, which gives the root the path "R" and F, still below the
             // root, "R\F".
             SetItemWord(Image, 0, kParentWord, 2);
             SetItemWord(Image, 2, kParentWord, 0xFFFFFFFFu);
             return Image;
         },
         {{0, "R"}, {1, "R\\F"}, {2, "R"}}},
        {"child indexed below its parent",
         [] {
             CacheWriter Writer;
             Writer.AddFolder(kRootItem, "c");
             Writer.AddFolder(kRootItem, "P");
             CacheImage Image = Writer.Build();
             // The parent's index is above the child's, so one pass in index order that counted on
             // parents being done first would fail here. The list still puts item 1 before item 2.
             SetItemWord(Image, 1, kParentWord, 2);
             return Image;
         },
         {{0, ""}, {1, "P\\c"}, {2, "P"}}},
    };
    for (const ShapeCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        EXPECT_EQ(IndexedPaths(ListOf(Case.Make())), Case.Paths);
    }
}

TEST(ItemList, KindAndSizeComeFromTheItemsOwnRecord) {
    CacheWriter Writer;
    const uint32_t F = Writer.AddFolder(kRootItem, "F");
    const uint32_t X = Writer.AddFile(F, "X", std::string(10, 'x'));
    const CacheImage Base = Writer.Build();
    struct Case {
        uint32_t Kind;
        bool IsDirectory;
    };
    for (const Case& Each :
         {Case{0, true}, Case{1, false}, Case{5, false}, Case{0xFFFFFFFFu, false}}) {
        SCOPED_TRACE(Each.Kind);
        for (uint32_t Item : {F, X}) {
            CacheImage Image = Base;
            // Making F a file leaves X below it in the list, which is why three entries are
            // expected for each kind.
            SetItemWord(Image, Item, kKindWord, Each.Kind);
            // 77 is neither item's real size, and it must show up for the folder as well: the size
            // is taken from the record whatever the kind and whatever data the item holds.
            SetItemWord(Image, Item, kSizeWord, 77);
            const std::vector<ItemEntry> List = ListOf(Image);
            ASSERT_EQ(List.size(), 3u);
            EXPECT_EQ(List[Item].IsDirectory, Each.IsDirectory);
            EXPECT_EQ(List[Item].Size, 77u);
        }
    }
}

TEST(PruneEmptyPaths, RemovesEveryEmptyPathAndKeepsTheOrder) {
    struct Case {
        std::vector<std::string> Paths;
        std::vector<uint32_t> Kept; // item indices left, in order
    };
    const Case Cases[] = {
        {{}, {}},
        {{""}, {}},
        {{"", "", ""}, {}},
        {{"a"}, {0}},
        {{"", "", "a", "", "", "b", ""}, {2, 5}},
        {{"a", "", "b", "c", "", ""}, {0, 2, 3}},
        {{" ", "\\", "", "x"}, {0, 1, 3}},
    };
    for (const Case& Each : Cases) {
        std::vector<ItemEntry> List;
        for (size_t I = 0; I < Each.Paths.size(); ++I) {
            ItemEntry Entry;
            // The index records the entry's place before pruning, so each survivor can be traced
            // back to the path it started with. For "", "", "a", "", "", "b", "" the indices 2 and
            // 5 must remain.
            Entry.ItemIndex = static_cast<uint32_t>(I);
            Entry.Path = Each.Paths[I];
            List.push_back(Entry);
        }
        PruneEmptyPaths(List);
        std::vector<uint32_t> Kept;
        for (const ItemEntry& Entry : List) {
            EXPECT_EQ(Entry.Path, Each.Paths[Entry.ItemIndex]);
            Kept.push_back(Entry.ItemIndex);
        }
        EXPECT_EQ(Kept, Each.Kept);
    }
}

// Five items: F with X inside, G with H inside, and a top-level T. Each
// case breaks some records; the list must leave out exactly the items whose
// path cannot be built and keep the rest.
constexpr uint32_t kHostileItems = 6;

// The indices are 1 for F, 2 for X, 3 for G, 4 for H and 5 for T; with the root that makes six
// records. Two folders with a child each show that damage to one branch leaves the other alone.
CacheImage HostileBase() {
    CacheWriter Writer;
    const uint32_t F = Writer.AddFolder(kRootItem, "F");
    Writer.AddFile(F, "X", std::string("x"));
    const uint32_t G = Writer.AddFolder(kRootItem, "G");
    Writer.AddFile(G, "H", std::string("h"));
    Writer.AddFolder(kRootItem, "T");
    return Writer.Build();
}

struct HostileCase {
    const char* Name;
    std::function<void(CacheImage&)> Break;
    std::vector<IndexedPath> Paths;
};

TEST(ItemList, BrokenRecordsLeaveTheirItemsOut) {
    // The lambdas below need the file's size to aim names at its end. It holds for every case
    // because each starts from a newly built copy of the same image.
    const uint32_t FileSize = static_cast<uint32_t>(HostileBase().Bytes.size());
    const HostileCase Cases[] = {
        {"intact",
         [](CacheImage&) {},
         {{0, ""}, {1, "F"}, {2, "F\\X"}, {3, "G"}, {4, "G\\H"}, {5, "T"}}},
        {"a folder its own parent",
         [](CacheImage& I) { SetItemWord(I, 1, kParentWord, 1); },
         {{0, ""}, {3, "G"}, {4, "G\\H"}, {5, "T"}}},
        {"two records parents of each other",
         [](CacheImage& I) { SetItemWord(I, 1, kParentWord, 2); },
         {{0, ""}, {3, "G"}, {4, "G\\H"}, {5, "T"}}},
        {"root's parent a descendant",
         [](CacheImage& I) {
             // Items 2, 1 and 0 now form a ring, which takes G and H with it as they hang from the
             // root. T is cut loose first, so it alone has a chain that ends.
             SetItemWord(I, 0, kParentWord, 2);
             SetItemWord(I, 5, kParentWord, 0xFFFFFFFFu);
         },
         {{5, "T"}}},
        {"parent index equal to Ni",
         [](CacheImage& I) { SetItemWord(I, 3, kParentWord, kHostileItems); },
         {{0, ""}, {1, "F"}, {2, "F\\X"}, {5, "T"}}},
        {"parent index 0xFFFFFFFE",
         [](CacheImage& I) { SetItemWord(I, 2, kParentWord, 0xFFFFFFFEu); },
         {{0, ""}, {1, "F"}, {3, "G"}, {4, "G\\H"}, {5, "T"}}},
        {"name offset outside the file",
         [](CacheImage& I) { SetItemWord(I, 1, kNameWord, 0xFFFFFFF0u); },
         {{0, ""}, {3, "G"}, {4, "G\\H"}, {5, "T"}}},
        {"name offset at the file's end",
         [FileSize](CacheImage& I) {
             // Name offsets count from the NameArea, so its position is subtracted. The result
             // points at the first byte past the end.
             SetItemWord(I, 5, kNameWord, FileSize - static_cast<uint32_t>(I.NameArea));
         },
         {{0, ""}, {1, "F"}, {2, "F\\X"}, {3, "G"}, {4, "G\\H"}}},
        // The last bytes of the file are the spare data block's, which no
        // item owns: a name placed there runs into the end with no NUL.
        {"name without a NUL before the end",
         [FileSize](CacheImage& I) {
             for (size_t At = FileSize - 3; At < FileSize; ++At) {
                 I.Bytes[At] = 'q';
             }
             SetItemWord(I, 4, kNameWord, FileSize - 3 - static_cast<uint32_t>(I.NameArea));
         },
         {{0, ""}, {1, "F"}, {2, "F\\X"}, {3, "G"}, {5, "T"}}},
    };
    for (const HostileCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        CacheImage Image = HostileBase();
        // The case with a parent index equal to the item count relies on this number: with more
        // records, index 6 would be a real parent.
        ASSERT_EQ(Image.Word(Image.DirectoryHeader + 12), kHostileItems);
        Case.Break(Image);
        EXPECT_EQ(IndexedPaths(ListOf(Image)), Case.Paths);
    }
}

// A chain of folders, one inside the other, named from the root's child
// down; the path that the chain rule gives its last folder.
struct FolderChain {
    CacheImage Image;
    uint32_t Last = kRootItem;
    std::string Path;
};

FolderChain ChainOf(const std::vector<std::string>& Names) {
    CacheWriter Writer;
    FolderChain Chain;
    for (const std::string& Name : Names) {
        Chain.Last = Writer.AddFolder(Chain.Last, Name);
        // The separator goes only between two parts that are not empty, so names "F", "" and "X"
        // give "F\X" and an empty first name gives no leading backslash.
        if (!Chain.Path.empty() && !Name.empty()) {
            Chain.Path += '\\';
        }
        Chain.Path += Name;
    }
    Chain.Image = Writer.Build();
    return Chain;
}

TEST(ItemList, PathsLongerThan259CharactersAreLeftOut) {
    struct Case {
        const char* Name;
        std::vector<std::string> Chain; // names from the root's child down
        bool Kept;
    };
    // The separator counts towards the limit: "F", a backslash and 257 characters make 259 and
    // stay, and one more makes 260. An item below a refused path is refused too, while empty names
    // add no length and pass even at 259.
    const Case Cases[] = {
        {"one name of 259", {std::string(259, 'n')}, true},
        {"one name of 260", {std::string(260, 'n')}, false},
        {"259 along a chain", {"F", std::string(257, 'n')}, true},
        {"260 along a chain", {"F", std::string(258, 'n')}, false},
        {"below a path of 260", {"F", std::string(258, 'n'), "c"}, false},
        {"empty name below a path of 259", {"F", std::string(257, 'n'), ""}, true},
        {"empty names under a path of 259", {std::string(259, 'n'), "", ""}, true},
    };
    for (const Case& Each : Cases) {
        SCOPED_TRACE(Each.Name);
        const FolderChain Chain = ChainOf(Each.Chain);
        const std::vector<ItemEntry> List = ListOf(Chain.Image);
        // The last folder has the highest index and the list ascends by index, so if it was kept
        // it is the last entry. An empty list is ruled out before back() is called.
        const bool Present = !List.empty() && List.back().ItemIndex == Chain.Last;
        EXPECT_EQ(Present, Each.Kept);
        if (Present) {
            EXPECT_EQ(List.back().Path, Chain.Path);
            EXPECT_LE(Chain.Path.size(), 259u);
        }
    }
}

// The bound is the list's user's: the exports take what a host's FileName
// holds, the mount the kernel's paths; below a path that is too long for
// one, everything is left out.
TEST(ItemList, PathBoundIsTheUsersChoice) {
    struct Case {
        const char* Name;
        std::vector<std::string> Chain;
        bool ForHosts;
        bool ForTheMount;
    };
    const std::string Long(298, 'n');
    // "F", a separator and 298 characters make 300, past the hosts' 259 but within the mount's
    // bound. 4,093 characters make 4,095, the longest path the mount's list takes, and 4,094 are
    // one too many.
    const Case Cases[] = {
        {"a path of 300", {"F", Long}, false, true},
        {"below a path of 300", {"F", Long, "c"}, false, true},
        {"a path of 4,095", {"F", std::string(4093, 'n')}, false, true},
        {"a path of 4,096", {"F", std::string(4094, 'n')}, false, false},
    };
    for (const Case& Each : Cases) {
        SCOPED_TRACE(Each.Name);
        const FolderChain Chain = ChainOf(Each.Chain);
        GcfFile File;
        ASSERT_TRUE(OpenImage(File, Chain.Image));
        const auto Holds = [&](size_t Bound) {
            HostItemList List;
            List.Build(File, '/', Bound);
            // The slots are searched because a HostItemList leaves out empty paths such as the
            // root's, so a slot number is not an item index.
            for (size_t Slot = 0; Slot < List.Count(); ++Slot) {
                if (List.ItemIndex(Slot) == Chain.Last) {
                    // PathLength must agree with the path as it is formed. This is an EXPECT
                    // because an ASSERT returns without a value, which does not compile in a
                    // lambda that returns bool.
                    EXPECT_EQ(List.Path(Slot).size(), List.PathLength(Slot));
                    return true;
                }
            }
            return false;
        };
        EXPECT_EQ(Holds(kMaxPathLength), Each.ForHosts);
        EXPECT_EQ(Holds(HostItemList::kMostPathBytes), Each.ForTheMount);
        EXPECT_EQ(ListOf(Chain.Image).back().ItemIndex == Chain.Last, Each.ForHosts);
    }
}

TEST(ItemList, PathsThatCouldLeaveTheDestinationAreLeftOut) {
    struct Case {
        std::vector<std::string> Chain; // names from the root's child down
        bool Kept;
    };
    // The rule judges the joined path, not each name: "" followed by "\x" still starts with a
    // separator, whereas "C" followed by ":x" becomes "C\:x" and names no drive. Both slashes
    // separate, so "a/../b" is refused like its backslash twin, but dots count only as a whole
    // part, and "..." or "..a" stay.
    const Case Cases[] = {
        {{".."}, false},     {{"..\\x"}, false},   {{"x/.."}, false},    {{"a\\..\\b"}, false},
        {{"a/../b"}, false}, {{"F", ".."}, false}, {{"..", "x"}, false}, {{"\\x"}, false},
        {{"/x"}, false},     {{"", "\\x"}, false}, {{"C:x"}, false},     {{"z:"}, false},
        {{"", "C:"}, false}, {{"a\\b"}, true},     {{"..."}, true},      {{"..a"}, true},
        {{"a.."}, true},     {{"F", "."}, true},   {{"1:x"}, true},      {{":x"}, true},
        {{"C", ":x"}, true}, {{"x\\"}, true},
    };
    for (const Case& Each : Cases) {
        const FolderChain Chain = ChainOf(Each.Chain);
        SCOPED_TRACE(Chain.Path);
        const std::vector<ItemEntry> List = ListOf(Chain.Image);
        const bool Present = !List.empty() && List.back().ItemIndex == Chain.Last;
        EXPECT_EQ(Present, Each.Kept);
        if (Present) {
            EXPECT_EQ(List.back().Path, Chain.Path);
        }
    }
}

// At this depth a function that called itself once per level would need 100,000 nested calls, and
// climbing to the root afresh for each item would take about 5 billion steps.
constexpr uint32_t kDeepChain = 100000;

TEST(ItemList, DeepNamedChainStopsAtTheLongestPath) {
    CacheWriter Writer;
    uint32_t Parent = kRootItem;
    for (uint32_t Depth = 0; Depth < kDeepChain; ++Depth) {
        Parent = Writer.AddFolder(Parent, "a");
    }
    Writer.AddFile(Parent, "x", std::string("x"));
    const std::vector<ItemEntry> List = ListOf(Writer.Build());
    // Depth d has the path "a\a\...\a" of 2d - 1 characters; 130 fit in 259.
    ASSERT_EQ(List.size(), 131u);
    for (uint32_t Depth = 1; Depth <= 130; ++Depth) {
        ASSERT_EQ(List[Depth].ItemIndex, Depth);
        ASSERT_EQ(List[Depth].Path.size(), 2 * Depth - 1);
    }
    EXPECT_EQ(List[130].Path.back(), 'a');
    EXPECT_EQ(List[130].Path.find("\\\\"), std::string::npos);
}

TEST(ItemList, DeepChainOfEmptyNamesGivesOneShortPath) {
    CacheWriter Writer;
    uint32_t Parent = Writer.AddFolder(kRootItem, "top");
    for (uint32_t Depth = 0; Depth < kDeepChain; ++Depth) {
        Parent = Writer.AddFolder(Parent, "");
    }
    const uint32_t File = Writer.AddFile(Parent, "x", std::string("x"));
    std::vector<ItemEntry> List = ListOf(Writer.Build());
    // The three beyond the chain are the root, "top" and the file. No item is refused, so slot and
    // index agree and the loop below can use one for the other.
    ASSERT_EQ(List.size(), kDeepChain + 3);
    for (uint32_t Item = 1; Item < File; ++Item) {
        ASSERT_EQ(List[Item].Path, "top");
    }
    EXPECT_EQ(List[File].Path, "top\\x");
}

TEST(ItemList, DeepChainClosedIntoALoopIsLeftOut) {
    CacheWriter Writer;
    uint32_t Parent = Writer.AddFolder(kRootItem, "");
    const uint32_t Top = Parent;
    for (uint32_t Depth = 0; Depth < kDeepChain; ++Depth) {
        Parent = Writer.AddFolder(Parent, Depth % 2 == 0 ? "" : "b");
    }
    Writer.AddFolder(kRootItem, "beside");
    CacheImage Image = Writer.Build();
    // The topmost folder now hangs from the deepest one, so none of these chains reaches an end.
    // Before this step the first two folders had the empty path and would have been listed; now
    // the whole ring must go, leaving the root and "beside", whose index follows the last
    // folder's.
    SetItemWord(Image, Top, kParentWord, Parent);
    EXPECT_EQ(IndexedPaths(ListOf(Image)),
              (std::vector<IndexedPath>{{0, ""}, {Parent + 1, "beside"}}));
}

} // namespace
} // namespace gcf::testing
