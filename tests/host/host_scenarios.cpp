// The plugin as a host sees it: loaded by path, driven only through its
// seven exports, with records filled the way a host leaves them. The same
// scenarios run against the Linux shared object and, under Wine, against the
// 32- and 64-bit Windows DLLs. Each scenario is a CTest test of its own,
// host_browse_NAME or host_extract_NAME, which tests/host/CMakeLists.txt reads
// from the two tables below: keep one {"Name", Function} a line there.
//
//   gcf_host_tests <plugin> browse|extract [scenario name or part of names]
#include "tests/host/host_check.h"
#include "tests/host/host_support.h"
#include "tests/support/checksum_cases.h"
#include "wcx/wcx_library.h"
#include "writer/cache_writer.h"
#include "writer/hostile_caches.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace {

using namespace gcf::hosttest;
using gcf::writer::Bytes;
using gcf::writer::CacheImage;
using gcf::writer::CacheWriter;
using gcf::writer::kRootItem;
using gcf::writer::WriterOptions;

// Lengths built from this constant aim at a block boundary: 3 * 0x2000 + 123 is 24699 bytes, which
// fills three blocks and starts a fourth. The scenarios that use it leave the writer's options at
// their defaults, so it has to agree with the writer's own default block size or those cases no
// longer reach the boundary.
constexpr uint32_t kDefaultBlockSize = 0x2000;

// Word offsets inside a DirectoryEntry and a BlockEntry record.
constexpr uint64_t kDirectorySizeWord = 4;
// These offsets count bytes, not words: 8 is the third 32-bit word of the record. Each is added to
// the record position that CacheImage gives, and the sum goes to SetWord.
constexpr uint64_t kBlockLengthWord = 8;
constexpr uint64_t kBlockFirstBlockWord = 12;
constexpr uint64_t kBlockLinkWord = 20;
// Setting this word to an item number the tree does not have, such as 0x7FFF, cuts a file off from
// its data while its directory entry, and so its listing, stays as it was.
constexpr uint64_t kBlockItemWord = 24;

// Narrows without a check: where size_t has 64 bits the upper half is dropped. The callers pass
// sizes of small test buffers, which fit.
uint32_t U32(size_t Value) {
    return static_cast<uint32_t>(Value);
}

// Line feeds, carriage returns and end-of-file marks in every pairing, among
// ordinary bytes: what a text-mode stream would translate or stop at.
std::vector<uint8_t> LineEndHeavy(size_t Length) {
    static const uint8_t LineEndBytes[] = {0x0A, 0x0D, 0x1A, 0x0D, 0x0A,
                                           0x0A, 0x0D, 0x0D, 0x1A, 0x0A};
    std::vector<uint8_t> Data = PatternBytes(Length, 3);
    // Only even positions are replaced, so a pattern byte stands between any two of the table. I /
    // 2 counts the replacements and wraps after ten, so the sequence repeats every 20 bytes. In a
    // buffer of 8193 bytes the last index, 8192, takes entry 4096 % 10 = 6, a 0x0D.
    for (size_t I = 0; I < Data.size(); I += 2) {
        Data[I] = LineEndBytes[(I / 2) % sizeof LineEndBytes];
    }
    return Data;
}

// The space after \x1a is needed: a hex escape takes every hex digit that follows, so a 'd'
// directly after it would become part of the number. The result is 15 bytes long. SmallTree and
// the checks each call this function afresh, so it must give the same bytes every time.
std::vector<uint8_t> FileXData() {
    return Bytes("x\r\n\x1a data of X\n");
}
// At 20000 bytes this takes two blocks of 8192 and 3616 bytes of a third, so extracting Y has to
// follow a chain of blocks, while X fits in one.
std::vector<uint8_t> FileYData() {
    return PatternBytes(20000, 7);
}

// The tree of the typical host session: folder F holding files X and Y.
constexpr uint32_t kFolderF = 1;

// The order of the Add calls matters. The folder is added first and so gets item 1, which is
// kFolderF, and the scenarios count headers by this order: after one header F is current, after
// two X, after three Y.
CacheImage SmallTree() {
    CacheWriter Writer;
    const uint32_t Folder = Writer.AddFolder(kRootItem, "F");
    Writer.AddFile(Folder, "X", FileXData());
    Writer.AddFile(Folder, "Y", FileYData());
    return Writer.Build();
}

// Entries stand in the order in which they must be reported, a folder before its contents. Sizes
// are taken from the data functions, so changing FileXData or FileYData needs no change here.
std::vector<ExpectedEntry> SmallTreeEntries() {
    return {{"F", 0, true},
            {"F/X", U32(FileXData().size()), false},
            {"F/Y", U32(FileYData().size()), false}};
}

// Reads Count entries, each of which must be reported.
void Advance(HostArchive& Archive, int Count) {
    // The last entry read becomes the current item, the one a following Process call works on.
    // Advance(Archive, 2) on the small tree therefore sets up an extraction of F/X.
    for (int I = 0; I < Count; ++I) {
        ReportedEntry Entry;
        HOST_REQUIRE_EQ(ReadEntry(Archive, Entry), E_SUCCESS);
    }
}

void CheckFileHolds(const std::string& Path, const std::vector<uint8_t>& Expected) {
    std::vector<uint8_t> Actual;
    // HOST_CHECK gives back its outcome, so a file that cannot be read is reported once, and an
    // empty Actual is not compared as well.
    if (HOST_CHECK(ReadWholeFile(Path, Actual))) {
        HOST_CHECK_BYTES(Actual, Expected, "contents of " + Path);
    }
}

// Put into a destination before calls that must leave it alone. Merely opening the file for
// writing with truncation would empty it, so comparing against these bytes shows an open as well
// as a write.
const std::vector<uint8_t> kKeptContents = Bytes("a file the host had there before\n");

// ---------------------------------------------------------------- browse

void PackerCapsBeforeAnyOpen() {
    HOST_CHECK_EQ(Plugin().GetPackerCaps(), 4);
}

void FileAttrOredIntoHostValue() {
    struct Case {
        int Host;
        int Directory;
        int File;
    };
#ifdef GCF_UNIX_HOST
    // The Unix values are octal file modes: 0040755 is a directory with rwxr-xr-x, 0100444 a
    // regular file that is read-only for everyone. The host's bits must still be there afterwards,
    // which is why each expected value repeats them.
    const Case Cases[] = {{0x20, 0x20 | 0040755, 0x20 | 0100444},
                          {0, 0040755, 0100444},
                          {0x11, 0x11 | 0040755, 0x11 | 0100444}};
#else
    // Here 0x10 marks a directory and 0x01 read-only. A host value of 0x20 becomes 0x20 | 0x11 =
    // 0x31 for the folder and 0x20 | 0x01 = 0x21 for a file. With 0x11 from the host a file keeps
    // the directory bit too, since bits are added and none is cleared.
    const Case Cases[] = {{0x20, 0x31, 0x21}, {0, 0x11, 0x01}, {0x11, 0x11, 0x11}};
#endif
    ScratchFolder Folder;
    ScratchCache Cache(Folder, "tree.gcf", SmallTree().Bytes);
    for (const Case& Each : Cases) {
        CaseContext Note("host FileAttr " + Describe(Each.Host));
        HostArchive Archive(Cache.Path());
        HOST_REQUIRE(Archive.IsOpen());
        const std::vector<ReportedEntry> Entries = ReadAllEntries(Archive, Each.Host);
        // The three indexed checks below read Entries[0] to Entries[2], so a list of another
        // length has to stop the scenario here.
        HOST_REQUIRE_EQ(Entries.size(), size_t{3});
        HOST_CHECK_EQ(Entries[0].FileAttr, Each.Directory);
        HOST_CHECK_EQ(Entries[1].FileAttr, Each.File);
        HOST_CHECK_EQ(Entries[2].FileAttr, Each.File);
    }
}

// Every byte the plugin does not name keeps the host's value: ArcName from
// byte 4, FileName after the NUL, and all the fields it never writes.
void RecordKeepsHostBytes() {
    CacheImage Image = SmallTree();
    // A folder reports its own size word, as a file does.
    Image.SetWord(Image.DirectoryEntry(kFolderF) + kDirectorySizeWord, 77);
    std::vector<ExpectedEntry> Expected = SmallTreeEntries();
    // The expected list is changed together with the image. A folder normally reports 0, and that
    // could not be told from a size that is simply set to zero for folders.
    Expected[0].Size = 77;

    ScratchFolder Folder;
    ScratchCache Cache(Folder, "tree.gcf", Image.Bytes);
    HostArchive Archive(Cache.Path());
    HOST_REQUIRE(Archive.IsOpen());
    for (size_t I = 0; I < Expected.size(); ++I) {
        CaseContext Note(Expected[I].Path);
        // Each entry gets a pattern of its own, I + 1, so bytes carried over from the record of
        // the entry before would not match.
        const tHeaderData Before = PatternedHeader(static_cast<uint8_t>(I + 1));
        tHeaderData Header = Before;
        HOST_REQUIRE_EQ(Archive.ReadHeader(Header), E_SUCCESS);
        // The expected record starts as a copy of what the host passed in, and only the reported
        // fields are laid over it. Comparing it with the whole header therefore also finds a write
        // to a byte that should have been left alone.
        HOST_CHECK_HEADER(Header, ExpectedHeader(Before, Reported(Expected[I].Path),
                                                 Expected[I].Size, Expected[I].IsDirectory));
    }
}

// 100 + 1 + 100 + 1 + 57 characters: the longest path FileName holds.
void LongestPathFillsFileName() {
    const std::string First(100, 'a');
    const std::string Second(100, 'b');
    const std::string Fits(57, 'c');
    CacheWriter Writer;
    const uint32_t Outer = Writer.AddFolder(kRootItem, First);
    const uint32_t Inner = Writer.AddFolder(Outer, Second);
    Writer.AddFile(Inner, Fits, Bytes("fits"));
    // This path has 100 + 1 + 100 + 1 + 58 = 260 characters. FileName has 260 bytes, so no room
    // would be left for the closing NUL, and the item has to be left out rather than cut short.
    Writer.AddFile(Inner, std::string(58, 'd'), Bytes("one character too many"));
    const std::string Longest = First + "/" + Second + "/" + Fits;
    HOST_REQUIRE_EQ(Longest.size(), size_t{259});

    ScratchFolder Folder;
    ScratchCache Cache(Folder, "long.gcf", Writer.Build().Bytes);
    HostArchive Archive(Cache.Path());
    HOST_REQUIRE(Archive.IsOpen());
    // The two folders come first, with paths of 100 and 201 characters, so that the next header is
    // the one for the longest path.
    Advance(Archive, 2);
    const tHeaderData Before = PatternedHeader(9);
    tHeaderData Header = Before;
    HOST_REQUIRE_EQ(Archive.ReadHeader(Header), E_SUCCESS);
    HOST_CHECK_HEADER(Header, ExpectedHeader(Before, Reported(Longest), 4, false));
    // Index 258 is the last of the 259 characters and index 259 the last byte of the array, so the
    // name and its NUL fill the field exactly.
    HOST_CHECK_EQ(Header.FileName[258], 'c');
    HOST_CHECK_EQ(Header.FileName[259], '\0');
    // The 260-character sibling is not in the list at all.
    tHeaderData After = PatternedHeader(10);
    HOST_CHECK_EQ(Archive.ReadHeader(After), E_END_ARCHIVE);
}

void LargeSizesStoredBitForBit() {
    // Three of the four have the top bit set and turn negative in a signed 32-bit field;
    // 0x7FFFFFFF is the largest value that stays positive. Each must come back with the same 32
    // bits, neither clamped nor refused.
    const uint32_t Sizes[] = {0x80000000u, 0xFFFFFFFFu, 0x80000001u, 0x7FFFFFFFu};
    CacheWriter Writer;
    std::vector<uint32_t> Items;
    std::vector<ExpectedEntry> Expected;
    for (uint32_t Size : Sizes) {
        const std::string Name = "size" + std::to_string(Size);
        Items.push_back(Writer.AddFile(kRootItem, Name, Bytes("small")));
        Expected.push_back({Name, Size, false});
    }
    CacheImage Image = Writer.Build();
    for (size_t I = 0; I < Items.size(); ++I) {
        // The size word is changed only after Build, because the writer is given five bytes of
        // data for each file. Listing must report the directory's word even though the data is far
        // shorter.
        Image.SetWord(Image.DirectoryEntry(Items[I]) + kDirectorySizeWord, Sizes[I]);
    }
    ScratchFolder Folder;
    ScratchCache Cache(Folder, "sizes.gcf", Image.Bytes);
    HostArchive Archive(Cache.Path());
    HOST_REQUIRE(Archive.IsOpen());
    HOST_CHECK_ENTRIES(ReadAllEntries(Archive), Expected);
}

void ReadPastEndKeepsRecord() {
    ScratchFolder Folder;
    ScratchCache Cache(Folder, "tree.gcf", SmallTree().Bytes);
    HostArchive Archive(Cache.Path());
    HOST_REQUIRE(Archive.IsOpen());
    Advance(Archive, 3);
    // Calling again after the end must keep giving E_END_ARCHIVE. The seeds 40, 41 and 42 give
    // each call a different record, so one filled in from an earlier call would show.
    for (uint8_t Call = 0; Call < 3; ++Call) {
        CaseContext Note("call " + Describe(Call) + " past the end");
        const tHeaderData Before = PatternedHeader(static_cast<uint8_t>(40 + Call));
        tHeaderData Header = Before;
        HOST_CHECK_EQ(Archive.ReadHeader(Header), E_END_ARCHIVE);
        HOST_CHECK_HEADER(Header, Before);
    }
}

// A host's open record with every field set, pointing at a comment buffer
// of its own.
struct OpenRecordFixture {
    std::string Name;
    char Comments[64];
    // Record points into Name and Comments of the same object. A copy of the fixture would still
    // point into the original, so it has to stay where it was constructed for as long as the
    // record is in use.
    tOpenArchiveData Record{};

    OpenRecordFixture(const std::string& Path, int OpenMode) : Name(Path) {
        std::memset(Comments, 'c', sizeof Comments);
        // ArcName is a pointer to non-const char, so the path is kept in a string of the fixture's
        // own, whose data() is writable and lives as long as the record.
        Record.ArcName = Name.data();
        Record.OpenMode = OpenMode;
        // The value is neither 0 nor E_EOPEN, so both the success and the failure check can pass
        // only if the plugin really stored a result.
        Record.OpenResult = 0x5A5A5A5A;
        Record.CmtBuf = Comments;
        Record.CmtBufSize = static_cast<int>(sizeof Comments);
        Record.CmtSize = 0x1234;
        Record.CmtState = 0x4321;
    }
    // Comparing the record covers the pointer to the buffer but not what it points at, so the 64
    // bytes are checked separately.
    bool CommentsUntouched() const {
        for (char Each : Comments) {
            if (Each != 'c') {
                return false;
            }
        }
        return true;
    }
};

void FailedOpenKeepsCommentFields() {
    enum class Kind { Missing, Folder, Written };
    struct Case {
        const char* What;
        Kind How;
        std::vector<uint8_t> Bytes;
    };
    // Overwrites the word at offset 8 of an otherwise good cache. Other scenarios open versions 5
    // and 6, so 4 and 7 are the nearest values on either side that must be refused.
    auto WithVersion = [](uint32_t Version) {
        CacheImage Image = SmallTree();
        Image.SetWord(8, Version);
        return Image.Bytes;
    };
    // Cuts Drop bytes off the end. The comparison keeps the unsigned subtraction from wrapping:
    // when Drop is as large as the image or larger, the result is empty.
    auto Truncated = [](size_t Drop) {
        std::vector<uint8_t> Image = SmallTree().Bytes;
        Image.resize(Drop < Image.size() ? Image.size() - Drop : 0);
        return Image;
    };
    std::vector<uint8_t> HeaderOnly = SmallTree().Bytes;
    HeaderOnly.resize(40);
    const Case Cases[] = {
        {"no file at the path", Kind::Missing, {}},
        {"a folder", Kind::Folder, {}},
        {"an empty file", Kind::Written, {}},
        {"version 4", Kind::Written, WithVersion(4)},
        {"version 7", Kind::Written, WithVersion(7)},
        {"40 bytes, shorter than the headers", Kind::Written, HeaderOnly},
        {"data area one byte past the end", Kind::Written, Truncated(1)},
    };
    ScratchFolder Folder;
    for (const Case& Each : Cases) {
        CaseContext Note(Each.What);
        // Only the Written cases make a cache. The pointer is declared outside the branch so that
        // the scratch file still exists when OpenArchive runs further down.
        std::unique_ptr<ScratchCache> Cache;
        std::string Path = Folder.Join("missing.gcf");
        if (Each.How == Kind::Folder) {
            Path = Folder.Path();
        } else if (Each.How == Kind::Written) {
            Cache = std::make_unique<ScratchCache>(Folder, "refused.gcf", Each.Bytes);
            Path = Cache->Path();
        }
        OpenRecordFixture Host(Path, PK_OM_EXTRACT);
        // Starting from a copy of the host's record means that OpenResult is the only field
        // allowed to differ. The path pointer, the open mode and all four comment fields must come
        // back as they went in.
        tOpenArchiveData Expected = Host.Record;
        Expected.OpenResult = E_EOPEN;
        HANDLE Handle = Plugin().OpenArchive(&Host.Record);
        HOST_CHECK(Handle == nullptr);
        // A handle that should not have been given out is still closed, so that an archive wrongly
        // opened in one case does not stay open through the following ones.
        if (Handle != nullptr) {
            Plugin().CloseArchive(Handle);
        }
        CheckSameBytes(&Host.Record, sizeof Host.Record, &Expected, sizeof Expected,
                       "tOpenArchiveData after a failed open", __FILE__, __LINE__);
        HOST_CHECK(Host.CommentsUntouched());
        // For the missing path this also proves that trying to open it did not create a file
        // there. The other kinds satisfy the first half of the condition and are not looked up.
        HOST_CHECK(Each.How != Kind::Missing || !PathExists(Path));
    }
}

void SuccessfulOpenZeroesCommentFields() {
    ScratchFolder Folder;
    ScratchCache Cache(Folder, "tree.gcf", SmallTree().Bytes);
    for (int OpenMode : {PK_OM_LIST, PK_OM_EXTRACT}) {
        CaseContext Note("OpenMode " + Describe(OpenMode));
        OpenRecordFixture Host(Cache.Path(), OpenMode);
        // ArcName and OpenMode are not changed here, so they must survive a successful open just
        // as they do a failed one.
        tOpenArchiveData Expected = Host.Record;
        Expected.OpenResult = 0;
        Expected.CmtBuf = nullptr;
        Expected.CmtBufSize = 0;
        Expected.CmtSize = 0;
        Expected.CmtState = 0;
        HANDLE Handle = Plugin().OpenArchive(&Host.Record);
        HOST_CHECK(Handle != nullptr);
        CheckSameBytes(&Host.Record, sizeof Host.Record, &Expected, sizeof Expected,
                       "tOpenArchiveData after a successful open", __FILE__, __LINE__);
        // The record's pointer to the buffer is now null, yet the buffer still belongs to the
        // host, so its bytes must be untouched here as well.
        HOST_CHECK(Host.CommentsUntouched());
        HOST_CHECK_EQ(Plugin().CloseArchive(Handle), 0);
    }
}

void EmptyListOpensAndEnds() {
    CacheWriter RootAlone;
    CacheWriter AllLeftOut;
    // A folder named \"..\" would lead out of the destination when extracted. It must be missing
    // from the list together with the file inside it, which leaves nothing to report although the
    // cache has two items.
    const uint32_t Outside = AllLeftOut.AddFolder(kRootItem, "..");
    AllLeftOut.AddFile(Outside, "escape", Bytes("outside the destination"));
    struct Case {
        const char* What;
        CacheImage Image;
    };
    const Case Cases[] = {{"the root alone", RootAlone.Build()},
                          {"every item left out", AllLeftOut.Build()}};
    ScratchFolder Folder;
    for (const Case& Each : Cases) {
        CaseContext Note(Each.What);
        ScratchCache Cache(Folder, "empty.gcf", Each.Image.Bytes);
        HostArchive Archive(Cache.Path());
        HOST_REQUIRE(Archive.IsOpen());
        HOST_CHECK_EQ(Archive.OpenResult(), 0);
        // The first call must already give the end of the list, and the second shows that this
        // answer does not change the state.
        for (uint8_t Call = 0; Call < 2; ++Call) {
            const tHeaderData Before = PatternedHeader(Call);
            tHeaderData Header = Before;
            HOST_CHECK_EQ(Archive.ReadHeader(Header), E_END_ARCHIVE);
            HOST_CHECK_HEADER(Header, Before);
        }
    }
}

void OpenModesGiveSameEntries() {
    const std::vector<uint8_t> C = PatternBytes(9000, 1);
    const std::vector<uint8_t> D = PatternBytes(10, 2);
    const std::vector<uint8_t> E = PatternBytes(1, 3);
    // AddPath is given only full paths, so the folders a, a/b, f and f/g are entries that come
    // from the path parts. The list goes depth first: the contents of a/b come before a/d.bin.
    const std::vector<ExpectedEntry> Expected = {
        {"a", 0, true},
        {"a/b", 0, true},
        {"a/b/c.txt", U32(C.size()), false},
        {"a/d.bin", U32(D.size()), false},
        {"e", U32(E.size()), false},
        {"f", 0, true},
        {"f/g", 0, true},
        {"f/g/h", 0, true},
    };
    for (uint32_t Version : {5u, 6u}) {
        CaseContext Note("version " + Describe(Version));
        WriterOptions Options;
        Options.Version = Version;
        CacheWriter Writer(Options);
        Writer.AddPath("a/b/c.txt", &C);
        Writer.AddPath("a/d.bin", &D);
        Writer.AddPath("e", &E);
        // A null data pointer makes the last part of the path a folder rather than an empty file,
        // as the expected entry for f/g/h shows.
        Writer.AddPath("f/g/h", nullptr);
        ScratchFolder Folder;
        ScratchCache Cache(Folder, "modes.gcf", Writer.Build().Bytes);
        HostArchive Listing(Cache.Path(), PK_OM_LIST);
        HostArchive Extracting(Cache.Path(), PK_OM_EXTRACT);
        // Both handles are open on the same cache at once. Listing is read to its end before
        // Extracting is started, so a cursor shared between handles would make the second list
        // come up short.
        HOST_REQUIRE(Listing.IsOpen() && Extracting.IsOpen());
        HOST_CHECK_ENTRIES(ReadAllEntries(Listing), Expected);
        HOST_CHECK_ENTRIES(ReadAllEntries(Extracting), Expected);
    }
}

// Length and pattern both follow from the arguments, so a check can make the expected bytes again
// without keeping them. For \"three\" and file 2 that is 1000 * 3 + 5 = 3005 bytes with seed 2 + 5
// = 7.
std::vector<uint8_t> NamedFileData(const std::string& Top, uint32_t File) {
    return PatternBytes(1000 * (File + 1) + Top.size(), File + U32(Top.size()));
}

// A folder Top holding Count files of distinct lengths and contents.
CacheImage NamedTree(const std::string& Top, uint32_t Count, std::vector<ExpectedEntry>& Expected) {
    CacheWriter Writer;
    const uint32_t Folder = Writer.AddFolder(kRootItem, Top);
    // The assignment drops whatever the caller's list held, and the folder goes in first because
    // it is reported before its files.
    Expected = {{Top, 0, true}};
    for (uint32_t I = 0; I < Count; ++I) {
        const std::string Name = "file" + std::to_string(I);
        const std::vector<uint8_t> Data = NamedFileData(Top, I);
        Writer.AddFile(Folder, Name, Data);
        Expected.push_back({Top + "/" + Name, U32(Data.size()), false});
    }
    return Writer.Build();
}

void ArchivesReadInterleaved() {
    const char* Tops[] = {"one", "two", "three"};
    // With the folder counted, the archives report 3, 6 and 4 entries. The different lengths make
    // them reach their ends in different rounds of the loop below.
    const uint32_t Counts[] = {2, 5, 3};
    std::vector<ExpectedEntry> Expected[3];
    ScratchFolder Folder;
    std::unique_ptr<ScratchCache> Caches[3];
    for (int I = 0; I < 3; ++I) {
        Caches[I] =
            std::make_unique<ScratchCache>(Folder, std::string(Tops[I]) + ".gcf",
                                           NamedTree(Tops[I], Counts[I], Expected[I]).Bytes);
    }
    std::unique_ptr<HostArchive> Archives[3];
    for (int I = 0; I < 3; ++I) {
        Archives[I] = std::make_unique<HostArchive>(Caches[I]->Path());
        HOST_REQUIRE(Archives[I]->IsOpen());
    }
    std::vector<ReportedEntry> Reported[3];
    bool Done[3] = {false, false, false};
    while (!(Done[0] && Done[1] && Done[2])) {
        for (int I = 0; I < 3; ++I) {
            if (Done[I]) {
                continue;
            }
            ReportedEntry Entry;
            const int Result = ReadEntry(*Archives[I], Entry);
            // The size test bounds the loop should an archive never report its end. With 3 entries
            // expected, a fifth successful read finds 4 already stored, sets Done and is the last
            // one kept. The surplus entries then fail the comparison after the loop.
            Done[I] = Result != E_SUCCESS || Reported[I].size() > Expected[I].size();
            HOST_CHECK(Result == E_SUCCESS || Result == E_END_ARCHIVE);
            if (Result == E_SUCCESS) {
                Reported[I].push_back(Entry);
            }
        }
        // Extract from the middle archive while the others are part read.
        if (Reported[1].size() == 2 && !Done[1]) {
            // Two entries have been read from this archive, the folder and then file0, so file0 is
            // the current item. The count is 2 at the end of just one round, so the extraction
            // happens once, and the entries read afterwards show that it did not move the cursor.
            const std::string Destination = Folder.Join("two-file0.out");
            HOST_CHECK_EQ(Archives[1]->Process(PK_EXTRACT, nullptr, Destination.c_str()), 0);
            CheckFileHolds(Destination, NamedFileData(Tops[1], 0));
        }
        // Closing one archive leaves the others readable.
        if (Done[0] && Archives[0]->IsOpen()) {
            // The first archive reaches its end in the fourth round. By then the middle one has
            // given 4 of its 6 entries and the third has yet to report its end, so both are read
            // again after this close. The IsOpen test keeps later rounds from closing it a second
            // time.
            HOST_CHECK_EQ(Archives[0]->Close(), 0);
        }
    }
    for (int I = 0; I < 3; ++I) {
        CaseContext Note(Tops[I]);
        HOST_CHECK_ENTRIES(Reported[I], Expected[I]);
    }
}

// The callbacks are plain functions without a context argument, so the only way for them to report
// a call is a variable at namespace scope.
bool CallbackCalled = false;
int WCX_API NoteVolumeChange(char* /*ArcName*/, int /*Mode*/) {
    CallbackCalled = true;
    return 0;
}
// In the WCX interface a return of 0 asks the plugin to abort, so this returns 1: a progress call
// would then show up in the flag and not as a broken extraction.
int WCX_API NoteProgress(char* /*FileName*/, int /*Size*/) {
    CallbackCalled = true;
    return 1;
}

// The setters take the host's callbacks and do nothing: the plugin never
// calls back, and a wrong calling convention in the 32-bit DLL would show as
// a broken stack on return.
void CallbackSettersDoNothing() {
    CallbackCalled = false;
    // The setters are called with no archive at all, first with real callbacks and then with null
    // ones. Further down they are called again with an open handle, since a host may do either.
    Plugin().SetChangeVolProc(nullptr, NoteVolumeChange);
    Plugin().SetProcessDataProc(nullptr, NoteProgress);
    Plugin().SetChangeVolProc(nullptr, nullptr);
    Plugin().SetProcessDataProc(nullptr, nullptr);

    ScratchFolder Folder;
    ScratchCache Cache(Folder, "tree.gcf", SmallTree().Bytes);
    {
        // The inner scope ends this archive's life before the next one is opened. The first handle
        // covers listing with callbacks set, the second covers extraction.
        HostArchive Archive(Cache.Path());
        HOST_REQUIRE(Archive.IsOpen());
        Plugin().SetChangeVolProc(Archive.Get(), NoteVolumeChange);
        Plugin().SetProcessDataProc(Archive.Get(), NoteProgress);
        HOST_CHECK_ENTRIES(ReadAllEntries(Archive), SmallTreeEntries());
    }
    HostArchive Archive(Cache.Path());
    HOST_REQUIRE(Archive.IsOpen());
    Plugin().SetChangeVolProc(Archive.Get(), NoteVolumeChange);
    Plugin().SetProcessDataProc(Archive.Get(), NoteProgress);
    // Three entries lead to Y, whose 20000 bytes span several blocks, so that a plugin reporting
    // progress while it copies would have reason to call back.
    Advance(Archive, 3);
    const std::string Destination = Folder.Join("y.out");
    HOST_CHECK_EQ(Archive.Process(PK_EXTRACT, nullptr, Destination.c_str()), 0);
    CheckFileHolds(Destination, FileYData());
    HOST_CHECK(!CallbackCalled);
}

void CloseNullReturnsZero() {
    HOST_CHECK_EQ(Plugin().CloseArchive(nullptr), 0);
}

// Another program that holds the cache open for reading and writing, as a
// running application may, must not keep the plugin out; and once the plugin
// has the cache, that program can still open it for writing.
class WriterHandle {
public:
#ifdef _WIN32
    // This handle shares both reading and writing, so it never shuts the plugin out itself. It
    // asks for write access, however, so on Windows the two opens can succeed together only if the
    // plugin also shares the file for writing.
    explicit WriterHandle(const std::string& Path)
        : Handle(CreateFileA(Path.c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~WriterHandle() {
        if (IsOpen()) {
            CloseHandle(Handle);
        }
    }
    bool IsOpen() const {
        // CreateFileA signals failure with INVALID_HANDLE_VALUE, which is not null, so a null test
        // would take a failed open for a good one.
        return Handle != INVALID_HANDLE_VALUE;
    }
#else
    // The mode \"r+b\" opens an existing file for reading and writing without truncating it. A
    // \"w\" mode would empty the cache under test.
    explicit WriterHandle(const std::string& Path) : Stream(std::fopen(Path.c_str(), "r+b")) {}
    ~WriterHandle() {
        if (IsOpen()) {
            std::fclose(Stream);
        }
    }
    bool IsOpen() const {
        return Stream != nullptr;
    }
#endif
    // The destructor closes the handle, so a copy would close the same one twice.
    WriterHandle(const WriterHandle&) = delete;
    WriterHandle& operator=(const WriterHandle&) = delete;

private:
#ifdef _WIN32
    HANDLE Handle;
#else
    std::FILE* Stream;
#endif
};

void CacheSharedWithAWriter() {
    ScratchFolder Folder;
    ScratchCache Cache(Folder, "shared.gcf", SmallTree().Bytes);
    {
        // The writer comes first in this half, and the plugin has to open the cache and extract
        // from it while the other handle is held. Destruction runs in reverse order, so the
        // archive is closed before the writer.
        WriterHandle Other(Cache.Path());
        HOST_REQUIRE(Other.IsOpen());
        HostArchive Archive(Cache.Path());
        HOST_REQUIRE(Archive.IsOpen());
        Advance(Archive, 2);
        const std::string Destination = Folder.Join("x.out");
        HOST_CHECK_EQ(Archive.Process(PK_EXTRACT, nullptr, Destination.c_str()), 0);
        CheckFileHolds(Destination, FileXData());
    }
    HostArchive Archive(Cache.Path());
    HOST_REQUIRE(Archive.IsOpen());
    // Now the order is turned round: the plugin already has the cache when the writer asks for it.
    // Only the writer's open is checked, since the first half has covered reading.
    WriterHandle Later(Cache.Path());
    HOST_CHECK(Later.IsOpen());
}

// Large caches open in every build: positions are 64-bit, and only the
// directory is mapped. The file is not hashed as other caches are, since
// that would read 6 GiB.
void CacheOfSixGibibytes() {
    ScratchFolder Folder;
    const std::string Path = Folder.Join("large.gcf");
    const std::vector<uint8_t> Near = PatternBytes(1000, 21);
    // This is 3 * 8192 + 77 = 24653 bytes, so the far file takes four blocks and its chain has to
    // be followed beyond the 4 GiB mark, not just found there.
    const std::vector<uint8_t> Far = PatternBytes(3 * kDefaultBlockSize + 77, 22);
    const uint64_t FarPosition = WriteSixGibibyteCache(Path, Near, Far);
    if (FarPosition == 0) {
        std::error_code Error;
        std::filesystem::remove(Path, Error);
        SkipScenario("no sparse file of 6 GiB here");
    }
    // If the data lay below 2^32, a position cut to 32 bits would still be right and the scenario
    // would prove nothing.
    HOST_REQUIRE(FarPosition > (uint64_t{1} << 32));
    {
        // The scope closes both handles before the file is removed. Windows does not let a file go
        // while it is open or mapped without delete sharing, and the removal is checked at the
        // end.
        HostArchive Archive(Path);
        if (HOST_CHECK(Archive.IsOpen())) {
            const std::vector<ExpectedEntry> Expected = {{"near", U32(Near.size()), false},
                                                         {"far", U32(Far.size()), false}};
            HostArchive Extracting(Path, PK_OM_EXTRACT);
            HOST_CHECK_ENTRIES(ReadAllEntries(Archive), Expected);
            const std::string NearOut = Folder.Join("near.out");
            const std::string FarOut = Folder.Join("far.out");
            // Listing and extraction use separate handles, because reading the whole list puts the
            // first handle's cursor at the end and it cannot be turned back.
            Advance(Extracting, 1);
            HOST_CHECK_EQ(Extracting.Process(PK_EXTRACT, nullptr, NearOut.c_str()), 0);
            Advance(Extracting, 1);
            HOST_CHECK_EQ(Extracting.Process(PK_EXTRACT, nullptr, FarOut.c_str()), 0);
            CheckFileHolds(NearOut, Near);
            CheckFileHolds(FarOut, Far);
        }
    }
    std::error_code Error;
    std::filesystem::remove(Path, Error);
    HOST_CHECK(!Error);
}

// A file of exactly 2^32 - 1 bytes: its low size word is the value that also
// marks a failed size query, which only the error code tells apart. Every
// build opens it.
void FileOfFourGibibytesLessOneByte() {
    ScratchFolder Folder;
    const std::string Path = Folder.Join("large.gcf");
    HOST_REQUIRE(WriteWholeFile(Path, SmallTree().Bytes));
    std::error_code Error;
    // Growing the file leaves the cache at its front as it was and adds zero bytes behind it. The
    // plugin must accept data after the end of the cache, or no cache could be brought to this
    // exact length so simply.
    std::filesystem::resize_file(Path, uint64_t{0xFFFFFFFF}, Error);
    if (Error) {
        std::filesystem::remove(Path, Error);
        SkipScenario("no sparse file of 4 GiB here: " + Error.message());
    }
    {
        // As in the 6 GiB scenario, the archive has to be closed before the file is removed, and
        // this scope sees to that.
        HostArchive Archive(Path);
        if (HOST_CHECK(Archive.IsOpen())) {
            HOST_CHECK_ENTRIES(ReadAllEntries(Archive), SmallTreeEntries());
        }
    }
    std::filesystem::remove(Path, Error);
    HOST_CHECK(!Error);
}

const Scenario kBrowseScenarios[] = {
    // First: the capability must not depend on an archive having been opened.
    {"PackerCapsBeforeAnyOpen", PackerCapsBeforeAnyOpen},
    {"FileAttrOredIntoHostValue", FileAttrOredIntoHostValue},
    {"RecordKeepsHostBytes", RecordKeepsHostBytes},
    {"LongestPathFillsFileName", LongestPathFillsFileName},
    {"LargeSizesStoredBitForBit", LargeSizesStoredBitForBit},
    {"ReadPastEndKeepsRecord", ReadPastEndKeepsRecord},
    {"FailedOpenKeepsCommentFields", FailedOpenKeepsCommentFields},
    {"SuccessfulOpenZeroesCommentFields", SuccessfulOpenZeroesCommentFields},
    {"EmptyListOpensAndEnds", EmptyListOpensAndEnds},
    {"OpenModesGiveSameEntries", OpenModesGiveSameEntries},
    {"ArchivesReadInterleaved", ArchivesReadInterleaved},
    {"CallbackSettersDoNothing", CallbackSettersDoNothing},
    {"CloseNullReturnsZero", CloseNullReturnsZero},
    {"CacheSharedWithAWriter", CacheSharedWithAWriter},
    {"CacheOfSixGibibytes", CacheOfSixGibibytes},
    {"FileOfFourGibibytesLessOneByte", FileOfFourGibibytesLessOneByte},
};

// ---------------------------------------------------------------- extract

void ExtractedBytesUnchanged() {
    std::vector<uint8_t> AllValues;
    // The values run up, then down, then up again, 768 bytes in all. Going up gives 0x0C before
    // 0x0D, going down gives 0x0E before it, and at the turns 255 and 0 each stand twice in a row.
    for (int Round = 0; Round < 3; ++Round) {
        for (int Value = 0; Value < 256; ++Value) {
            AllValues.push_back(static_cast<uint8_t>(Round == 1 ? 255 - Value : Value));
        }
    }
    struct Case {
        const char* Name;
        std::vector<uint8_t> Data;
    };
    // The short case has a zero byte in the middle, so treating data as a C string would cut it
    // off. The second case is one byte longer than a block, which leaves a single byte for the
    // next one.
    const Case Cases[] = {
        {"short", {0x1A, 0x0D, 0x0A, 0x0A, 0x0D, 0x00, 0x0D, 0x1A}},
        {"crlf-at-block-end", LineEndHeavy(kDefaultBlockSize + 1)},
        {"all-values", AllValues},
        {"several-blocks", LineEndHeavy(3 * kDefaultBlockSize + 123)},
    };
    CacheWriter Writer;
    for (const Case& Each : Cases) {
        Writer.AddFile(kRootItem, Each.Name, Each.Data);
    }
    ScratchFolder Folder;
    ScratchCache Cache(Folder, "bytes.gcf", Writer.Build().Bytes);
    HostArchive Archive(Cache.Path());
    HOST_REQUIRE(Archive.IsOpen());
    for (const Case& Each : Cases) {
        CaseContext Note(Each.Name);
        Advance(Archive, 1);
        // The destination is given in two parts here, the folder with its separator and the bare
        // name, where many other scenarios pass the full path as DestName.
        const std::string DestPath = Folder.Path() + kPathSeparator;
        HOST_CHECK_EQ(Archive.Process(PK_EXTRACT, DestPath.c_str(), Each.Name), 0);
        CheckFileHolds(Folder.Join(Each.Name), Each.Data);
    }
}

// A cache updated in place keeps a file's blocks scattered and some files in
// several pieces whose records stand out of order: every file extracts
// whole and passes the test, in both versions, and a piece whose offset is
// off makes that file bad data and no other.
void FragmentedCachesExtractWhole() {
    ScratchFolder Folder;
    for (const uint32_t Version : {5u, 6u}) {
        CaseContext Note("version " + std::to_string(Version));
        WriterOptions Options;
        Options.Version = Version;
        // Small blocks turn modest files into long chains: file 23 has 23 * 700 + 3 = 16103 bytes
        // and needs 32 blocks of 512, while file 0 has 3 bytes and needs one.
        Options.BlockSize = 512;
        Options.Fragment = 11;
        CacheWriter Writer(Options);
        std::vector<std::vector<uint8_t>> Files;
        for (uint32_t File = 0; File < 24; ++File) {
            Files.push_back(PatternBytes(File * 700 + 3, static_cast<uint8_t>(File)));
            Writer.AddFile(kRootItem, "f" + std::to_string(100 + File), Files.back());
        }
        CacheImage Image = Writer.Build();
        uint32_t Broken = 0;
        // The search starts at 1 because item 0 is the root, and it stops at the first file that
        // has more than one record. The second record's word at offset 4 is raised by one, so the
        // pieces no longer fit together, while the other files' records are untouched.
        for (uint32_t Item = 1; Item < Image.RecordsOfItem.size() && Broken == 0; ++Item) {
            if (Image.RecordsOfItem[Item].size() > 1) {
                Broken = Item;
                const uint64_t At = Image.BlockEntry(Image.RecordsOfItem[Item][1]) + 4;
                Image.SetWord(At, Image.Word(At) + 1);
            }
        }
        // If no file were split, nothing would have been damaged, and the loop below would pass
        // without ever seeing E_BAD_DATA.
        HOST_REQUIRE(Broken != 0);
        ScratchCache Cache(Folder, "fragmented.gcf", Image.Bytes);
        HostArchive Extracting(Cache.Path(), PK_OM_EXTRACT);
        // Testing has a cursor of its own and never extracts, so its result for a file cannot
        // depend on an extraction made through the same handle.
        HostArchive Testing(Cache.Path(), PK_OM_EXTRACT);
        HOST_REQUIRE(Extracting.IsOpen() && Testing.IsOpen());
        for (uint32_t File = 0; File < Files.size(); ++File) {
            CaseContext Item("file " + std::to_string(File));
            Advance(Extracting, 1);
            Advance(Testing, 1);
            const std::string Destination = Folder.Join("out" + std::to_string(File));
            // Files are counted from 0 and items from 1, so file 4 is item 5. Were Broken 5, only
            // that file would be expected to fail.
            const int Expected = File + 1 == Broken ? E_BAD_DATA : 0;
            HOST_CHECK_EQ(Extracting.Process(PK_EXTRACT, nullptr, Destination.c_str()), Expected);
            HOST_CHECK_EQ(Testing.Process(PK_TEST, nullptr, nullptr), Expected);
            if (Expected == 0) {
                CheckFileHolds(Destination, Files[File]);
            }
        }
    }
}

// Files that share the blocks of one chain, as the catalogue makes them:
// each is listed with its size, and extracts and tests with the bytes that
// its chain gives from its own first block, whatever the files before it
// took; one whose two pieces take a block twice gives E_BAD_DATA and writes
// nothing, while the files around it extract.
void SharedBlocksExtractAsTheirChainsGive() {
    ScratchFolder Folder;
    for (const gcf::writer::HostileCache& Sample : gcf::writer::SharedBlockCaches()) {
        CaseContext Note(Sample.Name);
        ScratchCache Cache(Folder, Sample.Name + ".gcf", Sample.Bytes);
        HostArchive Extracting(Cache.Path(), PK_OM_EXTRACT);
        HostArchive Testing(Cache.Path(), PK_OM_EXTRACT);
        HOST_REQUIRE(Extracting.IsOpen() && Testing.IsOpen());
        for (const gcf::writer::ExpectedFile& File : Sample.Files) {
            CaseContext Which(File.Path);
            ReportedEntry Entry;
            HOST_REQUIRE_EQ(ReadEntry(Extracting, Entry), E_SUCCESS);
            HOST_CHECK_EQ(Entry.Path, Reported(File.Path));
            Advance(Testing, 1);
            // The sample's name is part of the destination, so a file that an earlier sample wrote
            // under the same path cannot upset the check that nothing was written.
            const std::string Destination = Folder.Join(Sample.Name + "-" + File.Path);
            // A file without Data in the catalogue is one that must fail. Its entry still has to
            // be listed under its path, and only its size is left unchecked.
            const int Expected = File.Data ? 0 : E_BAD_DATA;
            HOST_CHECK_EQ(Extracting.Process(PK_EXTRACT, nullptr, Destination.c_str()), Expected);
            HOST_CHECK_EQ(Testing.Process(PK_TEST, nullptr, nullptr), Expected);
            if (File.Data) {
                HOST_CHECK_EQ(Entry.UnpSize, U32(File.Data->size()));
                CheckFileHolds(Destination, *File.Data);
            } else {
                HOST_CHECK(!PathExists(Destination));
            }
        }
        ReportedEntry End;
        // Reading once more after the expected files shows that the list holds no others.
        HOST_CHECK_EQ(ReadEntry(Extracting, End), E_END_ARCHIVE);
    }
}

// The file holds what the block entry gives, whatever size the directory
// reported to the host.
void LocatedLengthWrittenWhateverTheReportedSize() {
    const std::vector<uint8_t> Data = PatternBytes(3000, 11);
    // The data is 3000 bytes throughout, and the directory claims 8000, 1, 0 or the largest 32-bit
    // value. The claim of 0 matters most: a reported size of 0 must not be taken as an empty file
    // when a block entry gives a length.
    const uint32_t ReportedSizes[] = {3000 + 5000, 1, 0, 0xFFFFFFFFu};
    ScratchFolder Folder;
    for (uint32_t ReportedSize : ReportedSizes) {
        CaseContext Note("reported size " + Describe(ReportedSize));
        CacheWriter Writer;
        const uint32_t Item = Writer.AddFile(kRootItem, "X", Data);
        CacheImage Image = Writer.Build();
        Image.SetWord(Image.DirectoryEntry(Item) + kDirectorySizeWord, ReportedSize);
        ScratchCache Cache(Folder, "sized.gcf", Image.Bytes);
        HostArchive Archive(Cache.Path());
        HOST_REQUIRE(Archive.IsOpen());
        ReportedEntry Entry;
        HOST_REQUIRE_EQ(ReadEntry(Archive, Entry), E_SUCCESS);
        HOST_CHECK_EQ(Entry.UnpSize, ReportedSize);
        const std::string Destination = Folder.Join("x.out");
        HOST_CHECK_EQ(Archive.Process(PK_EXTRACT, nullptr, Destination.c_str()), 0);
        CheckFileHolds(Destination, Data);
    }
}

void ExistingFileCutAndRewritten() {
    struct Case {
        const char* What;
        int Item; // entries to read to reach it
        std::vector<uint8_t> Before;
        std::vector<uint8_t> After;
    };
    // The first case would leave 0xEE bytes after the 15 new ones if the old file were not cut.
    // The second has to grow from one byte to 20000.
    const Case Cases[] = {
        {"longer file before", 2, std::vector<uint8_t>(60000, 0xEE), FileXData()},
        {"shorter file before", 3, {0x42}, FileYData()},
    };
    ScratchFolder Folder;
    ScratchCache Cache(Folder, "tree.gcf", SmallTree().Bytes);
    for (const Case& Each : Cases) {
        CaseContext Note(Each.What);
        const std::string Destination = Folder.Join("existing.out");
        HOST_REQUIRE(WriteWholeFile(Destination, Each.Before));
        HostArchive Archive(Cache.Path());
        HOST_REQUIRE(Archive.IsOpen());
        Advance(Archive, Each.Item);
        HOST_CHECK_EQ(Archive.Process(PK_EXTRACT, nullptr, Destination.c_str()), 0);
        CheckFileHolds(Destination, Each.After);
    }
}

void UnopenableDestinationGives16() {
    ScratchFolder Folder;
    ScratchCache Cache(Folder, "tree.gcf", SmallTree().Bytes);
    const std::string Missing = Folder.Join("missing");
    const std::string Existing = Folder.Join("folder");
    std::error_code Error;
    HOST_REQUIRE(std::filesystem::create_directory(Existing, Error));
    struct Case {
        const char* What;
        std::optional<std::string> DestPath;
        std::optional<std::string> DestName;
    };
    // The first and last cases name a place where no file can be made, and the middle one gives no
    // name at all. All three have to end in the same result code.
    const Case Cases[] = {
        {"a folder that does not exist", Missing + kPathSeparator, std::string("x.out")},
        {"DestPath and DestName both null", std::nullopt, std::nullopt},
        {"an existing folder", Folder.Path() + kPathSeparator, std::string("folder")},
    };
    for (const Case& Each : Cases) {
        CaseContext Note(Each.What);
        HostArchive Archive(Cache.Path());
        HOST_REQUIRE(Archive.IsOpen());
        // X is the current item and its data is sound, as other scenarios show, so the failure can
        // come only from the destination.
        Advance(Archive, 2);
        HOST_CHECK_EQ(Archive.Process(PK_EXTRACT, Each.DestPath ? Each.DestPath->c_str() : nullptr,
                                      Each.DestName ? Each.DestName->c_str() : nullptr),
                      E_ECREATE);
        // A missing folder has to stay missing: creating it on the way would make the first case
        // succeed.
        HOST_CHECK(!PathExists(Missing));
        HOST_CHECK(IsFolder(Existing) && std::filesystem::is_empty(Existing, Error));
    }
}

// An item of size 100 whose data cannot be located gives 12 and touches no
// file: none is created, and one that is there keeps its contents. Testing
// it gives 12 as well.
void FailedLookupTouchesNoFile() {
    struct Case {
        const char* What;
        uint64_t Word; // offset in X's BlockEntry record
        uint32_t Value;
    };
    // Each case changes one word of a good record, so each failure has a single cause. The
    // directory still says 100 bytes, which is why a length of 0 is an error here, while
    // EmptyFileWrittenEmpty, where both words are 0, expects success.
    const Case Cases[] = {
        {"no block entry names the item", kBlockItemWord, 0x7FFFu},
        {"a length of 0", kBlockLengthWord, 0},
        {"a link past the record count", kBlockLinkWord, 0x7FFFu},
        {"a data run past the end of the file", kBlockFirstBlockWord, 0x00FFFFFFu},
    };
    ScratchFolder Folder;
    for (const Case& Each : Cases) {
        CaseContext Note(Each.What);
        CacheWriter Writer;
        const uint32_t Item = Writer.AddFile(kRootItem, "X", PatternBytes(100, 5));
        CacheImage Image = Writer.Build();
        Image.SetWord(Image.BlockEntry(Image.BlockEntryOfItem[Item]) + Each.Word, Each.Value);
        ScratchCache Cache(Folder, "broken.gcf", Image.Bytes);
        HostArchive Archive(Cache.Path());
        HOST_REQUIRE(Archive.IsOpen());
        Advance(Archive, 1);
        const std::string Fresh = Folder.Join("fresh.out");
        HOST_CHECK_EQ(Archive.Process(PK_TEST, nullptr, Fresh.c_str()), E_BAD_DATA);
        HOST_CHECK_EQ(Archive.Process(PK_EXTRACT, nullptr, Fresh.c_str()), E_BAD_DATA);
        HOST_CHECK(!PathExists(Fresh));
        const std::string Kept = Folder.Join("kept.out");
        // An existing file shows the order of steps inside the plugin: if it opened the
        // destination before looking for the data, these contents would be gone even though the
        // call fails.
        HOST_REQUIRE(WriteWholeFile(Kept, kKeptContents));
        HOST_CHECK_EQ(Archive.Process(PK_EXTRACT, nullptr, Kept.c_str()), E_BAD_DATA);
        CheckFileHolds(Kept, kKeptContents);
    }
}

// A file of size 0 is written as an empty file, whether it has no block
// entry (as the writer makes it) or one of length 0; a file there before is
// cut to nothing. Destinations refused for any item are refused for it too.
void EmptyFileWrittenEmpty() {
    struct Case {
        const char* What;
        bool ZeroLengthRecord;
    };
    const Case Cases[] = {{"no block entry", false}, {"a block entry of length 0", true}};
    ScratchFolder Folder;
    const std::string Missing = Folder.Join("missing");
    for (const Case& Each : Cases) {
        CaseContext Note(Each.What);
        CacheWriter Writer;
        // For the second case the file is first given 10 bytes, because the writer makes no block
        // entry for an empty one. Both the record's length and the directory's size are then set
        // to 0, which leaves an entry that describes nothing.
        const uint32_t Item =
            Writer.AddFile(kRootItem, "empty",
                           Each.ZeroLengthRecord ? PatternBytes(10, 2) : std::vector<uint8_t>{});
        CacheImage Image = Writer.Build();
        if (Each.ZeroLengthRecord) {
            Image.SetWord(Image.BlockEntry(Image.BlockEntryOfItem[Item]) + kBlockLengthWord, 0);
            Image.SetWord(Image.DirectoryEntry(Item) + kDirectorySizeWord, 0);
        }
        ScratchCache Cache(Folder, "empty.gcf", Image.Bytes);
        HostArchive Archive(Cache.Path());
        HOST_REQUIRE(Archive.IsOpen());
        ReportedEntry Entry;
        HOST_REQUIRE_EQ(ReadEntry(Archive, Entry), E_SUCCESS);
        HOST_CHECK_EQ(Entry.UnpSize, 0u);
        HOST_CHECK_EQ(Archive.Process(PK_TEST, nullptr, nullptr), 0);
        const std::string Fresh = Folder.Join("fresh.out");
        HOST_CHECK_EQ(Archive.Process(PK_EXTRACT, nullptr, Fresh.c_str()), 0);
        HOST_CHECK(PathExists(Fresh));
        CheckFileHolds(Fresh, {});
        const std::string Kept = Folder.Join("kept.out");
        HOST_REQUIRE(WriteWholeFile(Kept, kKeptContents));
        HOST_CHECK_EQ(Archive.Process(PK_EXTRACT, nullptr, Kept.c_str()), 0);
        CheckFileHolds(Kept, {});
        const std::string InMissing = Missing + kPathSeparator + "x.out";
        // There is no data to copy for this item, but the destination has to be judged all the
        // same: a missing folder, an existing folder and the open cache itself each give
        // E_ECREATE.
        HOST_CHECK_EQ(Archive.Process(PK_EXTRACT, nullptr, InMissing.c_str()), E_ECREATE);
        HOST_CHECK(!PathExists(Missing));
        HOST_CHECK_EQ(Archive.Process(PK_EXTRACT, nullptr, Folder.Path().c_str()), E_ECREATE);
        HOST_CHECK_EQ(Archive.Process(PK_EXTRACT, nullptr, Cache.Path().c_str()), E_ECREATE);
        // Truncating the cache would ruin it for the plugin as well, so the scenario goes no
        // further if the file has changed.
        HOST_REQUIRE(Cache.Unchanged());
    }
}

// PK_TEST locates the data as PK_EXTRACT does and writes nothing: 0 for a
// folder, a file with data and an empty file, 12 for a file whose data is
// missing, before any header as well.
void TestLocatesWithoutWriting() {
    CacheWriter Writer;
    const uint32_t Folder = Writer.AddFolder(kRootItem, "F");
    Writer.AddFile(Folder, "X", PatternBytes(500, 4));
    Writer.AddFile(Folder, "empty", std::vector<uint8_t>{});
    const uint32_t Lost = Writer.AddFile(Folder, "lost", PatternBytes(300, 6));
    Writer.AddFile(Folder, "Y", PatternBytes(3 * kDefaultBlockSize + 1, 8));
    CacheImage Image = Writer.Build();
    // Only the block entry is altered, so the file is still listed and its place in Results does
    // not move.
    Image.SetWord(Image.BlockEntry(Image.BlockEntryOfItem[Lost]) + kBlockItemWord, 0x7FFFu);
    ScratchFolder Scratch;
    ScratchCache Cache(Scratch, "test.gcf", Image.Bytes);
    const std::string Fresh = Scratch.Join("fresh.out");
    const std::string Kept = Scratch.Join("kept.out");
    HOST_REQUIRE(WriteWholeFile(Kept, kKeptContents));
    HostArchive Archive(Cache.Path());
    HOST_REQUIRE(Archive.IsOpen());
    // No header has been read, so there is no current item, and testing is bad data even though
    // the first entry, a folder, would give 0.
    HOST_CHECK_EQ(Archive.Process(PK_TEST, nullptr, Fresh.c_str()), E_BAD_DATA);
    // The results follow the list: F, X, empty, lost, Y. Y comes after the lost file to show that
    // one failure does not spoil the next item.
    const int Results[] = {0, 0, 0, E_BAD_DATA, 0};
    for (int Result : Results) {
        ReportedEntry Entry;
        HOST_REQUIRE_EQ(ReadEntry(Archive, Entry), E_SUCCESS);
        CaseContext Note(Entry.Path);
        // The same test is made with a name that does not exist, one that does and none at all.
        // The result must not depend on the destination, since a test has no use for it.
        HOST_CHECK_EQ(Archive.Process(PK_TEST, nullptr, Fresh.c_str()), Result);
        HOST_CHECK_EQ(Archive.Process(PK_TEST, nullptr, Kept.c_str()), Result);
        HOST_CHECK_EQ(Archive.Process(PK_TEST, nullptr, nullptr), Result);
        HOST_CHECK(!PathExists(Fresh));
        CheckFileHolds(Kept, kKeptContents);
    }
    ReportedEntry Entry;
    HOST_CHECK_EQ(ReadEntry(Archive, Entry), E_END_ARCHIVE);
}

// Every case of checksum damage is bad data for test and extraction alike,
// with no file left behind; what only looks like damage passes whole; the
// other files of each cache always do.
void ChecksumsHoldEveryFile() {
    using gcf::testing::BuildChecksumCase;
    using gcf::testing::ChecksumCache;
    using gcf::testing::ChecksumCase;
    for (const ChecksumCase& Case : gcf::testing::ChecksumCases()) {
        for (const uint32_t Version : {5u, 6u}) {
            // Every case is built four times, for two versions and with or without fragments, so a
            // checksum must hold the same way however the blocks are laid out.
            for (const bool Fragmented : {false, true}) {
                CaseContext Note(std::string(Case.Name) + ", version " + std::to_string(Version) +
                                 (Fragmented ? ", fragmented" : ""));
                const ChecksumCache Built = BuildChecksumCase(Case, Version, Fragmented);
                ScratchFolder Scratch;
                ScratchCache Cache(Scratch, "c.gcf", Built.Image.Bytes);
                HostArchive Archive(Cache.Path());
                HOST_REQUIRE(Archive.IsOpen());
                for (size_t File = 0; File < Built.Data.size(); ++File) {
                    const std::vector<uint8_t>& Data = Built.Data[File];
                    ReportedEntry Entry;
                    HOST_REQUIRE_EQ(ReadEntry(Archive, Entry), E_SUCCESS);
                    HOST_CHECK_EQ(Entry.Path, Reported(Built.Names[File]));
                    // Only the first file of a cache carries the damage. The files after it must
                    // pass even when Case.Bad is set, because each is judged by itself.
                    const bool Bad = File == 0 && Case.Bad;
                    const std::string Destination = Scratch.Join("out");
                    HOST_CHECK_EQ(Archive.Process(PK_TEST, nullptr, nullptr),
                                  Bad ? E_BAD_DATA : E_SUCCESS);
                    HOST_CHECK_EQ(Archive.Process(PK_EXTRACT, nullptr, Destination.c_str()),
                                  Bad ? E_BAD_DATA : E_SUCCESS);
                    if (Bad) {
                        // The scratch folder is new for each cache and the damaged file is its
                        // first, so anything found at this path was left by the failed extraction.
                        HOST_CHECK(!PathExists(Destination));
                    } else {
                        CheckFileHolds(Destination, Data);
                        // All files of a cache share the name \"out\", and removing it makes the
                        // next extraction create its file instead of writing over this one.
                        std::remove(Destination.c_str());
                    }
                }
            }
        }
    }
}

// Before the first ReadHeader there is no current item to extract.
void ExtractBeforeAnyHeader() {
    struct Case {
        const char* What;
        CacheImage Image;
    };
    // In the tree there are items but none is current yet; in the empty list there can never be
    // one. Both must be refused without creating the destination.
    const Case Cases[] = {{"a tree", SmallTree()}, {"an empty list", CacheWriter().Build()}};
    ScratchFolder Folder;
    for (const Case& Each : Cases) {
        CaseContext Note(Each.What);
        ScratchCache Cache(Folder, "early.gcf", Each.Image.Bytes);
        HostArchive Archive(Cache.Path());
        HOST_REQUIRE(Archive.IsOpen());
        const std::string Destination = Folder.Join("early.out");
        HOST_CHECK_EQ(Archive.Process(PK_EXTRACT, nullptr, Destination.c_str()), E_BAD_DATA);
        HOST_CHECK(!PathExists(Destination));
    }
}

void FailingWriteOrClose() {
#ifdef _WIN32
    SkipScenario("Windows has no device that refuses every write");
#else
    // On Linux this device takes an open but fails every write with a no-space error, which gives
    // a write failure without filling a real disk.
    if (!PathExists("/dev/full")) {
        SkipScenario("/dev/full is missing");
    }
    struct Case {
        const char* What;
        // The length decides which step sees the error. 70 * 1024 = 71680 bytes fail while being
        // written, whereas 100 bytes are accepted by the buffer and fail only when closing flushes
        // it, so the two cases need different result codes.
        size_t Length;
        int Result;
    };
    // A run longer than the stream's buffer goes to the device at once and
    // fails there; a short one waits in the buffer until the close.
    const Case Cases[] = {{"the write fails", 70 * 1024, E_EWRITE},
                          {"the write of megabytes fails", 3 * 1024 * 1024, E_EWRITE},
                          {"the close fails", 100, E_ECLOSE}};
    ScratchFolder Folder;
    for (const Case& Each : Cases) {
        CaseContext Note(Each.What);
        CacheWriter Writer;
        Writer.AddFile(kRootItem, "X", PatternBytes(Each.Length, 9));
        ScratchCache Cache(Folder, "full.gcf", Writer.Build().Bytes);
        HostArchive Archive(Cache.Path());
        HOST_REQUIRE(Archive.IsOpen());
        Advance(Archive, 1);
        HOST_CHECK_EQ(Archive.Process(PK_EXTRACT, nullptr, "/dev/full"), Each.Result);
        // The handle goes on as before.
        ReportedEntry Entry;
        HOST_CHECK_EQ(ReadEntry(Archive, Entry), E_END_ARCHIVE);
    }
#endif
}

// The open cache named as the destination, however it is spelled: opening
// it for writing would cut the mapped file to nothing.
void CacheItselfAsDestinationGives16() {
    ScratchFolder Folder;
    ScratchCache Cache(Folder, "self.gcf", SmallTree().Bytes);
    const std::string Separator(1, kPathSeparator);
    const std::string Linked = Folder.Join("linked.gcf");
    std::error_code Error;
    // A hard link is a second name for the same file, and nothing in its path points to the cache.
    // Comparing or normalising paths would miss it, so the plugin has to compare what the names
    // refer to.
    std::filesystem::create_hard_link(Cache.Path(), Linked, Error);
    HOST_REQUIRE(!Error);
    struct Case {
        const char* What;
        std::optional<std::string> DestPath;
        std::string DestName;
    };
    const Case Cases[] = {
        {"folder and name", Folder.Path() + Separator, "self.gcf"},
        {"the full path as DestName", std::nullopt, Cache.Path()},
        {"a path through '.'", Folder.Path() + Separator + "." + Separator, "self.gcf"},
        {"a hard link", std::nullopt, Linked},
    };
    // One archive serves all the cases, so harm done to its view by any refused destination would
    // show in the extractions that follow.
    HostArchive Archive(Cache.Path());
    HOST_REQUIRE(Archive.IsOpen());
    Advance(Archive, 2);
    for (const Case& Each : Cases) {
        CaseContext Note(Each.What);
        HOST_CHECK_EQ(Archive.Process(PK_EXTRACT, Each.DestPath ? Each.DestPath->c_str() : nullptr,
                                      Each.DestName.c_str()),
                      E_ECREATE);
        HOST_REQUIRE(Cache.Unchanged());
        // The view is whole: the next item still extracts.
        const std::string Destination = Folder.Join("x.out");
        HOST_CHECK_EQ(Archive.Process(PK_EXTRACT, nullptr, Destination.c_str()), 0);
        CheckFileHolds(Destination, FileXData());
    }
}

// ProcessFile neither moves the cursor nor forgets the current item.
void TwoExtractionsAfterOneHeader() {
    ScratchFolder Folder;
    ScratchCache Cache(Folder, "tree.gcf", SmallTree().Bytes);
    HostArchive Archive(Cache.Path());
    HOST_REQUIRE(Archive.IsOpen());
    Advance(Archive, 2);
    const std::string First = Folder.Join("first.out");
    const std::string Second = Folder.Join("second.out");
    HOST_CHECK_EQ(Archive.Process(PK_EXTRACT, nullptr, First.c_str()), 0);
    HOST_CHECK_EQ(Archive.Process(PK_EXTRACT, nullptr, Second.c_str()), 0);
    // The third call writes over the first output again, so the same item extracts both to a new
    // file and to one that exists.
    HOST_CHECK_EQ(Archive.Process(PK_EXTRACT, nullptr, First.c_str()), 0);
    CheckFileHolds(First, FileXData());
    CheckFileHolds(Second, FileXData());
    ReportedEntry Next;
    HOST_REQUIRE_EQ(ReadEntry(Archive, Next), E_SUCCESS);
    // Three extractions came after the header for F/X. Had any of them moved the cursor, the next
    // entry would not be F/Y.
    HOST_CHECK_EQ(Next.Path, Reported("F/Y"));
}

void ExtractAfterEndWritesLastItem() {
    ScratchFolder Folder;
    ScratchCache Cache(Folder, "tree.gcf", SmallTree().Bytes);
    HostArchive Archive(Cache.Path());
    HOST_REQUIRE(Archive.IsOpen());
    Advance(Archive, 3);
    for (int Round = 0; Round < 2; ++Round) {
        CaseContext Note("after end, round " + Describe(Round));
        ReportedEntry Entry;
        // The read that meets the end must leave Y as the current item. The second round repeats
        // it, since a second failing read could clear what the first one kept.
        HOST_CHECK_EQ(ReadEntry(Archive, Entry), E_END_ARCHIVE);
        const std::string Destination = Folder.Join("last" + std::to_string(Round) + ".out");
        HOST_CHECK_EQ(Archive.Process(PK_EXTRACT, nullptr, Destination.c_str()), 0);
        CheckFileHolds(Destination, FileYData());
    }
}

// Only PK_EXTRACT and PK_TEST act; the others do not even look for the data.
void OtherOperationsDoNothing() {
    CacheWriter Writer;
    Writer.AddFile(kRootItem, "X", PatternBytes(500, 4));
    const uint32_t Lost = Writer.AddFile(kRootItem, "nodata", PatternBytes(100, 5));
    CacheImage Image = Writer.Build();
    Image.SetWord(Image.BlockEntry(Image.BlockEntryOfItem[Lost]) + kBlockItemWord, 0x7FFFu);
    ScratchFolder Folder;
    ScratchCache Cache(Folder, "ops.gcf", Image.Bytes);
    // Besides skipping, the list has a value just outside the known operations, a negative one and
    // the largest int. Unknown values must count as nothing to do and return 0, not an error.
    const int Operations[] = {PK_SKIP, 3, -1, 0x7FFFFFFF};
    const std::string Fresh = Folder.Join("fresh.out");
    const std::string Kept = Folder.Join("kept.out");
    HOST_REQUIRE(WriteWholeFile(Kept, kKeptContents));
    for (int Operation : Operations) {
        // A new handle for each operation starts again at the first entry, as a cursor only moves
        // forward.
        HostArchive Archive(Cache.Path());
        HOST_REQUIRE(Archive.IsOpen());
        // The second item has lost its block entry, so PK_TEST would give E_BAD_DATA for it.
        // Getting 0 shows that the data was not looked up.
        for (const char* Item : {"X", "nodata"}) {
            CaseContext Note("operation " + Describe(Operation) + " on " + Item);
            Advance(Archive, 1);
            HOST_CHECK_EQ(Archive.Process(Operation, nullptr, Fresh.c_str()), 0);
            HOST_CHECK_EQ(Archive.Process(Operation, nullptr, Kept.c_str()), 0);
            HOST_CHECK(!PathExists(Fresh));
            CheckFileHolds(Kept, kKeptContents);
        }
    }
}

// The destination is DestPath followed directly by DestName, nothing added.
void DestinationIsPathThenName() {
    ScratchFolder Folder;
    ScratchCache Cache(Folder, "tree.gcf", SmallTree().Bytes);
    const std::string Separator(1, kPathSeparator);
    struct Case {
        const char* What;
        std::optional<std::string> DestPath;
        std::optional<std::string> DestName;
        std::string Written;
    };
    // In the last case a folder path ending in \"d\" joined with \"e.out\" gives the file
    // \"de.out\": the missing separator is the host's business and is not put in. A null part
    // counts as empty text.
    const Case Cases[] = {
        {"folder with separator, then name", Folder.Path() + Separator, std::string("a.out"),
         Folder.Join("a.out")},
        {"DestPath null, DestName a full path", std::nullopt, Folder.Join("b.out"),
         Folder.Join("b.out")},
        {"DestPath a full path, DestName null", Folder.Join("c.out"), std::nullopt,
         Folder.Join("c.out")},
        {"folder without separator runs into the name", Folder.Join("d"), std::string("e.out"),
         Folder.Join("de.out")},
    };
    HostArchive Archive(Cache.Path());
    HOST_REQUIRE(Archive.IsOpen());
    Advance(Archive, 2);
    for (const Case& Each : Cases) {
        CaseContext Note(Each.What);
        HOST_CHECK_EQ(Archive.Process(PK_EXTRACT, Each.DestPath ? Each.DestPath->c_str() : nullptr,
                                      Each.DestName ? Each.DestName->c_str() : nullptr),
                      0);
        CheckFileHolds(Each.Written, FileXData());
    }
    // Had the plugin taken DestPath for a folder and created it, it would be found here.
    HOST_CHECK(!PathExists(Folder.Join("d")));
}

const Scenario kExtractScenarios[] = {
    {"ExtractedBytesUnchanged", ExtractedBytesUnchanged},
    {"FragmentedCachesExtractWhole", FragmentedCachesExtractWhole},
    {"SharedBlocksExtractAsTheirChainsGive", SharedBlocksExtractAsTheirChainsGive},
    {"LocatedLengthWrittenWhateverTheReportedSize", LocatedLengthWrittenWhateverTheReportedSize},
    {"ExistingFileCutAndRewritten", ExistingFileCutAndRewritten},
    {"UnopenableDestinationGives16", UnopenableDestinationGives16},
    {"FailedLookupTouchesNoFile", FailedLookupTouchesNoFile},
    {"EmptyFileWrittenEmpty", EmptyFileWrittenEmpty},
    {"TestLocatesWithoutWriting", TestLocatesWithoutWriting},
    {"ChecksumsHoldEveryFile", ChecksumsHoldEveryFile},
    {"ExtractBeforeAnyHeader", ExtractBeforeAnyHeader},
    {"FailingWriteOrClose", FailingWriteOrClose},
    {"CacheItselfAsDestinationGives16", CacheItselfAsDestinationGives16},
    {"TwoExtractionsAfterOneHeader", TwoExtractionsAfterOneHeader},
    {"ExtractAfterEndWritesLastItem", ExtractAfterEndWritesLastItem},
    {"OtherOperationsDoNothing", OtherOperationsDoNothing},
    {"DestinationIsPathThenName", DestinationIsPathThenName},
};

} // namespace

int main(int Count, char** Arguments) {
    // A wrong command line gives 2, here and for an unknown group at the end, while a plugin that
    // cannot be used gives 1.
    if (Count < 3) {
        std::fprintf(stderr, "usage: %s <plugin> browse|extract [name filter]\n", Arguments[0]);
        return 2;
    }
    // The library object lives until main returns, because the functions that the scenarios reach
    // through Plugin() belong to the module it loaded.
    gcf::wcx::WcxLibrary Library;
    if (!LoadPlugin(Library, Arguments[1])) {
        return 1;
    }
    // A host may do without the optional three; this plugin must export all seven.
    const WcxExports& Exports = Library.Exports();
    // This is checked before any scenario starts, because the scenarios call all three without a
    // null test.
    if (Exports.SetChangeVolProc == nullptr || Exports.SetProcessDataProc == nullptr ||
        Exports.GetPackerCaps == nullptr) {
        std::fprintf(stderr,
                     "the plugin lacks SetChangeVolProc, SetProcessDataProc or GetPackerCaps\n");
        return 1;
    }
    // The scenarios take the exports from Plugin(), so this has to come before RunScenarios.
    UsePlugin(Exports);
    // A scratch folder that cannot be removed is reported as a failure, which also reveals a file
    // that the plugin still holds open after closing. The handler must be in place before the
    // first scenario makes a folder.
    gcf::testing::ReportScratchRemovalFailuresTo(
        [](const std::string& What) { ReportFailure(__FILE__, __LINE__, What); });
    // The filter stays null when no name is given, and RunScenarios then gets the whole group
    // without a restriction.
    const char* Filter = Count > 3 ? Arguments[3] : nullptr;
    if (std::strcmp(Arguments[2], "browse") == 0) {
        return RunScenarios(kBrowseScenarios, std::size(kBrowseScenarios), Filter);
    }
    if (std::strcmp(Arguments[2], "extract") == 0) {
        return RunScenarios(kExtractScenarios, std::size(kExtractScenarios), Filter);
    }
    std::fprintf(stderr, "unknown group %s\n", Arguments[2]);
    return 2;
}
