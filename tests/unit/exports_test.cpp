// The exports as a host calls them, linked directly with the recording trace
// hook: results, the host fields written and left alone, traces in order,
// and the files that extraction writes or must not touch.
#include "plugin/archive_handle.h"
#include "plugin/host_conventions.h"
#include "plugin/host_interface.h"
#include "plugin/loader_notification.h"
#include "plugin/trace.h"
#include "tests/support/recording_trace.h"
#include "tests/unit/unit_support.h"
#include "writer/cache_writer.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifndef _WIN32
// Exported on POSIX as a second name of SetProcessDataProc; Windows builds
// give the name in the module definition file only.
extern "C" void SetChangeVolProc(HANDLE Archive, tChangeVolProc Callback);
#endif

namespace gcf::testing {
namespace {

using Traces = std::vector<std::string>;

// A path as the host sees it: the item list's separator is the host's.
std::string HostPath(std::string Path) {
    // Path is taken by value, so the caller's string is left as it was. Where the host separator
    // is itself a backslash the loop changes nothing; elsewhere "F\X" becomes "F/X" under a '/'
    // separator.
    for (char& Character : Path) {
        if (Character == '\\') {
            Character = kHostSeparator;
        }
    }
    return Path;
}

// The copy runs by the string's length, not to a terminator, so the NUL inside kTextData is
// carried along with the bytes after it.
std::vector<uint8_t> TextBytes(const std::string& Text) {
    return std::vector<uint8_t>(Text.begin(), Text.end());
}

// Binary mode keeps line ends as given, and opening cuts an existing file first. The stream is a
// temporary that closes at the end of the statement, so the text is in the file when the function
// returns.
void WriteText(const std::string& Path, const std::string& Text) {
    std::ofstream(Path, std::ios::binary) << Text;
}

// Built from the whole byte range, so a NUL in the file neither ends the text nor hides a
// difference in a comparison.
std::string ReadText(const std::string& Path) {
    const std::vector<uint8_t> Bytes = ReadWholeFile(Path);
    return std::string(Bytes.begin(), Bytes.end());
}

// Line ends, a NUL and the DOS end-of-file byte, which must all pass through
// unchanged.
const std::string kTextData = std::string("line\none\r\ntwo\x1A\0end\n\r", 20);

// What ReadHeader should report for one item. Size is expected in both PackSize and UnpSize, and
// IsDirectory selects which attribute bits are expected in FileAttr.
struct ItemInfo {
    std::string Path; // with '\' between names
    bool IsDirectory;
    uint32_t Size;
};

// The items of the standard cache, in the order ReadHeader reports them.
const std::vector<ItemInfo>& StandardItems() {
    // A folder's contents come right after it and before its siblings, so F\X and F\Big precede
    // Small. Zeroed is listed with 5, the size in its directory entry, even though its block
    // record has its length set to 0.
    static const std::vector<ItemInfo> Items = {
        {"F", true, 0},       {"F\\X", false, 20},   {"F\\Big", false, 70000},
        {"Small", false, 10}, {"Nothing", false, 0}, {"Zeroed", false, 5},
    };
    return Items;
}

// The low byte of I * 31 alone would repeat every 256 bytes; adding I / 251 shifts the pattern, so
// misplaced pieces show. For example, byte 0 is 0, while byte 256 is 7936 + 1, whose low byte is
// 1.
std::vector<uint8_t> BigData() {
    std::vector<uint8_t> Data(70000);
    for (size_t I = 0; I < Data.size(); ++I) {
        Data[I] = static_cast<uint8_t>(I * 31 + I / 251);
    }
    return Data;
}

// Items 1 to 6: a folder, three files with data, an empty file (which has
// no BlockEntry record), and a file of size 5 whose record's length is 0.
CacheImage StandardCache() {
    // Items are numbered in the order they are added, and tests patch them by those numbers: F is
    // 1, X is 2, Small is 4. Adding an item in the middle would shift both the numbers and the
    // list in StandardItems.
    CacheWriter Writer;
    const uint32_t F = Writer.AddFolder(kRootItem, "F");
    Writer.AddFile(F, "X", TextBytes(kTextData));
    Writer.AddFile(F, "Big", BigData());
    Writer.AddFile(kRootItem, "Small", std::string("0123456789"));
    Writer.AddFile(kRootItem, "Nothing", std::string());
    const uint32_t Zeroed = Writer.AddFile(kRootItem, "Zeroed", std::string("zzzzz"));
    CacheImage Image = Writer.Build();
    // The patch has to follow Build, since it works on offsets in the finished image. It clears
    // only the length in the block record; the directory entry goes on saying 5, which makes the
    // item one with missing data, not an empty file.
    Image.SetWord(Image.BlockEntry(Image.BlockEntryOfItem[Zeroed]) + 8, 0);
    return Image;
}

// Fills every field the tests look at with a recognisable value, so a write or a missing write
// shows. ArcName and CmtBuf point into the caller's Path, which must outlive the record; CmtBuf is
// merely a pointer that is not null and serves for comparison, not as a buffer.
tOpenArchiveData PatternedOpenData(std::string& Path, int Mode = PK_OM_LIST) {
    tOpenArchiveData Data;
    Data.ArcName = Path.data();
    Data.OpenMode = Mode;
    Data.OpenResult = -7;
    Data.CmtBuf = reinterpret_cast<char*>(&Path);
    Data.CmtBufSize = 111;
    Data.CmtSize = 222;
    Data.CmtState = 333;
    return Data;
}

// The 0xCC fill marks each byte that ReadHeader leaves alone. FileAttr is set apart from it
// because ReadHeader adds its bits to the value already there, and under 0xCC some of those bits
// could be set beforehand.
tHeaderData PatternedHeader(int FileAttr) {
    tHeaderData Header;
    std::memset(&Header, 0xCC, sizeof Header);
    Header.FileAttr = FileAttr;
    return Header;
}

class ExportsTest : public ::testing::Test {
protected:
    // The recorded traces outlive a single test, so those left by an earlier one are dropped
    // before the first check.
    void SetUp() override { TakeTraces(); }

    // EXPECT is used because the ASSERT macros return without a value and cannot stand in a
    // function that returns one. A second call with the same Name overwrites the first file, so a
    // test that needs several caches at once has to name them.
    std::string WriteCache(const CacheImage& Image, const std::string& Name = "cache.gcf") {
        const std::string Path = Scratch.Join(Name);
        EXPECT_TRUE(Image.WriteTo(Path));
        return Path;
    }

    // Opens the cache at Path, which must succeed, and forgets the traces.
    HANDLE OpenOrFail(std::string& Path, int Mode = PK_OM_LIST) {
        // The checks here don't stop the test: after a failed open the caller gets the null handle
        // and runs on. On success the caller has to close the handle. Dropping the traces lets the
        // caller compare only what its own calls record.
        tOpenArchiveData Data = PatternedOpenData(Path, Mode);
        HANDLE Archive = OpenArchive(&Data);
        EXPECT_NE(Archive, nullptr);
        EXPECT_EQ(Data.OpenResult, 0);
        TakeTraces();
        return Archive;
    }

    // Reads headers until the one of ItemPath has been reported.
    void ReadUpTo(HANDLE Archive, const std::string& ItemPath) {
        // The search goes forward from the handle's present position and never rewinds, so a test
        // that calls this repeatedly on one handle must ask for items in cache order. The match
        // leaves that item current for ProcessFile, and the ReadHeader traces gathered on the way
        // are dropped.
        tHeaderData Header = PatternedHeader(0);
        while (ReadHeader(Archive, &Header) == 0) {
            if (HostPath(ItemPath) == Header.FileName) {
                TakeTraces();
                return;
            }
        }
        ADD_FAILURE() << "no entry " << ItemPath;
    }

    ScratchFolder Scratch;
};

TEST_F(ExportsTest, OpenArchiveTracesTheNameAndClearsTheCommentFields) {
    std::string Path = WriteCache(StandardCache());
    tOpenArchiveData Data = PatternedOpenData(Path, PK_OM_EXTRACT);
    HANDLE Archive = OpenArchive(&Data);
    ASSERT_NE(Archive, nullptr);
    EXPECT_EQ(TakeTraces(), Traces{"Open Archive: " + Path + "\n"});
    // Comparing char pointers with EXPECT_EQ compares addresses, so this checks that the host's
    // pointer was not replaced.
    EXPECT_EQ(Data.ArcName, Path.data());
    EXPECT_EQ(Data.OpenMode, PK_OM_EXTRACT);
    EXPECT_EQ(Data.OpenResult, 0);
    EXPECT_EQ(Data.CmtBuf, nullptr);
    EXPECT_EQ(Data.CmtBufSize, 0);
    EXPECT_EQ(Data.CmtSize, 0);
    EXPECT_EQ(Data.CmtState, 0);
    EXPECT_EQ(CloseArchive(Archive), 0);
    // The trace check at this point also shows that nothing else was recorded between the open and
    // the close.
    EXPECT_EQ(TakeTraces(), Traces{"CloseArchive\n"});
}

// Covers a file that does not exist, an empty one, and two images that each differ in one word
// from a cache that opens. All four must give the same E_EOPEN, and the name is traced even though
// the open fails.
TEST_F(ExportsTest, FailedOpenWritesOnlyTheResult) {
    CacheImage BadVersion = StandardCache();
    BadVersion.SetWord(8, 7);
    CacheImage Corrupt = StandardCache();
    Corrupt.SetWord(Corrupt.DataBlockHeader + 12, 0xFFFFFF00u);
    const std::string Empty = Scratch.Join("empty.gcf");
    WriteText(Empty, "");
    // The elements of an initializer list are const, so each path is copied into a variable whose
    // data() can be given to the host record as a plain char pointer.
    for (std::string Path : {Scratch.Join("missing.gcf"), Empty, WriteCache(BadVersion, "v7.gcf"),
                             WriteCache(Corrupt, "corrupt.gcf")}) {
        SCOPED_TRACE(Path);
        tOpenArchiveData Data = PatternedOpenData(Path);
        // Taken before the call, so the fields can be compared with what the host had put there. A
        // success clears the comment fields; a failure must leave them.
        const tOpenArchiveData Before = Data;
        EXPECT_EQ(OpenArchive(&Data), nullptr);
        EXPECT_EQ(TakeTraces(), Traces{"Open Archive: " + Path + "\n"});
        EXPECT_EQ(Data.OpenResult, E_EOPEN);
        EXPECT_EQ(Data.ArcName, Before.ArcName);
        EXPECT_EQ(Data.OpenMode, Before.OpenMode);
        EXPECT_EQ(Data.CmtBuf, Before.CmtBuf);
        EXPECT_EQ(Data.CmtBufSize, Before.CmtBufSize);
        EXPECT_EQ(Data.CmtSize, Before.CmtSize);
        EXPECT_EQ(Data.CmtState, Before.CmtState);
    }
    // Trying to open a missing cache must not create it.
    EXPECT_FALSE(FileExists(Scratch.Join("missing.gcf")));
}

// Every field of tHeaderData that ReadHeader does not name keeps the host's
// bytes: the whole record is compared with the one expected.
TEST_F(ExportsTest, ReadHeaderWritesOnlyItsFields) {
    std::string Path = WriteCache(StandardCache());
    // With 0x20 the host's bit has to survive beside the item's attributes; with 0 the result has
    // to be exactly the item's attributes.
    for (int HostAttr : {0x20, 0}) {
        SCOPED_TRACE(HostAttr);
        HANDLE Archive = OpenOrFail(Path);
        size_t Calls = 0;
        for (const ItemInfo& Item : StandardItems()) {
            SCOPED_TRACE(Item.Path);
            tHeaderData Header = PatternedHeader(HostAttr);
            tHeaderData Wanted = Header;
            // Exactly the first four bytes of ArcName are expected to become zero. The rest of the
            // field keeps 0xCC, so clearing more or fewer bytes fails the comparison of the whole
            // record.
            std::memset(Wanted.ArcName, 0, 4);
            const std::string FileName = HostPath(Item.Path);
            // The extra byte is the terminator. For the folder "F" that makes 'F' and 0, and
            // everything after them in FileName must still be 0xCC.
            std::memcpy(Wanted.FileName, FileName.c_str(), FileName.size() + 1);
            Wanted.PackSize = static_cast<int>(Item.Size);
            Wanted.UnpSize = static_cast<int>(Item.Size);
            Wanted.FileAttr =
                HostAttr | (Item.IsDirectory ? kDirectoryAttributes : kFileAttributes);
            ASSERT_EQ(ReadHeader(Archive, &Header), 0);
            ++Calls;
            // This comparison decides, but it can only say that some byte differs. The two checks
            // after it repeat the name and the attributes so that a failure there prints readable
            // values.
            EXPECT_EQ(0, std::memcmp(&Header, &Wanted, sizeof Header));
            EXPECT_STREQ(Header.FileName, FileName.c_str());
            EXPECT_EQ(Header.FileAttr, Wanted.FileAttr);
        }
        // The host's opaque handle is an ArchiveHandle, which lets the test watch the current item
        // directly.
        const auto* Handle = static_cast<const ArchiveHandle*>(Archive);
        const uint32_t Last = Handle->CurrentItem;
        ASSERT_NE(Last, HostItemList::kNoSlot);
        // Asked twice, because the end must be reported again on every further call, with neither
        // the header nor the current item changed.
        for (int Repeat = 0; Repeat < 2; ++Repeat) {
            tHeaderData Header = PatternedHeader(HostAttr);
            const tHeaderData Untouched = Header;
            EXPECT_EQ(ReadHeader(Archive, &Header), E_END_ARCHIVE);
            ++Calls;
            EXPECT_EQ(0, std::memcmp(&Header, &Untouched, sizeof Header));
        }
        EXPECT_EQ(Handle->CurrentItem, Last);
        // Calls at the end of the archive are traced like the others: six items and two repeats
        // give eight equal lines.
        EXPECT_EQ(TakeTraces(), Traces(Calls, "ReadHeader\n"));
        CloseArchive(Archive);
    }
}

TEST_F(ExportsTest, OpenModeMakesNoDifference) {
    std::string Path = WriteCache(StandardCache());
    // The open mode is used directly as the index, which relies on PK_OM_LIST being 0 and
    // PK_OM_EXTRACT being 1.
    std::vector<std::string> Seen[2];
    for (int Mode : {PK_OM_LIST, PK_OM_EXTRACT}) {
        HANDLE Archive = OpenOrFail(Path, Mode);
        // One header serves the whole pass, so FileAttr gathers the bits of earlier entries. Both
        // passes start from 0 and gather alike, which keeps the two lists comparable.
        tHeaderData Header = PatternedHeader(0);
        while (ReadHeader(Archive, &Header) == 0) {
            Seen[Mode].push_back(std::string(Header.FileName) + "/" +
                                 std::to_string(Header.UnpSize) + "/" +
                                 std::to_string(Header.FileAttr));
        }
        CloseArchive(Archive);
    }
    // Without the count, two empty lists would also compare equal.
    EXPECT_EQ(Seen[0].size(), StandardItems().size());
    EXPECT_EQ(Seen[0], Seen[1]);
}

// The header's size fields are signed, and values from 0x80000000 up don't fit as positive
// numbers. They must arrive with the same bits, neither clamped nor refused: 0x80000000 reads as
// -2147483648 in the int, and the cast back gives the stored word.
TEST_F(ExportsTest, SizesFromTheTopHalfAreStoredBitForBit) {
    CacheImage Image = StandardCache();
    Image.SetWord(Image.DirectoryEntry(2) + 4, 0x80000000u);
    // Item 1 is the folder F. The same word of its entry is reported as its size, so a folder is
    // not forced to 0.
    Image.SetWord(Image.DirectoryEntry(1) + 4, 0xFFFFFFFFu);
    std::string Path = WriteCache(Image);
    HANDLE Archive = OpenOrFail(Path);
    tHeaderData Header = PatternedHeader(0);
    ASSERT_EQ(ReadHeader(Archive, &Header), 0);
    EXPECT_EQ(static_cast<uint32_t>(Header.PackSize), 0xFFFFFFFFu);
    EXPECT_EQ(static_cast<uint32_t>(Header.UnpSize), 0xFFFFFFFFu);
    EXPECT_NE(Header.FileAttr & kDirectoryAttributes, 0);
    ASSERT_EQ(ReadHeader(Archive, &Header), 0);
    EXPECT_EQ(static_cast<uint32_t>(Header.PackSize), 0x80000000u);
    EXPECT_EQ(static_cast<uint32_t>(Header.UnpSize), 0x80000000u);
    CloseArchive(Archive);
}

TEST_F(ExportsTest, PathOf259CharactersFillsFileName) {
    CacheWriter Writer;
    // "F", the separator and 257 letters make 259 characters, at indexes 0 to 258; the terminator
    // then lands at index 259.
    Writer.AddFile(Writer.AddFolder(kRootItem, "F"), std::string(257, 'n'), std::string("x"));
    std::string Path = WriteCache(Writer.Build());
    HANDLE Archive = OpenOrFail(Path);
    tHeaderData Header = PatternedHeader(0);
    // The first call reports the folder F; the second reports the long path that the checks look
    // at.
    ASSERT_EQ(ReadHeader(Archive, &Header), 0);
    ASSERT_EQ(ReadHeader(Archive, &Header), 0);
    EXPECT_EQ(Header.FileName[258], 'n');
    EXPECT_EQ(Header.FileName[259], '\0');
    EXPECT_EQ(HostPath("F\\" + std::string(257, 'n')), Header.FileName);
    EXPECT_EQ(ReadHeader(Archive, &Header), E_END_ARCHIVE);
    CloseArchive(Archive);
}

TEST_F(ExportsTest, CacheOfTheRootAloneHasNoEntries) {
    // The root itself is not reported as an entry, so a cache with nothing else is at its end on
    // the first call.
    std::string Path = WriteCache(CacheWriter().Build());
    HANDLE Archive = OpenOrFail(Path);
    tHeaderData Header = PatternedHeader(0);
    EXPECT_EQ(ReadHeader(Archive, &Header), E_END_ARCHIVE);
    EXPECT_EQ(static_cast<const ArchiveHandle*>(Archive)->CurrentItem, HostItemList::kNoSlot);
    const std::string Destination = Scratch.Join("out");
    TakeTraces();
    std::string Name = Destination;
    // With no current item the extraction is refused before the destination is traced or opened,
    // so there is no "Extracting" line and no file.
    EXPECT_EQ(ProcessFile(Archive, PK_EXTRACT, nullptr, Name.data()), E_BAD_DATA);
    EXPECT_EQ(TakeTraces(), Traces{"Extract failed\n"});
    EXPECT_FALSE(FileExists(Destination));
    CloseArchive(Archive);
}

TEST_F(ExportsTest, CloseArchiveTracesAndReturnsZero) {
    // A null handle is accepted and traced just like a real one.
    EXPECT_EQ(CloseArchive(nullptr), 0);
    EXPECT_EQ(TakeTraces(), Traces{"CloseArchive\n"});
    std::string Path = WriteCache(StandardCache());
    HANDLE Archive = OpenOrFail(Path);
    EXPECT_EQ(CloseArchive(Archive), 0);
    EXPECT_EQ(TakeTraces(), Traces{"CloseArchive\n"});
}

// These two callbacks exist to give the setters a pointer of the right type that is not null; what
// they return is not examined here.
int WCX_API AnyChangeVol(char* /*ArcName*/, int /*Mode*/) {
    return 0;
}
int WCX_API AnyProcessData(char* /*FileName*/, int /*Size*/) {
    return 0;
}

TEST_F(ExportsTest, CapsAndCallbackSettersNeedNoArchive) {
    EXPECT_EQ(GetPackerCaps(), PK_CAPS_MULTIPLE);
    // The host sees the number and not the name, so the value is pinned as well as the constant.
    EXPECT_EQ(GetPackerCaps(), 4);
    SetProcessDataProc(nullptr, nullptr);
    SetProcessDataProc(nullptr, AnyProcessData);
#ifndef _WIN32
    SetChangeVolProc(nullptr, nullptr);
    SetChangeVolProc(nullptr, AnyChangeVol);
#else
    (void)AnyChangeVol;
#endif
    std::string Path = WriteCache(StandardCache());
    HANDLE Archive = OpenOrFail(Path);
    SetProcessDataProc(Archive, AnyProcessData);
#ifndef _WIN32
    SetChangeVolProc(Archive, AnyChangeVol);
#endif
    // OpenOrFail has already dropped earlier traces, so this check speaks for the setter calls
    // made on the open handle.
    EXPECT_EQ(TakeTraces(), Traces{});
    // The archive reads as if nothing had been called.
    tHeaderData Header = PatternedHeader(0);
    ASSERT_EQ(ReadHeader(Archive, &Header), 0);
    EXPECT_STREQ(Header.FileName, "F");
    CloseArchive(Archive);
}

TEST_F(ExportsTest, OperationsOtherThanExtractAndTestDoNothing) {
    std::string Path = WriteCache(StandardCache());
    std::string Folder = Scratch.Path() + "/";
    std::string Existing = "existing";
    WriteText(Scratch.Join(Existing), "keep");
    std::string Fresh = "fresh";
    // PK_SKIP, the first number outside the known operations, a negative one and both ends of int:
    // each must return 0 without looking at the names.
    for (int Operation : {PK_SKIP, 3, -1, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(Operation);
        // A new handle for each operation, so that the first step really comes before any
        // ReadHeader.
        HANDLE Archive = OpenOrFail(Path);
        // Before any ReadHeader, then on the folder F, then on the file F\X.
        for (int Step = 0; Step < 3; ++Step) {
            if (Step > 0) {
                tHeaderData Header = PatternedHeader(0);
                ASSERT_EQ(ReadHeader(Archive, &Header), 0);
                TakeTraces();
            }
            // Folder ends in a slash, so the two texts join to a full path: first a file that must
            // keep its text, then one that must not appear, then no names at all.
            EXPECT_EQ(ProcessFile(Archive, Operation, Folder.data(), Existing.data()), 0);
            EXPECT_EQ(ProcessFile(Archive, Operation, Folder.data(), Fresh.data()), 0);
            EXPECT_EQ(ProcessFile(Archive, Operation, nullptr, nullptr), 0);
            EXPECT_EQ(TakeTraces(), Traces{});
        }
        EXPECT_EQ(ReadText(Scratch.Join(Existing)), "keep");
        EXPECT_FALSE(FileExists(Scratch.Join(Fresh)));
        CloseArchive(Archive);
    }
}

TEST_F(ExportsTest, ExtractWritesTheLocatedBytes) {
    std::string Path = WriteCache(StandardCache());
    HANDLE Archive = OpenOrFail(Path);
    ReadUpTo(Archive, "F\\X");
    std::string Folder = Scratch.Path() + "/";
    std::string Name = "x.out";
    const std::string Destination = Folder + Name;

    // Twice after one ReadHeader, the second time over the first file.
    for (int Repeat = 0; Repeat < 2; ++Repeat) {
        // Extracting doesn't use up the item, so the same call works again without another
        // ReadHeader.
        EXPECT_EQ(ProcessFile(Archive, PK_EXTRACT, Folder.data(), Name.data()), 0);
        EXPECT_EQ(TakeTraces(), Traces{"Extracting: " + Destination + "\n"});
        EXPECT_EQ(ReadText(Destination), kTextData);
    }

    // A longer file at the destination is cut to the item's length.
    WriteText(Destination, std::string(5000, '#'));
    EXPECT_EQ(ProcessFile(Archive, PK_EXTRACT, Folder.data(), Name.data()), 0);
    EXPECT_EQ(ReadText(Destination), kTextData);
    TakeTraces();

    // No DestPath: DestName is the whole path.
    std::string Whole = Scratch.Join("whole.out");
    EXPECT_EQ(ProcessFile(Archive, PK_EXTRACT, nullptr, Whole.data()), 0);
    EXPECT_EQ(TakeTraces(), Traces{"Extracting: " + Whole + "\n"});
    EXPECT_EQ(ReadText(Whole), kTextData);

    // No DestName: DestPath is the whole path.
    std::string Alone = Scratch.Join("alone.out");
    EXPECT_EQ(ProcessFile(Archive, PK_EXTRACT, Alone.data(), nullptr), 0);
    EXPECT_EQ(ReadText(Alone), kTextData);

    // The two texts run together with nothing put between them.
    std::string Start = Scratch.Join("pre");
    std::string End = "fix";
    TakeTraces();
    EXPECT_EQ(ProcessFile(Archive, PK_EXTRACT, Start.data(), End.data()), 0);
    EXPECT_EQ(TakeTraces(), Traces{"Extracting: " + Start + "fix\n"});
    EXPECT_EQ(ReadText(Scratch.Join("prefix")), kTextData);
    // The file "prefix" must not be accompanied by one named after DestPath alone.
    EXPECT_FALSE(FileExists(Scratch.Join("pre")));
    CloseArchive(Archive);
}

TEST_F(ExportsTest, ExtractWritesTheLocatedLengthNotTheReportedSize) {
    CacheImage Image = StandardCache();
    // Item 4 is Small. Its directory entry now says 3 while its block record still covers 10
    // bytes; all 10 must be written, so the reported size does not limit the data.
    Image.SetWord(Image.DirectoryEntry(4) + 4, 3);
    std::string Path = WriteCache(Image);
    HANDLE Archive = OpenOrFail(Path);
    ReadUpTo(Archive, "Small");
    std::string Destination = Scratch.Join("small.out");
    EXPECT_EQ(ProcessFile(Archive, PK_EXTRACT, nullptr, Destination.data()), 0);
    EXPECT_EQ(ReadText(Destination), "0123456789");
    CloseArchive(Archive);
}

TEST_F(ExportsTest, ExtractKeepsTheCursor) {
    std::string Path = WriteCache(StandardCache());
    HANDLE Archive = OpenOrFail(Path);
    std::string Destination = Scratch.Join("out");
    tHeaderData Header = PatternedHeader(0);
    ASSERT_EQ(ReadHeader(Archive, &Header), 0);
    ASSERT_EQ(ReadHeader(Archive, &Header), 0);
    // Extracts F\X between two ReadHeader calls. The next header must be F\Big, neither F\X again
    // nor the item after it.
    EXPECT_EQ(ProcessFile(Archive, PK_EXTRACT, nullptr, Destination.data()), 0);
    EXPECT_EQ(ReadText(Destination), kTextData);
    ASSERT_EQ(ReadHeader(Archive, &Header), 0);
    EXPECT_EQ(HostPath("F\\Big"), Header.FileName);
    CloseArchive(Archive);
}

TEST_F(ExportsTest, ExtractAfterTheEndWritesTheLastEntryAgain) {
    CacheWriter Writer;
    Writer.AddFolder(kRootItem, "F");
    Writer.AddFile(kRootItem, "Last", std::string("last bytes"));
    std::string Path = WriteCache(Writer.Build());
    HANDLE Archive = OpenOrFail(Path);
    tHeaderData Header = PatternedHeader(0);
    // Runs to the end on purpose. The failing ReadHeader keeps the last item current, which is why
    // the extraction below still finds "Last".
    while (ReadHeader(Archive, &Header) == 0) {
    }
    std::string Destination = Scratch.Join("out");
    EXPECT_EQ(ProcessFile(Archive, PK_EXTRACT, nullptr, Destination.data()), 0);
    EXPECT_EQ(ReadText(Destination), "last bytes");
    CloseArchive(Archive);
}

// Items 1 to 8 of a cache built to tell empty files from missing data.
struct DataCase {
    // One item with the answers expected for it. Result and TestResult differ only for the folder,
    // which can't be extracted but passes a test.
    const char* Item;
    int Result;       // of PK_EXTRACT
    const char* Data; // what the destination then holds; null: left alone
    int TestResult;
};

// The order must be that of the items in DataCasesCache, and the last case must be the last item:
// the PK_TEST test walks all cases on one handle, which only goes forward, and then expects the
// end of the archive.
const std::vector<DataCase>& DataCases() {
    static const std::vector<DataCase> Cases = {
        {"Folder", E_BAD_DATA, nullptr, 0},                // folders are the host's to make
        {"NoRecord", 0, "", 0},                            // size 0, no BlockEntry record
        {"ZeroLength", 0, "", 0},                          // size 0, record of length 0
        {"SizeZeroWithData", 0, "abc", 0},                 // size 0, located data: written
        {"ZeroedLength", E_BAD_DATA, nullptr, E_BAD_DATA}, // size 3, length 0
        {"Unrecorded", E_BAD_DATA, nullptr, E_BAD_DATA},   // size 3, no record
        {"RunOutside", E_BAD_DATA, nullptr, E_BAD_DATA},   // size 3, run past the file
        {"SizeZeroRunOutside", 0, "", 0},                  // size 0 decides: empty
    };
    return Cases;
}

CacheImage DataCasesCache() {
    // Apart from NoRecord, each file is added with three bytes so that the writer gives it a block
    // record. The patches after Build then bring the record and the size in the directory entry
    // into disagreement, each in its own way.
    CacheWriter Writer;
    Writer.AddFolder(kRootItem, "Folder");
    Writer.AddFile(kRootItem, "NoRecord", std::string());
    const uint32_t ZeroLength = Writer.AddFile(kRootItem, "ZeroLength", std::string("abc"));
    const uint32_t SizeZero = Writer.AddFile(kRootItem, "SizeZeroWithData", std::string("abc"));
    const uint32_t Zeroed = Writer.AddFile(kRootItem, "ZeroedLength", std::string("abc"));
    const uint32_t Unrecorded = Writer.AddFile(kRootItem, "Unrecorded", std::string("abc"));
    const uint32_t Outside = Writer.AddFile(kRootItem, "RunOutside", std::string("abc"));
    const uint32_t ZeroOutside =
        Writer.AddFile(kRootItem, "SizeZeroRunOutside", std::string("abc"));
    CacheImage Image = Writer.Build();
    // Gives the offset of an item's block record. It is for items that have one, so it must not be
    // asked for NoRecord or the folder.
    auto Record = [&Image](uint32_t Item) {
        return Image.BlockEntry(Image.BlockEntryOfItem[Item]);
    };
    // Offset 8 in the block record is the length, and offset 4 in the directory entry is the size.
    // Here both become 0, so the item is an ordinary empty file that still owns a record.
    Image.SetWord(Record(ZeroLength) + 8, 0);
    Image.SetWord(Image.DirectoryEntry(ZeroLength) + 4, 0);
    // Only the size is cleared, and the record still leads to "abc". The located data wins, and
    // three bytes are written.
    Image.SetWord(Image.DirectoryEntry(SizeZero) + 4, 0);
    Image.SetWord(Record(Zeroed) + 8, 0);
    // Marks the record as unused, so a lookup finds none for this item although its size is still
    // 3.
    Image.SetWord(Record(Unrecorded), kUnusedBlockMarkerWord);
    // The same bad value goes into both records and puts their runs outside the file. The size
    // alone separates the outcomes: with 3 the data is missing, with 0 the file is empty.
    Image.SetWord(Record(Outside) + 12, 0x7FFFFFFFu);
    Image.SetWord(Record(ZeroOutside) + 12, 0x7FFFFFFFu);
    Image.SetWord(Image.DirectoryEntry(ZeroOutside) + 4, 0);
    return Image;
}

// An empty file is written through the same steps as any other: traced,
// opened, closed; an existing file is cut to nothing. Missing data creates
// nothing and leaves an existing file alone.
TEST_F(ExportsTest, ExtractWritesEmptyFilesAndRefusesMissingData) {
    std::string Path = WriteCache(DataCasesCache());
    std::string Existing = Scratch.Join("existing");
    std::string Fresh = Scratch.Join("fresh");
    for (const DataCase& Case : DataCases()) {
        SCOPED_TRACE(Case.Item);
        // Both destinations are put back for each case, since the case before may have written
        // them. Removing a file that isn't there is not an error.
        WriteText(Existing, "keep");
        std::filesystem::remove(Fresh);
        HANDLE Archive = OpenOrFail(Path);
        ReadUpTo(Archive, Case.Item);
        EXPECT_EQ(ProcessFile(Archive, PK_EXTRACT, nullptr, Existing.data()), Case.Result);
        EXPECT_EQ(ProcessFile(Archive, PK_EXTRACT, nullptr, Fresh.data()), Case.Result);
        if (Case.Data == nullptr) {
            // Missing data is found before the destination is traced or opened, and that is what
            // keeps the existing file whole.
            EXPECT_EQ(TakeTraces(), (Traces{"Extract failed\n", "Extract failed\n"}));
            EXPECT_EQ(ReadText(Existing), "keep");
            EXPECT_FALSE(FileExists(Fresh));
        } else {
            EXPECT_EQ(TakeTraces(),
                      (Traces{"Extracting: " + Existing + "\n", "Extracting: " + Fresh + "\n"}));
            EXPECT_EQ(ReadText(Existing), Case.Data);
            // Checked separately, so that the cases expecting an empty text don't depend on what
            // ReadText answers for a missing file.
            EXPECT_TRUE(FileExists(Fresh));
            EXPECT_EQ(ReadText(Fresh), Case.Data);
        }
        CloseArchive(Archive);
    }
}

// The destinations refused for any item are refused for an empty one too,
// the open cache itself included.
TEST_F(ExportsTest, EmptyFileDestinationsThatCannotBeOpened) {
    // The image is kept so that the cache file can be compared byte by byte afterwards. Extracting
    // an empty file onto the open cache would otherwise cut it to nothing.
    const CacheImage Image = DataCasesCache();
    std::string Path = WriteCache(Image);
    std::string Folder = Scratch.Join("folder");
    std::filesystem::create_directory(Folder);
    std::string Missing = Scratch.Join("no-such-folder/out");
    HANDLE Archive = OpenOrFail(Path);
    ReadUpTo(Archive, "NoRecord");
    for (std::string Destination : {Path, Folder, Missing}) {
        SCOPED_TRACE(Destination);
        // A refused destination leaves the item current, so all three are tried after one
        // ReadUpTo.
        EXPECT_EQ(ProcessFile(Archive, PK_EXTRACT, nullptr, Destination.data()), E_ECREATE);
        EXPECT_EQ(TakeTraces(), (Traces{"Extracting: " + Destination + "\n", "Open failed\n"}));
    }
    EXPECT_EQ(ReadWholeFile(Path), Image.Bytes);
    EXPECT_TRUE(std::filesystem::is_directory(Folder));
    EXPECT_FALSE(FileExists(Scratch.Join("no-such-folder")));
    CloseArchive(Archive);
}

// PK_TEST answers what PK_EXTRACT would, folders aside, and touches no file
// and traces nothing.
TEST_F(ExportsTest, TestLocatesTheDataAndWritesNothing) {
    std::string Path = WriteCache(DataCasesCache());
    std::string Folder = Scratch.Path() + "/";
    std::string Existing = "existing";
    std::string Fresh = "fresh";
    WriteText(Scratch.Join(Existing), "keep");
    HANDLE Archive = OpenOrFail(Path);
    // Before any ReadHeader there is no item, and so no data.
    EXPECT_EQ(ProcessFile(Archive, PK_TEST, Folder.data(), Fresh.data()), E_BAD_DATA);
    // All cases share one handle, so this also shows that testing an item, even one with bad data,
    // doesn't disturb reading the next.
    for (const DataCase& Case : DataCases()) {
        SCOPED_TRACE(Case.Item);
        ReadUpTo(Archive, Case.Item);
        EXPECT_EQ(ProcessFile(Archive, PK_TEST, Folder.data(), Existing.data()), Case.TestResult);
        EXPECT_EQ(ProcessFile(Archive, PK_TEST, Folder.data(), Fresh.data()), Case.TestResult);
        EXPECT_EQ(ProcessFile(Archive, PK_TEST, nullptr, nullptr), Case.TestResult);
        EXPECT_EQ(TakeTraces(), Traces{});
    }
    EXPECT_EQ(ReadText(Scratch.Join(Existing)), "keep");
    EXPECT_FALSE(FileExists(Scratch.Join(Fresh)));
    // The test leaves the cursor where ReadHeader put it.
    tHeaderData Header = PatternedHeader(0);
    // The last case is the last item, so the next header must be the end.
    EXPECT_EQ(ReadHeader(Archive, &Header), E_END_ARCHIVE);
    CloseArchive(Archive);

    // The standard cache's files with data all pass.
    std::string Standard = WriteCache(StandardCache(), "standard.gcf");
    Archive = OpenOrFail(Standard);
    for (const char* Item : {"F\\X", "F\\Big", "Small", "Nothing"}) {
        SCOPED_TRACE(Item);
        ReadUpTo(Archive, Item);
        EXPECT_EQ(ProcessFile(Archive, PK_TEST, nullptr, nullptr), 0);
    }
    ReadUpTo(Archive, "Zeroed");
    // Size 5 with a length of 0 counts as missing data, unlike "Nothing", whose size is 0 and
    // which passes without a record.
    EXPECT_EQ(ProcessFile(Archive, PK_TEST, nullptr, nullptr), E_BAD_DATA);
    EXPECT_EQ(TakeTraces(), Traces{});
    CloseArchive(Archive);
}

TEST_F(ExportsTest, ExtractBeforeAnyReadHeaderFails) {
    std::string Path = WriteCache(StandardCache());
    HANDLE Archive = OpenOrFail(Path);
    std::string Destination = Scratch.Join("out");
    // There is no current item yet, so the call fails before it gets to the destination.
    EXPECT_EQ(ProcessFile(Archive, PK_EXTRACT, nullptr, Destination.data()), E_BAD_DATA);
    EXPECT_EQ(TakeTraces(), Traces{"Extract failed\n"});
    EXPECT_FALSE(FileExists(Destination));
    CloseArchive(Archive);
}

TEST_F(ExportsTest, DestinationsThatCannotBeOpened) {
    std::string Path = WriteCache(StandardCache());
    HANDLE Archive = OpenOrFail(Path);
    ReadUpTo(Archive, "F\\X");

    // Two null names give an empty path. It is still traced, as "Extracting: " with nothing after
    // it, and then fails to open like any other bad path.
    EXPECT_EQ(ProcessFile(Archive, PK_EXTRACT, nullptr, nullptr), E_ECREATE);
    EXPECT_EQ(TakeTraces(), (Traces{"Extracting: \n", "Open failed\n"}));

    std::string Missing = Scratch.Join("no-such-folder/");
    std::string Name = "out";
    // Extraction doesn't create missing folders; the open simply fails.
    EXPECT_EQ(ProcessFile(Archive, PK_EXTRACT, Missing.data(), Name.data()), E_ECREATE);
    EXPECT_EQ(TakeTraces(), (Traces{"Extracting: " + Missing + "out\n", "Open failed\n"}));
    EXPECT_FALSE(FileExists(Scratch.Join("no-such-folder")));

    std::string Folder = Scratch.Join("folder");
    std::filesystem::create_directory(Folder);
    // DestPath alone is taken as the whole path, and here it names a folder, which can't be opened
    // for writing.
    EXPECT_EQ(ProcessFile(Archive, PK_EXTRACT, Folder.data(), nullptr), E_ECREATE);
    EXPECT_EQ(TakeTraces(), (Traces{"Extracting: " + Folder + "\n", "Open failed\n"}));
    EXPECT_TRUE(std::filesystem::is_directory(Folder));

    // The handle goes on as before.
    std::string Good = Scratch.Join("good");
    EXPECT_EQ(ProcessFile(Archive, PK_EXTRACT, nullptr, Good.data()), 0);
    EXPECT_EQ(ReadText(Good), kTextData);
    CloseArchive(Archive);
}

// POSIX builds compare the destination with the mapped file; on Windows the
// system refuses to cut a file that is mapped. Either way the cache stays.
TEST_F(ExportsTest, TheOpenCacheIsNeverADestination) {
    const CacheImage Image = StandardCache();
    std::string Path = WriteCache(Image);
    std::vector<std::string> Destinations{Path};
#ifndef _WIN32
    Destinations.push_back(Scratch.Join("link.gcf"));
    // The link has another name but leads to the same file, so comparing path texts would not be
    // enough to recognise the cache.
    std::filesystem::create_symlink(Path, Destinations.back());
#endif
    HANDLE Archive = OpenOrFail(Path);
    ReadUpTo(Archive, "F\\X");
    for (std::string Destination : Destinations) {
        SCOPED_TRACE(Destination);
        EXPECT_EQ(ProcessFile(Archive, PK_EXTRACT, nullptr, Destination.data()), E_ECREATE);
        EXPECT_EQ(TakeTraces(), (Traces{"Extracting: " + Destination + "\n", "Open failed\n"}));
        // Checked after each attempt, because an open that cuts the file would destroy the cache
        // even if the call then reported an error.
        EXPECT_EQ(ReadWholeFile(Path), Image.Bytes);
    }
    // After the refusals the same handle must still deliver the right bytes, here those of the
    // largest item.
    ReadUpTo(Archive, "F\\Big");
    std::string Good = Scratch.Join("big.out");
    EXPECT_EQ(ProcessFile(Archive, PK_EXTRACT, nullptr, Good.data()), 0);
    EXPECT_EQ(ReadWholeFile(Good), BigData());
    CloseArchive(Archive);
}

// The loader's notifications: a null module refuses the load untraced, the
// process notifications trace, the thread ones do nothing at all.
TEST(LoaderNotification, AnswersAndTracesEachReason) {
    // Only its address matters: any pointer that is not null stands for a loaded module.
    static int Module = 0;
    struct Case {
        const void* Module;
        uint32_t Reason;
        int Result;
        Traces Expected;
    };
    // Reasons 2 and 3 are the Win32 thread attach and detach notifications. The null module is
    // tried with both process reasons, since neither may leave a trace.
    const Case Cases[] = {
        {nullptr, kProcessAttach, 0, {}},
        {nullptr, kProcessDetach, 0, {}},
        {&Module, kProcessDetach, 1, {"Process detach\n"}},
        {&Module, kProcessAttach, 1, {ProcessAttachText()}},
        {&Module, 2, 1, {}},
        {&Module, 3, 1, {}},
    };
    // This test doesn't use the fixture, so it has to drop earlier traces itself.
    TakeTraces();
    for (const Case& Each : Cases) {
        SCOPED_TRACE(Each.Reason);
        EXPECT_EQ(OnLoaderNotification(Each.Module, Each.Reason), Each.Result);
        EXPECT_EQ(TakeTraces(), Each.Expected);
    }
}

// "Process attach (dll version Mmm D YYYY HH:MM:SS)\n": the day carries no
// padding, whatever the compiler's date looks like.
TEST(LoaderNotification, AttachTextCarriesTheBuildDate) {
    const std::string Text = ProcessAttachText();
    const std::string Prefix = "Process attach (dll version ";
    ASSERT_EQ(Text.compare(0, Prefix.size(), Prefix), 0) << Text;
    // Makes sure the subtraction below can't go under zero, which in an unsigned size would ask
    // for a huge length.
    ASSERT_GE(Text.size(), Prefix.size() + 2);
    EXPECT_EQ(Text.substr(Text.size() - 2), ")\n");
    // What remains between the prefix and the closing ")\n", for example "Jan 5 2020 01:02:03".
    const std::string Stamp = Text.substr(Prefix.size(), Text.size() - Prefix.size() - 2);
    int Day = 0;
    int Year = 0;
    int Hours = 0;
    int Minutes = 0;
    int Seconds = 0;
    char Month[4] = {};
    char Tail = 0;
    // Six conversions mean that month, day, year and the three time parts were read and nothing
    // followed. One more character would fill Tail and make the result 7.
    ASSERT_EQ(std::sscanf(Stamp.c_str(), "%3s %d %d %2d:%2d:%2d%c", Month, &Day, &Year, &Hours,
                          &Minutes, &Seconds, &Tail),
              6)
        << Stamp;
    const std::string Months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    EXPECT_NE(Months.find(Month), std::string::npos) << Stamp;
    // The scan skips any run of spaces, so it would accept "Jan  5" as well. Rebuilding the date
    // with single spaces and a bare day number catches the padding. The last nine characters, the
    // space and HH:MM:SS, are taken from the stamp itself.
    EXPECT_EQ(Stamp, std::string(Month) + " " + std::to_string(Day) + " " + std::to_string(Year) +
                         Stamp.substr(Stamp.size() - 9));
    EXPECT_EQ(Stamp[Stamp.size() - 9], ' ');
    EXPECT_TRUE(Day >= 1 && Day <= 31 && Year >= 1970 && Hours < 24 && Minutes < 60 && Seconds < 60)
        << Stamp;
}

#ifdef __linux__
// /dev/full takes a stream's open and refuses every write: a run larger
// than the stream's buffer fails in fwrite itself, a small one only when the
// close writes the buffer out.
TEST_F(ExportsTest, FullDeviceFailsTheWriteOrTheClose) {
    if (!FileExists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    std::string Path = WriteCache(StandardCache());
    std::string Device = "/dev/full";
    HANDLE Archive = OpenOrFail(Path);
    ReadUpTo(Archive, "F\\Big");
    // F\Big has 70000 bytes. The failed write is told by its result alone, whereas the failed
    // close below adds a trace line of its own.
    EXPECT_EQ(ProcessFile(Archive, PK_EXTRACT, nullptr, Device.data()), E_EWRITE);
    EXPECT_EQ(TakeTraces(), Traces{"Extracting: /dev/full\n"});
    // Small comes after F\Big in the cache, so the same handle can go on to it, and the failed
    // write has not spoiled the handle. Its 10 bytes wait in the buffer until the close.
    ReadUpTo(Archive, "Small");
    EXPECT_EQ(ProcessFile(Archive, PK_EXTRACT, nullptr, Device.data()), E_ECLOSE);
    EXPECT_EQ(TakeTraces(), (Traces{"Extracting: /dev/full\n", "Close failed\n"}));
    CloseArchive(Archive);
}
#endif

} // namespace
} // namespace gcf::testing
