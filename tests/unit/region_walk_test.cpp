// Opening a cache: the walk over its regions, the checks that refuse a file,
// and the state a GcfFile is left in after each kind of Open and Close.
#include "cache/gcf_file.h"
#include "tests/unit/unit_support.h"
#include "writer/cache_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace gcf::testing {
namespace {

// Byte offsets from the DataBlockHeader, not word numbers: 4, 8 and 12 are its words 1, 2 and 3.
constexpr uint32_t kDataBlockCountWord = 4;
constexpr uint32_t kDataBlockLengthWord = 8;
constexpr uint32_t kFirstDataBlockWord = 12;

// Flattens a layout so that one comparison covers all its positions; HasPairTable joins as 0 or 1.
// A region left out here would go unnoticed when two layouts are compared.
std::vector<uint64_t> Positions(const GcfFile::Regions& At) {
    return {At.FileHeader,         At.BlockEntryHeader, At.BlockEntries,    At.WordTableHeader,
            At.WordTableWords,     At.HasPairTable,     At.PairTableHeader, At.PairTableRecords,
            At.DirectoryHeader,    At.DirectoryEntries, At.NameArea,        At.ItemWordTableHeader,
            At.ItemWordTableWords, At.SizedAreaHeader,  At.SizedAreaBody,   At.DataBlockHeader,
            At.DataBlock0};
}

// The item's data as located, read from the image it was opened from, or
// by position from the open file when Image is null.
std::string DataOf(const GcfFile& File, uint32_t Item, const CacheImage* Image = nullptr) {
    // Failures come back as bracketed texts instead of an empty string, so a failed comparison
    // prints which step went wrong and an item without data is not mistaken for an empty one.
    const std::optional<std::vector<DataRun>> Runs = LocatedRuns(File, Item);
    if (!Runs) {
        return "<none>";
    }
    std::string Data;
    for (const DataRun& Run : *Runs) {
        std::string Bytes(Run.Length, '\0');
        if (Image != nullptr) {
            const ByteView Whole(Image->Bytes.data(), Image->Bytes.size());
            // The run is fetched through the view, whose null result is turned into a text before
            // memcpy could use it.
            const uint8_t* At = Whole.Run(Run.Position, Run.Length);
            if (At == nullptr) {
                return "<outside>";
            }
            // Runs are appended in the order they were located, which is the item's own order, so
            // the pieces join into its content without looking at their offsets.
            std::memcpy(Bytes.data(), At, Run.Length);
        } else if (!platform::ReadRun(File.Source(), Run.Position, Run.Length,
                                      reinterpret_cast<uint8_t*>(Bytes.data()))) {
            return "<unread>";
        }
        Data += Bytes;
    }
    return Data;
}

// A folder F with a file X of two 16-byte blocks: one BlockEntry record and
// a trailing marker (Nb = 2), two blocks and a spare (Nw = 3). The writer
// gives version 5 as many pairs as records, so two more are spliced in.
CacheImage SmallCountsImage(uint32_t Version) {
    WriterOptions Options;
    Options.Version = Version;
    Options.BlockSize = 16;
    CacheWriter Writer(Options);
    const uint32_t F = Writer.AddFolder(kRootItem, "F");
    Writer.AddFile(F, "X", std::string(20, 'x'));
    CacheImage Image = Writer.Build();
    // The two extra pairs take 2 * 8 = 16 bytes, put where the pair table ends and the directory
    // starts. The count must rise to 4 with them, or the walk would look for the directory 16
    // bytes early. PairTableHeader lies before the insertion, so it is still right for SetWord.
    if (Version == 5) {
        InsertBytes(Image, Image.DirectoryHeader, 16, 0x77);
        Image.SetWord(Image.PairTableHeader, 4);
    }
    return Image;
}

// The expected positions follow from the counts: the records end at 76 + 2 * 28 = 132, the word
// table's 16-byte header ends at 148 and its three words at 160. Version 6 has its directory
// there. Version 5 has the pair table there, and the directory follows at 160 + 20 + 4 * 8 = 212.
TEST(RegionWalk, SmallCountsPlaceEveryRegion) {
    struct Case {
        uint32_t Version;
        uint64_t PairTable;
        uint64_t Directory;
    };
    // A PairTable of 0 stands for no pair table, as the layout reports 0 for both of its positions
    // in version 6.
    for (const Case& Expected : {Case{6, 0, 160}, Case{5, 160, 212}}) {
        SCOPED_TRACE(Expected.Version);
        const CacheImage Image = SmallCountsImage(Expected.Version);
        // The fixed positions below hold only for these two counts, so a writer that laid the
        // image out differently stops the test here rather than in a row of confusing mismatches.
        ASSERT_EQ(Image.Word(44), 2u);
        ASSERT_EQ(Image.Word(Image.WordTableHeader), 3u);
        GcfFile File;
        ASSERT_TRUE(OpenImage(File, Image)) << File.LastErrorText();
        EXPECT_EQ(File.Version(), Expected.Version);

        const GcfFile::Regions& At = File.Layout();
        EXPECT_EQ(At.FileHeader, 0u);
        EXPECT_EQ(At.BlockEntryHeader, 44u);
        EXPECT_EQ(At.BlockEntries, 76u);
        EXPECT_EQ(At.WordTableHeader, 132u);
        EXPECT_EQ(At.WordTableWords, 148u);
        EXPECT_EQ(At.HasPairTable, Expected.Version == 5);
        EXPECT_EQ(At.PairTableHeader, Expected.PairTable);
        EXPECT_EQ(At.PairTableRecords, Expected.PairTable == 0 ? 0 : Expected.PairTable + 20);
        EXPECT_EQ(At.DirectoryHeader, Expected.Directory);
        EXPECT_EQ(At.DirectoryEntries, Expected.Directory + 56);
        // Three 28-byte entries, for the root, F and X, follow the 56-byte header. The names
        // therefore start at 300 in version 6 and at 352 in version 5.
        EXPECT_EQ(At.NameArea, Expected.Directory + 56 + 3 * 28);
        // Sd counts from the directory's header, not from the file's start. It is read from the
        // image because the length of the name area is not fixed by the counts above.
        const uint32_t Sd = Image.Word(Expected.Directory + 24);
        EXPECT_EQ(At.ItemWordTableHeader, Expected.Directory + Sd);
        EXPECT_EQ(At.ItemWordTableWords, Expected.Directory + Sd + 8);
        // The item word table is an 8-byte header and one word for each of the three items, so the
        // sized area starts 20 bytes after it.
        EXPECT_EQ(At.SizedAreaHeader, Expected.Directory + Sd + 8 + 3 * 4);
        EXPECT_EQ(At.SizedAreaBody, At.SizedAreaHeader + 8);
        // Ls, the second word of the sized area's header, is the length of the body alone; the
        // header's 8 bytes are already passed.
        EXPECT_EQ(At.DataBlockHeader, At.SizedAreaBody + Image.Word(At.SizedAreaHeader + 4));
        EXPECT_EQ(At.DataBlockHeader, Image.DataBlockHeader);
        EXPECT_EQ(At.DataBlock0, Image.DataArea);

        std::vector<ItemEntry> List;
        BuildItemList(File, List);
        EXPECT_EQ(IndexedPaths(List), (std::vector<IndexedPath>{{0, ""}, {1, "F"}, {2, "F\\X"}}));
        // The 20 bytes span two blocks, 16 and then 4, so this also follows one link of the word
        // table.
        EXPECT_EQ(DataOf(File, 2, &Image), std::string(20, 'x'));
    }
}

// Opens two images that differ only in the 24 bytes before the item word table. Equal layouts,
// paths and data then show that nothing in the slack influences the reader.
TEST(RegionWalk, DirectorySlackIsPassedBySdAndNeverRead) {
    for (uint32_t Version : {5u, 6u}) {
        SCOPED_TRACE(Version);
        WriterOptions Options;
        Options.Version = Version;
        Options.DirectorySlack = 24;
        CacheWriter Writer(Options);
        const uint32_t F = Writer.AddFolder(kRootItem, "F");
        const uint32_t X = Writer.AddFile(F, "X", std::string("payload"));
        const CacheImage Plain = Writer.Build();
        CacheImage Changed = Plain;
        // Both images keep the same size and the same words outside this range, so a difference in
        // the results could come only from the slack.
        const uint64_t SlackStart = Plain.ItemWordTableHeader - 24;
        for (size_t At = static_cast<size_t>(SlackStart); At < Plain.ItemWordTableHeader; ++At) {
            Changed.Bytes[At] = static_cast<uint8_t>(0x3C ^ At);
        }

        GcfFile First;
        GcfFile Second;
        ASSERT_TRUE(OpenImage(First, Plain));
        ASSERT_TRUE(OpenImage(Second, Changed));
        const uint64_t D = First.Layout().DirectoryHeader;
        // Adds up the directory's tables from its own words, to show that they end exactly where
        // the changed bytes begin. Without this check the test could pass on an image in which Sd
        // has no gap to bridge.
        const uint64_t ThirdTableEnd = First.Layout().NameArea + Plain.Word(D + 28) +
                                       4 * (Plain.Word(D + 32) + 3 + Plain.Word(D + 36));
        EXPECT_EQ(ThirdTableEnd, SlackStart);
        EXPECT_EQ(First.Layout().ItemWordTableHeader, D + Plain.Word(D + 24));
        EXPECT_EQ(First.Layout().ItemWordTableHeader, Plain.ItemWordTableHeader);
        // Compared between the two files, while the checks above tie the first one to the writer's
        // positions; together they cover both.
        EXPECT_EQ(Positions(First.Layout()), Positions(Second.Layout()));
        EXPECT_EQ(IndexedPaths(ListOf(Plain)), IndexedPaths(ListOf(Changed)));
        EXPECT_EQ(DataOf(First, X, &Plain), "payload");
        EXPECT_EQ(DataOf(Second, X, &Changed), "payload");
    }
}

// The sized area states its size twice over, as a length in its header and as a record count in
// its body. The cases make the two disagree, and the DataBlockHeader must still be found by the
// length.
TEST(RegionWalk, DataBlockHeaderFollowsLsNotTheRecordCount) {
    struct Case {
        const char* Name;
        uint32_t RecordCount; // SizedArea body word 2
        size_t GrowBody;      // bytes added to the body and to Ls
    };
    const Case Cases[] = {
        {"count of none", 0, 0},
        {"count far beyond the body", 1000, 0},
        {"body longer than its records", 2, 8},
    };
    for (uint32_t Version : {5u, 6u}) {
        for (const Case& Each : Cases) {
            SCOPED_TRACE(std::string(Each.Name) + " v" + std::to_string(Version));
            WriterOptions Options;
            Options.Version = Version;
            CacheWriter Writer(Options);
            const uint32_t X = Writer.AddFile(kRootItem, "X", std::string("data"));
            CacheImage Image = Writer.Build();
            // Taken before any insertion. The bytes are added behind this position, at the end of
            // the body, so Z stays valid afterwards.
            const uint64_t Z = Image.SizedAreaHeader;
            // The first 8 skips the area's header, the second reaches word 2 of the body.
            Image.SetWord(Z + 8 + 8, Each.RecordCount);
            if (Each.GrowBody != 0) {
                // Bytes and length grow together: with 8 bytes added and Ls left alone, the walk
                // would take the filler for the DataBlockHeader.
                InsertBytes(Image, Image.DataBlockHeader, Each.GrowBody, 0xEE);
                Image.SetWord(Z + 4, Image.Word(Z + 4) + static_cast<uint32_t>(Each.GrowBody));
            }
            GcfFile File;
            ASSERT_TRUE(OpenImage(File, Image)) << File.LastErrorText();
            EXPECT_EQ(File.Layout().SizedAreaHeader, Z);
            EXPECT_EQ(File.Layout().DataBlockHeader, Z + 8 + Image.Word(Z + 4));
            // Compares with the position the image itself keeps, so the sum above is not the only
            // witness of where the header went.
            EXPECT_EQ(File.Layout().DataBlockHeader, Image.DataBlockHeader);
            EXPECT_EQ(DataOf(File, X, &Image), "data");
        }
    }
}

// Each case changes a valid image; a null Text means the image still opens.
struct OpenCase {
    // Change works on a copy of the valid image. Version5Only comes last and defaults to false, so
    // only a case that touches the pair table has to state it.
    const char* Name;
    std::function<void(CacheImage&)> Change;
    const char* Text;
    bool Version5Only = false;
};

// Describes a data area that ends at First + Count * Length. Only the three header words change
// and the file keeps its bytes, so a case can claim an area the file does not hold.
void SetDataArea(CacheImage& Image, uint32_t Count, uint32_t Length, uint32_t First) {
    Image.SetWord(Image.DataBlockHeader + kDataBlockCountWord, Count);
    Image.SetWord(Image.DataBlockHeader + kDataBlockLengthWord, Length);
    Image.SetWord(Image.DataBlockHeader + kFirstDataBlockWord, First);
}

// Narrowed to fit a header word; the images built here are a few kilobytes, far below the limit.
uint32_t SizeOf(const CacheImage& Image) {
    return static_cast<uint32_t>(Image.Bytes.size());
}

// The cases for the data area sit on both sides of its limit: an end equal to the file's size
// opens, one byte more does not. With a block count of 0 the first block's position is still held
// to the same limit.
const std::vector<OpenCase>& OpenCases() {
    // Two cases would slip through sums kept in 32 bits. 2^16 blocks of 2^16 bytes from 0 end at
    // 2^32, which wraps to 0. With all three words at 2^32-1 the end is 2^64 - 2^32, which also
    // wraps to 0 in 32 bits but still fits in 64.
    static const std::vector<OpenCase> Cases = {
        {"writer image as it is", [](CacheImage&) {}, nullptr},
        {"version 0", [](CacheImage& I) { I.SetWord(8, 0); }, kBadVersionText},
        {"version 4", [](CacheImage& I) { I.SetWord(8, 4); }, kBadVersionText},
        {"version 7", [](CacheImage& I) { I.SetWord(8, 7); }, kBadVersionText},
        {"version 0x106", [](CacheImage& I) { I.SetWord(8, 0x106); }, kBadVersionText},
        // The version is the first word read: a 12-byte file with a bad one
        // reports the version, not its length.
        {"version 7 in 12 bytes",
         [](CacheImage& I) {
             // The version fills bytes 8 to 11, so 12 bytes are the shortest file that can report
             // a bad one; the 11-byte case below gets the corrupt text.
             I.Bytes.resize(12);
             I.SetWord(8, 7);
         },
         kBadVersionText},
        {"11 bytes", [](CacheImage& I) { I.Bytes.resize(11); }, kCorruptFileText},
        {"12 bytes", [](CacheImage& I) { I.Bytes.resize(12); }, kCorruptFileText},
        {"75 bytes", [](CacheImage& I) { I.Bytes.resize(75); }, kCorruptFileText},
        {"76 bytes", [](CacheImage& I) { I.Bytes.resize(76); }, kCorruptFileText},
        {"Nb past the end", [](CacheImage& I) { I.SetWord(44, 0xFFFFFFFFu); }, kCorruptFileText},
        {"Nw past the end", [](CacheImage& I) { I.SetWord(I.WordTableHeader, 0x40000000u); },
         kCorruptFileText},
        {"Np past the end", [](CacheImage& I) { I.SetWord(I.PairTableHeader, 0x20000000u); },
         kCorruptFileText, true},
        {"Ni past the end", [](CacheImage& I) { I.SetWord(I.DirectoryHeader + 12, 0x3FFFFFFFu); },
         kCorruptFileText},
        {"Sd past the end", [](CacheImage& I) { I.SetWord(I.DirectoryHeader + 24, 0xFFFFFFF0u); },
         kCorruptFileText},
        {"Ls past the end", [](CacheImage& I) { I.SetWord(I.SizedAreaHeader + 4, 0xFFFFFFF8u); },
         kCorruptFileText},
        {"DataBlockHeader word 3 cut by the end",
         [](CacheImage& I) { I.Bytes.resize(static_cast<size_t>(I.DataBlockHeader) + 14); },
         kCorruptFileText},
        {"data area ends one byte past the end",
         [](CacheImage& I) {
             // The length reaches from DataArea to the end, so starting one byte later puts the
             // end at the file's size + 1.
             const uint64_t Length = SizeOf(I) - I.DataArea;
             SetDataArea(I, 1, static_cast<uint32_t>(Length),
                         static_cast<uint32_t>(I.DataArea + 1));
         },
         kCorruptFileText},
        {"one block more than the file holds",
         [](CacheImage& I) {
             // The writer's blocks already reach the end of the file, so a single one more passes
             // it.
             const uint32_t Count = I.Word(I.DataBlockHeader + kDataBlockCountWord);
             I.SetWord(I.DataBlockHeader + kDataBlockCountWord, Count + 1);
         },
         kCorruptFileText},
        {"data area as one block ending at the end",
         [](CacheImage& I) {
             // The end comes to DataArea + (size - DataArea), exactly the file's size, which is
             // allowed.
             const uint64_t Length = SizeOf(I) - I.DataArea;
             SetDataArea(I, 1, static_cast<uint32_t>(Length), static_cast<uint32_t>(I.DataArea));
         },
         nullptr},
        {"2^16 blocks of 2^16 bytes", [](CacheImage& I) { SetDataArea(I, 0x10000, 0x10000, 0); },
         kCorruptFileText},
        {"2^32-1 blocks of 2^32-1 bytes",
         [](CacheImage& I) { SetDataArea(I, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu); },
         kCorruptFileText},
        {"no blocks, first block at the end",
         [](CacheImage& I) { SetDataArea(I, 0, 0x2000, SizeOf(I)); }, nullptr},
        {"no blocks, first block past the end",
         [](CacheImage& I) { SetDataArea(I, 0, 0x2000, SizeOf(I) + 1); }, kCorruptFileText},
        {"no blocks, first block at 2^32-1",
         [](CacheImage& I) { SetDataArea(I, 0, 0, 0xFFFFFFFFu); }, kCorruptFileText},
    };
    return Cases;
}

TEST(OpenChecks, EachFailureGivesItsTextAndHoldsNothing) {
    for (uint32_t Version : {5u, 6u}) {
        WriterOptions Options;
        Options.Version = Version;
        CacheWriter Writer(Options);
        const uint32_t F = Writer.AddFolder(kRootItem, "F");
        Writer.AddFile(F, "X", std::string(3000, 'x'));
        const CacheImage Valid = Writer.Build();
        for (const OpenCase& Case : OpenCases()) {
            // Version 6 has no pair table, so there is no count for such a case to spoil.
            if (Case.Version5Only && Version != 5) {
                continue;
            }
            SCOPED_TRACE(std::string(Case.Name) + " v" + std::to_string(Version));
            // A fresh copy and a fresh GcfFile for each case keep one case's damage or error text
            // from reaching the next.
            CacheImage Image = Valid;
            Case.Change(Image);
            GcfFile File;
            const bool Opened = OpenImage(File, Image);
            EXPECT_EQ(File.IsOpen(), Opened);
            if (Case.Text == nullptr) {
                EXPECT_TRUE(Opened) << File.LastErrorText();
                EXPECT_EQ(File.LastErrorText(), nullptr);
                continue;
            }
            EXPECT_FALSE(Opened);
            // Must stop the test on null, because the string comparison after it needs a text.
            ASSERT_NE(File.LastErrorText(), nullptr);
            EXPECT_STREQ(File.LastErrorText(), Case.Text);
            EXPECT_EQ(File.FileName(), "");
        }
    }
}

// A length of 0 behind a valid pointer, and a null pointer with a length, each fail as a mapping
// would, not as a corrupt file. The second call reuses the same object, so it also covers an open
// that follows a failed one.
TEST(OpenChecks, EmptyImageCannotBeMapped) {
    const uint8_t Byte = 0;
    GcfFile File;
    EXPECT_FALSE(File.OpenImage(&Byte, 0));
    EXPECT_STREQ(File.LastErrorText(), kMapFailedText);
    EXPECT_FALSE(File.OpenImage(nullptr, 100));
    EXPECT_STREQ(File.LastErrorText(), kMapFailedText);
    EXPECT_FALSE(File.IsOpen());
}

// Every prefix of a valid image either fails with one of the three texts or
// opens; one that opens must keep every read of its list and its data inside
// the prefix. With a block count of 0 the data-area test no longer covers the
// items' runs, so prefixes that cut into the data open and the lookup must
// refuse every run the cut reaches.
TEST(Truncation, EveryPrefixFailsCleanlyOrStaysInBounds) {
    for (uint32_t Version : {5u, 6u}) {
        for (bool DataAreaEmptied : {false, true}) {
            SCOPED_TRACE("v" + std::to_string(Version) + (DataAreaEmptied ? " emptied" : ""));
            WriterOptions Options;
            Options.Version = Version;
            // Small blocks let short files have chains: 70 bytes take blocks of 32, 32 and 6, and
            // 33 bytes take 32 and 1. Cuts then fall inside blocks as well as between them.
            Options.BlockSize = 32;
            Options.LeadingMarkerRecords = 1;
            CacheWriter Writer(Options);
            const uint32_t F = Writer.AddFolder(kRootItem, "Folder");
            Writer.AddFile(F, "x.txt", std::string("hello"));
            const uint32_t G = Writer.AddFolder(F, "Inner");
            Writer.AddFile(G, "y.bin", std::string(70, 'y'));
            Writer.AddFile(kRootItem, "z", std::string(33, 'z'));
            CacheImage Image = Writer.Build();
            // With no blocks, the data area only requires its first position to be within the
            // file, so prefixes from DataArea on can open although their items' bytes are cut.
            if (DataAreaEmptied) {
                SetDataArea(Image, 0, 32, static_cast<uint32_t>(Image.DataArea));
            }
            // The list of the whole image is the expected result. It has to hold every item, since
            // the loop below uses an item's index as its place in this list.
            const std::vector<ItemEntry> Full = ListOf(Image);
            ASSERT_EQ(Full.size(), Writer.ItemCount());

            size_t Opened = 0;
            // Runs from the empty prefix up to and including the whole image, which is the one
            // length that opens in both variants.
            for (size_t Length = 0; Length <= Image.Bytes.size(); ++Length) {
                // The prefix has a buffer of its own, so the rest of the image does not lie behind
                // it to hide a read past the cut. It is declared before File and therefore
                // outlives it.
                const std::vector<uint8_t> Bytes = Prefix(Image, Length);
                GcfFile File;
                if (!File.OpenImage(Bytes.data(), Bytes.size())) {
                    // A null text has to end the test here, as a std::string must not be built
                    // from one.
                    ASSERT_NE(File.LastErrorText(), nullptr) << Length;
                    const std::string Text = File.LastErrorText();
                    EXPECT_TRUE(Text == kMapFailedText || Text == kBadVersionText ||
                                Text == kCorruptFileText)
                        << Length << ": " << Text;
                    EXPECT_FALSE(File.IsOpen());
                    continue;
                }
                ++Opened;
                std::vector<ItemEntry> List;
                BuildItemList(File, List);
                for (const ItemEntry& Entry : List) {
                    // Guards the lookup in Full on the next line against an index the reader
                    // should not have given.
                    ASSERT_LT(Entry.ItemIndex, Full.size()) << Length;
                    const ItemEntry& Whole = Full[Entry.ItemIndex];
                    EXPECT_EQ(Entry.Path, Whole.Path) << Length;
                    EXPECT_EQ(Entry.Size, Whole.Size) << Length;
                    EXPECT_EQ(Entry.IsDirectory, Whole.IsDirectory) << Length;
                }
                // Goes two items past the last one, so the lookup is also asked for items that do
                // not exist.
                for (uint32_t Item = 0; Item < Full.size() + 2; ++Item) {
                    const std::optional<std::vector<DataRun>> Runs = LocatedRuns(File, Item);
                    // An item without runs becomes an empty list and is passed over: a cut may
                    // make data unlocatable, but what is located must be right.
                    for (const DataRun& Run : Runs.value_or(std::vector<DataRun>())) {
                        // Has to hold before the memcmp, which would otherwise read past the
                        // prefix itself. A prefix keeps the image's positions, so the same
                        // Position serves both sides.
                        ASSERT_LE(Run.Position + Run.Length, Bytes.size()) << Length;
                        EXPECT_EQ(0, std::memcmp(Bytes.data() + Run.Position,
                                                 Image.Bytes.data() + Run.Position, Run.Length));
                    }
                }
            }
            if (DataAreaEmptied) {
                // Shows that some cut images did open; if none had, the checks on lists and runs
                // would have seen only the whole image.
                EXPECT_GT(Opened, 1u);
            } else {
                EXPECT_EQ(Opened, 1u); // only the whole file holds its data area
            }
        }
    }
}

// Open and Close on real files, through the platform's mapping.
class OpenFileTest : public ::testing::Test {
protected:
    // The items are 0 for the root, 1 for F and 2 for X, which is why the tests ask for the data
    // of item 2.
    std::string WriteCache(const std::string& Name, uint32_t Version) {
        WriterOptions Options;
        Options.Version = Version;
        CacheWriter Writer(Options);
        Writer.AddFile(Writer.AddFolder(kRootItem, "F"), "X", std::string("on disk"));
        const std::string Path = Scratch.Join(Name);
        // EXPECT rather than ASSERT, because a fatal GoogleTest assertion can only be used in a
        // function returning void.
        EXPECT_TRUE(Writer.Build().WriteTo(Path));
        return Path;
    }

    // GoogleTest constructs the fixture anew for each test, so each one gets its own ScratchFolder
    // object.
    ScratchFolder Scratch;
};

// An empty file, a missing one and a folder must all end in the same text and the same closed
// state.
TEST_F(OpenFileTest, FilesThatCannotBeMapped) {
    const std::string Empty = Scratch.Join("empty.gcf");
    std::ofstream(Empty, std::ios::binary).close();
    const std::string Missing = Scratch.Join("missing.gcf");
    for (const std::string& Path : {Empty, Missing, Scratch.Path()}) {
        SCOPED_TRACE(Path);
        GcfFile File;
        EXPECT_FALSE(File.Open(Path.c_str()));
        EXPECT_STREQ(File.LastErrorText(), kMapFailedText);
        EXPECT_FALSE(File.IsOpen());
        EXPECT_EQ(File.FileName(), "");
    }
    // A failed open must not leave a file behind where there was none.
    EXPECT_FALSE(FileExists(Missing));
}

// The file size and every position are 64-bit: a file on either side of
// 4 GiB opens with its whole length, none cut to 32 bits. Sparse files keep
// this cheap.
TEST_F(OpenFileTest, FilesAroundFourGibibytesOpen) {
    // The small cache stays at the start, and each resize only lengthens the file behind it. Cut
    // to 32 bits, the lengths 2^32 and 2^32 + 5 would come out as 0 and 5, too short to open.
    const std::string Path = WriteCache("large.gcf", 6);
    for (const uint64_t Length :
         {uint64_t{0xFFFFFFFF}, uint64_t{0x100000000}, uint64_t{0x100000000} + 5}) {
        SCOPED_TRACE(Length);
        std::error_code Error;
        std::filesystem::resize_file(Path, Length, Error);
        // A file system that refuses such a length skips the test, since that says nothing about
        // the reader.
        if (Error) {
            GTEST_SKIP() << "no sparse file of 4 GiB here: " << Error.message();
        }
        GcfFile File;
        ASSERT_TRUE(File.Open(Path.c_str())) << File.LastErrorText();
        EXPECT_EQ(File.FileLength(), Length);
        // No image is passed, so the data is read from the file by position.
        EXPECT_EQ(DataOf(File, 2), "on disk");
    }
    std::filesystem::remove(Path);
}

// The same three items as in an image opened from memory, here through Open. Without an image,
// DataOf takes its bytes through ReadRun on the file's source.
TEST_F(OpenFileTest, MappedFileReadsLikeItsImage) {
    const std::string Path = WriteCache("a.gcf", 5);
    GcfFile File;
    ASSERT_TRUE(File.Open(Path.c_str())) << File.LastErrorText();
    EXPECT_EQ(File.FileName(), Path);
    EXPECT_EQ(File.Version(), 5u);
    std::vector<ItemEntry> List;
    BuildItemList(File, List);
    EXPECT_EQ(IndexedPaths(List), (std::vector<IndexedPath>{{0, ""}, {1, "F"}, {2, "F\\X"}}));
    EXPECT_EQ(DataOf(File, 2), "on disk");
}

// Both opens use one object: the failure leaves a text, and the success after it has to bring back
// null.
TEST_F(OpenFileTest, SuccessAfterFailureClearsTheErrorText) {
    const std::string Path = WriteCache("a.gcf", 6);
    GcfFile File;
    EXPECT_FALSE(File.Open(Scratch.Join("missing").c_str()));
    ASSERT_TRUE(File.Open(Path.c_str()));
    EXPECT_EQ(File.LastErrorText(), nullptr);
    EXPECT_EQ(File.FileName(), Path);
}

#ifdef __linux__
// Looks for a line ending in Path, as the kernel puts the mapped file's name last on its line. The
// size test comes first because the subtraction would wrap for a line shorter than the path.
bool IsMapped(const std::string& Path) {
    std::ifstream Maps("/proc/self/maps");
    std::string Line;
    while (std::getline(Maps, Line)) {
        if (Line.size() >= Path.size() &&
            Line.compare(Line.size() - Path.size(), Path.size(), Path) == 0) {
            return true;
        }
    }
    return false;
}
#endif

// The two caches have different versions, so Version() shows that the values come from the second
// file and not from the one held before.
TEST_F(OpenFileTest, OpenReleasesTheFileHeldBefore) {
    const std::string First = WriteCache("first.gcf", 6);
    const std::string Second = WriteCache("second.gcf", 5);
    GcfFile File;
    ASSERT_TRUE(File.Open(First.c_str()));
    ASSERT_TRUE(File.Open(Second.c_str()));
    EXPECT_EQ(File.FileName(), Second);
    EXPECT_EQ(File.Version(), 5u);
#ifdef __linux__
    EXPECT_FALSE(IsMapped(First));
    // Also proves that IsMapped can find a mapping at all; otherwise the checks for a released
    // file would pass without meaning anything.
    EXPECT_TRUE(IsMapped(Second));
#endif
    // A failed open does not fall back to the file held before: that one is released, and the
    // object ends up closed with no name.
    EXPECT_FALSE(File.Open(Scratch.Join("missing").c_str()));
    EXPECT_FALSE(File.IsOpen());
    EXPECT_EQ(File.FileName(), "");
#ifdef __linux__
    EXPECT_FALSE(IsMapped(Second));
#endif
}

// Close has to be repeatable in both states, after a successful open and after a failed one, and
// the two differ in the error text that remains.
TEST_F(OpenFileTest, CloseTwiceAndCloseAfterFailure) {
    const std::string Path = WriteCache("a.gcf", 6);
    GcfFile File;
    ASSERT_TRUE(File.Open(Path.c_str()));
    File.Close();
    // Nothing is held any more at this call, so it must change nothing; the checks after it see
    // the state that both calls leave.
    File.Close();
    EXPECT_FALSE(File.IsOpen());
    EXPECT_EQ(File.FileName(), "");
    EXPECT_EQ(File.LastErrorText(), nullptr);

    EXPECT_FALSE(File.Open(Scratch.Join("missing").c_str()));
    File.Close();
    File.Close();
    EXPECT_FALSE(File.IsOpen());
    EXPECT_EQ(File.FileName(), "");
    EXPECT_STREQ(File.LastErrorText(), kMapFailedText); // Close keeps the last failure
}

} // namespace
} // namespace gcf::testing
