// gcfcheck run as a user runs it, on caches from the writer and from the
// catalogue of damaged ones, and the properties it reads held against what
// the writer wrote.
#include "tests/support/scratch_folder.h"
#include "tests/support/tool_run.h"
#include "tools/cache_check.h"
#include "writer/cache_writer.h"
#include "writer/hostile_caches.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <vector>

using namespace gcf::writer;

namespace {

using gcf::testing::Quoted;
using gcf::testing::ReadText;
using gcf::testing::ToolRun;

// The tree of the sound caches: nested folders, a file of several blocks,
// an empty file.
CacheImage TreeCache(uint32_t Version, bool Fragmented) {
    WriterOptions Options;
    Options.Version = Version;
    // With blocks of 64 bytes, each 5000-byte file takes 79 blocks (78 full ones and 8 bytes
    // more), while "hello" fits in one. The counts expected by the tests below, such as 160 blocks
    // in use, depend on this size and on the files added here.
    Options.BlockSize = 64;
    if (Fragmented) {
        Options.Fragment = 7;
    }
    CacheWriter Writer(Options);
    const std::vector<uint8_t> Big(5000, 'b');
    const std::vector<uint8_t> Small = Bytes("hello");
    const std::vector<uint8_t> Empty;
    Writer.AddPath("F/X", &Small);
    Writer.AddPath("F/G/big.bin", &Big);
    Writer.AddPath("F/G/other.bin", &Big);
    Writer.AddPath("top.txt", &Small);
    Writer.AddPath("F/empty", &Empty);
    return Writer.Build();
}

// Looks a damaged cache up by its exact name in the catalogue. Only Bytes is filled in, so the
// image is good for writing to disk, but offsets such as ChecksumTable or DataBlockHeader are not
// set from the sample.
CacheImage Hostile(const std::string& Name) {
    for (const HostileCache& Sample : HostileCaches()) {
        if (Sample.Name == Name) {
            CacheImage Image;
            Image.Bytes = Sample.Bytes;
            return Image;
        }
    }
    // An unknown name marks the test as failed but does not stop it; the caller goes on with an
    // empty image.
    ADD_FAILURE() << "no hostile cache " << Name;
    return {};
}

// A cache of three files with the writer's checksum table, damaged as
// asked: F/big.bin of four chunks (the last one short), F/small of one and
// top of two. Items 1 to 4 are F, F/big.bin, F/small and top; their map
// entries 0, 1 and 2 follow the files' order.
constexpr uint32_t kBigFile = 2;
constexpr uint32_t kTopFile = 4;

// Chunks are 32,768 bytes, so 100,000 bytes make 4 checksums, "hello" makes 1 and 40,000 bytes
// make 2: 7 in the table. Changing a size here changes the chunk ranges and counts written out in
// kDamages. With Checksums false the same files are written without a table.
CacheImage CacheWithTable(const ChecksumDamage& Damage = {}, bool Checksums = true) {
    WriterOptions Options;
    Options.BlockSize = 4096;
    Options.Checksums = Checksums;
    Options.Damage = Damage;
    CacheWriter Writer(Options);
    std::vector<uint8_t> Big(100000);
    std::vector<uint8_t> Top(40000);
    for (size_t At = 0; At < Big.size(); ++At) {
        // The pattern repeats every 251 bytes, which does not divide the chunk length, so chunks
        // start at different points of it: chunk 0 with 0, chunk 1 with 213. Chunks that were
        // mixed up would therefore not pass for each other.
        Big[At] = static_cast<uint8_t>(At * 7 % 251);
    }
    for (size_t At = 0; At < Top.size(); ++At) {
        Top[At] = static_cast<uint8_t>(At * 13 % 241);
    }
    const std::vector<uint8_t> Small = Bytes("hello");
    Writer.AddPath("F/big.bin", &Big);
    Writer.AddPath("F/small", &Small);
    Writer.AddPath("top", &Top);
    return Writer.Build();
}

// Offset counts from the start of the item's data and may lie past its end, within the last block:
// F/big.bin fills 25 blocks of 4096, or 102,400 bytes, so offset 100,100 hits slack and no data.
// Callers add further damage to the result where they need more than one kind.
ChecksumDamage Flipped(uint32_t Item, uint64_t Offset) {
    ChecksumDamage Damage;
    Damage.FlippedBytes.push_back({Item, Offset});
    return Damage;
}

// Gives each test a scratch folder of its own, made in SetUp and removed together with the
// fixture. Write puts a cache there and Run starts the program on it, leaving its output in two
// files of the same folder that the next Run overwrites.
class GcfCheck : public ::testing::Test {
protected:
    void SetUp() override { Scratch = std::make_unique<gcf::testing::ScratchFolder>("gcfcheck"); }

    // A second call with the same Name replaces the file, so a path returned earlier then leads to
    // the newer cache. Tests that need two caches at once must name them.
    std::string Write(const CacheImage& Image, const std::string& Name = "cache.gcf") {
        const std::string Path = Scratch->Join(Name);
        EXPECT_TRUE(Image.WriteTo(Path));
        return Path;
    }

    // Through the shell, so that a pipe can take the output.
    ToolRun Run(const std::vector<std::string>& Args, const std::string& Pipe = "") {
        // Args are quoted one by one, so paths and options reach the program unchanged. Pipe is
        // inserted as it stands and must bring its own shell quoting.
        std::string Command = Quoted(GCFCHECK_PATH);
        for (const std::string& Arg : Args) {
            Command += " " + Quoted(Arg);
        }
        const std::string Out = Scratch->Join("stdout.txt");
        const std::string Err = Scratch->Join("stderr.txt");
        // This redirection belongs to gcfcheck alone: Err holds its messages, and what the program
        // behind the pipe writes to its error stream is not caught.
        Command += " </dev/null 2>" + Quoted(Err);
        // With a pipe, Out is what the last program printed, not gcfcheck's report.
        Command += Pipe.empty() ? " >" + Quoted(Out) : " | " + Pipe + " >" + Quoted(Out);
        // The pipe's status would hide gcfcheck's: bash keeps both.
        const std::string Shell = "bash -o pipefail -c " + Quoted(Command);
        // The whole command is quoted a second time, as one word for the shell that starts bash.
        // Under pipefail the status is that of the rightmost program that failed, so gcfcheck's 1
        // or 2 comes through as long as the reader behind the pipe ends with 0.
        const int Status = std::system(Shell.c_str());
        ToolRun Result;
        // A shell that could not be started or was ended by a signal gives -1, which matches no
        // expected exit code.
        Result.Exit = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
        Result.Out = ReadText(Out);
        Result.Err = ReadText(Err);
        return Result;
    }

    std::unique_ptr<gcf::testing::ScratchFolder> Scratch;
};

// One cache and what its text report must say. Make is a plain function pointer, which a lambda
// without captures converts to, so the table holds no images and each is built when its row is
// run.
struct Case {
    const char* Name;
    CacheImage (*Make)();
    // 0 when no file is bad, even with warnings, and 1 when one is. Codes 2 (cannot be opened) and
    // 3 (bad command line) have tests of their own.
    int Exit;
    // Lines the text report holds, and a line it may not hold.
    std::vector<std::string> Lines;
    // Searched for anywhere in the output. The space at the end of "bad " matters: it finds a
    // finding such as "bad     F/X" but not the summary's "none bad" followed by a newline or a
    // comma.
    const char* Never;
};

// The rows draw the line between bad and warning: data that cannot be located makes a file bad,
// while a broken name, a looping folder chain or a path of 260 bytes, one more than a host takes,
// only warns. Some expected texts stop just before a byte offset, so that they do not depend on
// where the writer placed things.
const Case kCases[] = {
    {"sound version 6",
     [] { return TreeCache(6, false); },
     0,
     {"sound: 5 files checked, none bad\n", "checksums       a table that covers 5 of 5 files\n"},
     "warning"},
    {"sound version 5, fragmented",
     [] { return TreeCache(5, true); },
     0,
     {"sound: 5 files checked, none bad\n"},
     "bad "},
    {"a chain of records that loops",
     [] { return Hostile("v6-block-self-loop"); },
     1,
     {"bad     F/X: its data is not located: item 2: the links from BlockEntry record 1 leave the "
      "records in the file or loop\n",
      "damaged: 1 of 5 files bad\n"},
     "bad     F/Y"},
    {"a run past the end of the file",
     [] { return Hostile("v5-run-one-byte-past-end"); },
     1,
     {"bad     F/Y: its data is not located: item 3: BlockEntry record 2 places 1 bytes at byte "},
     "bad     F/X"},
    {"a path longer than a WCX host takes",
     [] { return Hostile("v6-long-paths"); },
     0,
     {"warning " + std::string(260, 'q') +
          ": its path is 260 bytes long; a WCX host takes 259 at most\n",
      "sound: 4 files checked, none bad, 2 warnings\n"},
     "bad "},
    {"a name outside the file",
     [] { return Hostile("v6-name-past-end"); },
     0,
     {"warning item 2: a broken name: its name at byte "},
     "bad "},
    {"a folder chain that loops",
     [] { return Hostile("v6-parent-two-cycle"); },
     0,
     {"warning item 1: the folders above it (its parent is item 4) are broken or loop\n"},
     "bad "},
    {"names that lead out of a destination",
     [] { return Hostile("v6-dangerous-names"); },
     0,
     {"warning ..: its path could lead out of a destination: "},
     "bad "},
};

TEST_F(GcfCheck, ReportsEachCacheAsItIs) {
    for (const Case& C : kCases) {
        const ToolRun Result = Run({Write(C.Make())});
        EXPECT_EQ(Result.Exit, C.Exit) << C.Name << "\n" << Result.Out << Result.Err;
        for (const std::string& Line : C.Lines) {
            EXPECT_NE(Result.Out.find(Line), std::string::npos)
                << C.Name << ": no " << Line << " in\n"
                << Result.Out;
        }
        EXPECT_EQ(Result.Out.find(C.Never), std::string::npos) << C.Name << "\n" << Result.Out;
        // Findings belong to standard output; the error stream stays empty even when the cache is
        // damaged.
        EXPECT_EQ(Result.Err, "") << C.Name;
    }
}

// Like Case, but with a single expected line, which is matched from the start of a line.
struct Damage {
    const char* Name;
    CacheImage (*Make)();
    int Exit;
    const char* Line; // a line of the report, from its start
};

// A flipped byte must be reported in the chunk that holds it: offset 70,000 divided by 32,768
// gives chunk 2, bytes 65,536 to 98,303, and 99,999 falls in chunk 3, which has only 1,696 bytes.
// Those texts end at "0x" because the checksum's value is not fixed here.
const Damage kDamages[] = {
    {"none", [] { return CacheWithTable(); }, 0,
     "checksums       a table that covers 3 of 3 files\n"},
    {"a byte of the first chunk", [] { return CacheWithTable(Flipped(kBigFile, 5)); }, 1,
     "bad     F/big.bin: the checksum of chunk 0 (bytes 0 to 32,767) is 0x"},
    {"a byte of a middle chunk", [] { return CacheWithTable(Flipped(kBigFile, 70000)); }, 1,
     "bad     F/big.bin: the checksum of chunk 2 (bytes 65,536 to 98,303) is 0x"},
    {"a byte of the last, short chunk", [] { return CacheWithTable(Flipped(kBigFile, 99999)); }, 1,
     "bad     F/big.bin: the checksum of chunk 3 (bytes 98,304 to 99,999) is 0x"},
    {"a checksum word",
     [] {
         ChecksumDamage Damage;
         // Here the data is whole and the table is wrong. The report is the same as for damaged
         // data, since a mismatch does not tell which side changed.
         Damage.ChecksumWords.push_back({kTopFile, 1, 0});
         return CacheWithTable(Damage);
     },
     1, "bad     top: the checksum of chunk 1 (bytes 32,768 to 39,999) is 0x"},
    {"a map entry's count",
     [] {
         ChecksumDamage Damage;
         // Only the count is changed; nullopt leaves the entry's other field as the writer made
         // it. 100,000 bytes need 4 checksums, so 3 cannot be right.
         Damage.MapEntries.push_back({kBigFile, 3, std::nullopt});
         return CacheWithTable(Damage);
     },
     1,
     "bad     F/big.bin: map entry 0 gives 3 checksums, but its 100,000 bytes of data make 4 "
     "chunks\n"},
    {"a map entry's range",
     [] {
         ChecksumDamage Damage;
         // The count stays 2, so the entry would take numbers 6 and 7, but the table's 7 checksums
         // end at number 6.
         Damage.MapEntries.push_back({kTopFile, std::nullopt, 6});
         return CacheWithTable(Damage);
     },
     1, "bad     top: map entry 2 gives 2 checksums from number 6, past the table's 7 checksums\n"},
    {"a map index past the map",
     [] {
         ChecksumDamage Damage;
         // The three entries are numbered 0 to 2, which makes 3 the first index outside the map.
         Damage.MapIndexes.push_back({kTopFile, 3});
         return CacheWithTable(Damage);
     },
     1, "bad     top: map entry 3 lies past the map of 3 entries\n"},
    {"data shorter than its checksums",
     [] {
         ChecksumDamage Damage;
         // The map still gives 4 checksums while the shortened data makes only 2 chunks: 32,768
         // bytes and the remaining 27,232.
         Damage.ShortFiles.push_back({kBigFile, 60000});
         return CacheWithTable(Damage);
     },
     1,
     "bad     F/big.bin: map entry 0 gives 4 checksums, but its 60,000 bytes of data make 2 "
     "chunks\n"},
    {"a byte in a block's slack past the end",
     [] { return CacheWithTable(Flipped(kBigFile, 100100)); }, 0,
     "sound: 3 files checked, none bad\n"},
    {"a file without a map entry",
     [] {
         ChecksumDamage Damage = Flipped(kBigFile, 5);
         // Unlike index 3 above, 0xFFFFFFFF is taken as "no map entry" and not as an error. The
         // file then goes unchecked, so its flipped byte is not noticed and the exit code stays 0.
         Damage.MapIndexes.push_back({kBigFile, 0xFFFFFFFF});
         return CacheWithTable(Damage);
     },
     0, "checksums       a table that covers 2 of 3 files\n"},
    {"no table", [] { return CacheWithTable(Flipped(kBigFile, 5), false); }, 0,
     "checksums       not checked: no checksum table\n"},
    {"a table that does not fit",
     [] {
         CacheImage Image = CacheWithTable(Flipped(kBigFile, 5));
         // SetWord takes a byte offset, so 12 is word 3, the number of checksums. The 4,040 bytes
         // in the message are 1,000 checksums of 4 bytes, 3 map entries of 8 and 16 bytes more. A
         // table that does not fit is set aside whole, which is why the flipped byte goes
         // unreported.
         Image.SetWord(Image.ChecksumTable + 12, 1000);
         return Image;
     },
     0,
     "checksums       not checked: the checksum table cannot be used: the checksum table's 3 "
     "map entries (word 2) and 1,000 checksums (word 3) need 4,040 bytes, more than the "
     "SizedArea body's "},
    {"a table of another version",
     [] {
         CacheImage Image = CacheWithTable();
         // Byte offset 4 is word 1, the table's version. A version other than 1 leaves the files
         // unchecked but does not make them bad.
         Image.SetWord(Image.ChecksumTable + 4, 2);
         return Image;
     },
     0,
     "checksums       not checked: the checksum table cannot be used: the checksum table's word "
     "1 (its version) is 2, not 1\n"},
};

TEST_F(GcfCheck, HoldsEveryFileAgainstItsChecksums) {
    for (const Damage& D : kDamages) {
        const ToolRun Result = Run({Write(D.Make())});
        EXPECT_EQ(Result.Exit, D.Exit) << D.Name << "\n" << Result.Out;
        // The newline in front ties D.Line to the start of a line; it also means that the report's
        // very first line could never match.
        EXPECT_NE(Result.Out.find(std::string("\n") + D.Line), std::string::npos)
            << D.Name << ": no " << D.Line << " in\n"
            << Result.Out;
    }
}

// The same reasons as gcfmount's, from the same code: no file, a folder, a
// cache cut short.
TEST_F(GcfCheck, SaysWhyACacheCannotBeOpened) {
    const std::string Cut = Write(Hostile("v6-cut-at-directory-header"));
    const struct {
        std::string Path;
        std::string Why;
    } Cases[] = {
        {Scratch->Join("missing.gcf"), "cannot open the cache: no such file\n"},
        {Scratch->Path(), "cannot open the cache: it is a folder\n"},
        {Cut, "cannot open the cache: Corrupt file. (the DirectoryHeader's item count at byte "},
    };
    for (const auto& C : Cases) {
        const ToolRun Result = Run({C.Path});
        // Code 2 sets a cache that cannot be opened apart from one that opens and is damaged. The
        // reason goes to the error stream and no partial report is printed.
        EXPECT_EQ(Result.Exit, 2) << C.Path;
        EXPECT_NE(Result.Err.find(C.Why), std::string::npos) << Result.Err;
        EXPECT_EQ(Result.Out, "");
    }
}

// A file named "caf" and the Latin-1 byte of e-acute, whose data is damaged.
CacheImage NotUtf8Damaged() {
    WriterOptions Options;
    // The only file is item 1, directly under the root, and offset 2 is the first "l" of "hello".
    // It has to be damaged to be listed under "bad", where the JSON shows its path.
    Options.Damage = Flipped(1, 2);
    CacheWriter Damaged(Options);
    Damaged.AddFile(kRootItem, "caf\xE9", std::string("hello"));
    return Damaged.Build();
}

// Parsed by Python's own reader, which refuses any document that is not
// valid JSON.
TEST_F(GcfCheck, JsonIsADocumentWithTheSameFindings) {
    // Boils the document down to one line. Keys read with get print None when absent, as for a
    // cache that was not opened; "opened" and each bad file's "path" must be there or Python
    // fails. A path that is not UTF-8 is expected as path_hex, so "caf" and the byte E9 print as
    // 636166e9. The error is cut to 13 characters, the length of "Corrupt file.", and when it is
    // empty the line ends in a space.
    const std::string Summary =
        "python3 -c 'import json,sys; d=json.load(sys.stdin); print(d[\"opened\"], "
        "d.get(\"sound\"), d.get(\"files\"), [f.get(\"path_hex\", f[\"path\"]) for f in "
        "d.get(\"bad\", [])], "
        "len(d.get(\"warnings\", [])), d.get(\"checksum_table\"), d.get(\"error\", \"\")[:13])'";
    const struct {
        CacheImage Image;
        int Exit;
        const char* Printed;
    } Cases[] = {
        {TreeCache(6, true), 0, "True True 5 [] 0 usable \n"},
        {Hostile("v6-block-self-loop"), 1, "True False 5 ['F/X'] 0 none \n"},
        {Hostile("v6-long-paths"), 0, "True True 4 [] 2 usable \n"},
        {Hostile("v6-cut-at-directory-header"), 2, "False None None [] 0 None Corrupt file.\n"},
        {NotUtf8Damaged(), 1, "True False 1 ['636166e9'] 0 usable \n"},
    };
    for (const auto& C : Cases) {
        const ToolRun Result = Run({"--json", Write(C.Image)}, Summary);
        EXPECT_EQ(Result.Exit, C.Exit) << Result.Err;
        EXPECT_EQ(Result.Out, C.Printed);
    }
}

// Files that take blocks that a file before them took, as the catalogue
// makes them: counted in the text and in the JSON alike. A file of one
// block is located without a walk, so it is not counted though it lies on
// the chain ("from6" of the broom, "one-byte" of the first block); nor is
// the first to walk it. Their blocks are in use and their runs counted as
// any file's, all seven blocks of the chain; the file whose pieces share a
// block is bad and takes none.
TEST_F(GcfCheck, CountsTheFilesThatShareBlocks) {
    // Prints the counts in another order than the text report: sharing, records, runs, then blocks
    // in use. So "2 in more than one run, 1 in more than one record, 0 sharing" in the first row
    // is "0 1 2" here.
    const std::string Count =
        "python3 -c 'import json,sys; d=json.load(sys.stdin); print(d[\"files_sharing_blocks\"], "
        "d[\"files_in_several_records\"], d[\"files_in_several_runs\"], d[\"blocks_in_use\"], "
        "[f[\"path\"] for f in d[\"bad\"]])'";
    const struct {
        CacheImage Image;
        int Exit;
        const char* Line;
        const char* Printed;
    } Cases[] = {
        {TreeCache(6, true), 0,
         " 2 in more than one run, 1 in more than one record, 0 sharing blocks with another\n",
         "0 1 2 160 []\n"},
        {Hostile("v6-shared-broom"), 0,
         " 4 in more than one run, 0 in more than one record, 3 sharing blocks with another\n",
         "3 0 4 7 []\n"},
        {Hostile("v5-shared-first-block"), 0,
         " 3 in more than one run, 0 in more than one record, 2 sharing blocks with another\n",
         "2 0 3 7 []\n"},
        {Hostile("v6-shared-pieces-share-a-block"), 1,
         " 3 in more than one run, 1 in more than one record, 3 sharing blocks with another\n",
         "3 1 3 7 ['pieces']\n"},
    };
    for (const auto& C : Cases) {
        const std::string Path = Write(C.Image);
        const ToolRun Text = Run({Path});
        EXPECT_EQ(Text.Exit, C.Exit) << Text.Out;
        EXPECT_NE(Text.Out.find(std::string("\nspread files   ") + C.Line), std::string::npos)
            << Text.Out;
        const ToolRun Json = Run({"--json", Path}, Count);
        EXPECT_EQ(Json.Exit, C.Exit) << Json.Err;
        EXPECT_EQ(Json.Out, C.Printed);
    }
    const ToolRun Bad = Run({Write(Hostile("v6-shared-pieces-share-a-block"))});
    // Matched through to the newline, so the record and the byte where the block is taken again
    // are held exactly, not just the kind of fault.
    EXPECT_NE(Bad.Out.find("\nbad     pieces: its data is not located: BlockEntry record 2 takes a "
                           "block a second time, at byte 128 of the item's data\n"),
              std::string::npos)
        << Bad.Out;
    EXPECT_NE(Bad.Out.find("\ndamaged: 1 of 4 files bad\n"), std::string::npos) << Bad.Out;
}

// Files damaged and sound alike, in a cache whose files lie in scattered
// pieces and in one with a table, give one report whatever the threads.
TEST_F(GcfCheck, AnyNumberOfJobsGivesTheSameReport) {
    // Offset 40,000 lies in chunk 1 of F/big.bin and 39,999 is the last byte of top, so two files
    // are bad and their order in the report could change with the threads.
    ChecksumDamage Damage = Flipped(kBigFile, 40000);
    Damage.FlippedBytes.push_back({kTopFile, 39999});
    const CacheImage Damaged = CacheWithTable(Damage);
    for (const CacheImage& Image : {TreeCache(6, true), Damaged}) {
        const std::string Cache = Write(Image);
        const ToolRun One = Run({"--jobs", "1", Cache});
        // 7 and 64 are more jobs than either cache has files. The option is written with "=" here,
        // as two words above and as -j below, so all three spellings are tried.
        for (const char* Jobs : {"2", "7", "64"}) {
            const ToolRun Many = Run({"--jobs=" + std::string(Jobs), Cache});
            EXPECT_EQ(Many.Exit, One.Exit);
            EXPECT_EQ(Many.Out, One.Out) << Jobs;
        }
    }
    // Comparing runs only shows that they agree; this one also holds the result to the right
    // number of bad files.
    const ToolRun Both = Run({"-j", "3", Write(Damaged)});
    EXPECT_EQ(Both.Exit, 1);
    EXPECT_NE(Both.Out.find("damaged: 2 of 3 files bad\n"), std::string::npos) << Both.Out;
}

TEST_F(GcfCheck, RefusesABadCommandLine) {
    // In turn: no cache, two caches, zero jobs, a missing job count and an unknown option. The
    // test writes none of the named caches, yet the code must be 3 and not the 2 of a missing
    // file, so the command line is judged first.
    for (const std::vector<std::string>& Args : {std::vector<std::string>{},
                                                 {"a.gcf", "b.gcf"},
                                                 {"--jobs", "0", "a.gcf"},
                                                 {"--jobs"},
                                                 {"--frobnicate", "a.gcf"}}) {
        const ToolRun Result = Run(Args);
        EXPECT_EQ(Result.Exit, 3);
        EXPECT_NE(Result.Err.find("Usage: gcfcheck"), std::string::npos) << Result.Err;
    }
    // The macro must be a string literal, since it is joined to its neighbours when compiled.
    EXPECT_EQ(Run({"--version"}).Out, "gcfcheck " GCFCHECK_VERSION "\n");
    EXPECT_EQ(Run({"--help"}).Exit, 0);
}

// The properties against the words and records the writer put there.
TEST(CacheCheckProperties, AreTheCacheWordsAndTheWritersLayout) {
    for (const bool Fragmented : {false, true}) {
        const CacheImage Image = TreeCache(6, Fragmented);
        // Declared before Check, so it is destroyed after it: the folder is removed only once
        // nothing of Check is left. Each pass gets a new folder.
        gcf::testing::ScratchFolder Scratch("gcfcheck-properties");
        const std::string Path = Scratch.Join("cache.gcf");
        ASSERT_TRUE(Image.WriteTo(Path));
        gcf::check::CacheCheck Check;
        std::string Error;
        ASSERT_TRUE(Check.Open(Path, Error)) << Error;
        const gcf::check::CacheProperties& P = Check.Properties();
        EXPECT_EQ(P.FormatVersion, 6U);
        // Word takes a byte offset into the cache; the expected values are read from the image and
        // not written out, so they follow the writer's defaults.
        EXPECT_EQ(P.CacheId, Image.Word(12));
        EXPECT_EQ(P.CacheVersion, Image.Word(16));
        EXPECT_EQ(P.BlockSize, 64U);
        EXPECT_EQ(P.DataBlocks, Image.Word(Image.DataBlockHeader + 4));
        // hello, twice 5000 bytes, hello: 1 + 79 + 79 + 1 blocks of 64.
        EXPECT_EQ(P.BlocksInUse, 160U);
        // The root, F, F/G and the five files make 8 items; the folder count leaves the root out.
        EXPECT_EQ(P.Items, 8U);
        EXPECT_EQ(P.Folders, 2U);
        EXPECT_EQ(P.Files, 5U);
        EXPECT_EQ(P.Bytes, 10010U);
        uint64_t SplitFiles = 0;
        // Counts from the writer's own list of records which items were split, independent of how
        // the checker finds them.
        for (const std::vector<uint32_t>& Records : Image.RecordsOfItem) {
            SplitFiles += Records.size() > 1 ? 1U : 0U;
        }
        EXPECT_EQ(P.FilesInSeveralRecords, SplitFiles);
        if (Fragmented) {
            EXPECT_GT(P.FilesInSeveralRuns, 0U);
        } else {
            // Written back to back, even the files of 79 blocks lie in one run and one record
            // each.
            EXPECT_EQ(P.FilesInSeveralRuns, 0U);
            EXPECT_EQ(SplitFiles, 0U);
        }
        gcf::check::CheckProgress Progress;
        const gcf::check::CheckReport Report = Check.Run(3, Progress, [] {});
        EXPECT_TRUE(Report.Sound());
        EXPECT_EQ(Report.FilesChecked, 5U);
        // Read after Run has returned, so the totals must be complete. The empty file counts as
        // checked though it adds nothing to the 10,010 bytes.
        EXPECT_EQ(Progress.Files.load(), 5U);
        EXPECT_EQ(Progress.Bytes.load(), 10010U);
    }
}

} // namespace
