// wcxtool run as a user runs it, against this project's plugin on caches
// from the writer, and against a scripted plugin for what ours never reports.
#include "cache/checksum_table.h"
#include "cache/gcf_file.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/tool_run.h"
#include "tools/text_output.h"
#include "tools/wcxtool/threads.h"
#include "writer/cache_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using namespace gcf::writer;

namespace {

using gcf::testing::Quoted;
using gcf::testing::ReadText;
using gcf::testing::ToolRun;

// Binary mode keeps "\r\n" and other control bytes as given. The stream is a temporary that closes
// at the end of the statement, so the text is in the file before the next line starts a tool on
// it. An existing file is replaced, and the folder must exist already.
void WriteFile(const fs::path& Path, const std::string& Text) {
    std::ofstream(Path, std::ios::binary) << Text;
}

// The tree that most tests put into a cache: nested folders, a name with
// spaces, bytes that text-mode writes would change, a file of several
// blocks and an empty file.
const std::vector<std::pair<std::string, std::string>> kTree = {
    {"F/X", "hello"},
    {"F/Y", std::string(20000, 'y')},
    {"F/G/deep name.bin", std::string("\x00\x0A\x0D\x1A\xFF\r\n", 7)},
    {"top.txt", "top\r\n"},
    {"F/empty", ""},
};

// Our folders are read-only in the Windows convention and writable by
// their owner in the Unix one; files are read-only in both.
std::string FolderLetters(bool UnixModes) {
    return UnixModes ? "D----" : "DR---";
}

// Items come in the order in which they went into the cache, a folder just before the first file
// that needs it: F ahead of F/X, F/G ahead of its one file. The total is 5 + 20000 + 7 + 5 + 0 =
// 20017 bytes. A change to kTree has to be repeated here.
std::string TreeListing(bool UnixModes) {
    const std::string Folder = FolderLetters(UnixModes);
    return "Attr        Size  Path\n" + Folder + "      <DIR>  F\n" +
           "-R---          5  F/X\n"
           "-R---      20000  F/Y\n" +
           Folder + "      <DIR>  F/G\n" +
           "-R---          7  F/G/deep name.bin\n"
           "-R---          5  top.txt\n"
           "-R---          0  F/empty\n"
           "2 folders, 5 files, 20017 bytes\n";
}

// The names on a text listing's lines of read-only files, a line each.
std::string ReadOnlyFileNames(const std::string& Listing) {
    std::string Names;
    std::istringstream Lines(Listing);
    for (std::string Line; std::getline(Lines, Line);) {
        if (Line.rfind("-R---", 0) == 0) {
            // The name starts after the last pair of spaces on the line, so the helper suits names
            // that hold no two spaces in a row. The heading, the folders and the total line do not
            // begin with "-R---" and fall out.
            Names += Line.substr(Line.rfind("  ") + 2) + "\n";
        }
    }
    return Names;
}

// The order of kTree settles the item numbers that several tests use to damage a cache: after the
// root come F as 1, F/X as 2, F/Y as 3, F/G as 4, F/G/deep name.bin as 5, top.txt as 6 and F/empty
// as 7. Adding or moving an entry shifts them, and those tests would then damage another item.
CacheWriter TreeWriter(uint32_t Version = 6) {
    WriterOptions Options;
    Options.Version = Version;
    CacheWriter Writer(Options);
    for (const auto& [Path, Data] : kTree) {
        const std::vector<uint8_t> Bytes(Data.begin(), Data.end());
        Writer.AddPath(Path, &Bytes);
    }
    return Writer;
}

// Every file and folder below Root, "path" for files and "path/" for folders,
// with each file's bytes.
std::map<std::string, std::string> Contents(const fs::path& Root) {
    // Tests compare the whole map with the expected one, so an extra file or folder fails them as
    // a missing one does. The iterator throws when Root does not exist, which fails the test that
    // expected a destination there.
    std::map<std::string, std::string> Found;
    for (const auto& Entry : fs::recursive_directory_iterator(Root)) {
        const std::string Relative = Entry.path().lexically_relative(Root).generic_string();
        // Links are looked for first because is_directory() follows them and would call a link to
        // a folder a folder. The iterator does not go into linked folders, so what lies behind a
        // link is not listed as if it were below Root.
        if (Entry.is_symlink()) {
            Found[Relative + "@"] = "";
        } else if (Entry.is_directory()) {
            Found[Relative + "/"] = "";
        } else {
            Found[Relative] = ReadText(Entry.path());
        }
    }
    return Found;
}

// Every entry below Root by its kind, and each regular file's bytes: read
// without opening anything but regular files, so that a FIFO or a device
// among them is looked at and not used.
std::map<std::string, std::string> Kinds(const fs::path& Root) {
    std::map<std::string, std::string> Found;
    for (const auto& Entry : fs::recursive_directory_iterator(Root)) {
        // symlink_status() describes the entry itself; status() would describe the target of a
        // link, and a link to a file would then pass for that file.
        const fs::file_status Status = Entry.symlink_status();
        std::string& Kind = Found[Entry.path().lexically_relative(Root).generic_string()];
        if (fs::is_regular_file(Status)) {
            Kind = "file " + ReadText(Entry.path());
        } else if (fs::is_symlink(Status)) {
            Kind = "link " + fs::read_symlink(Entry.path()).string();
        } else {
            // The number is the library's own for the file type. It is enough here, since the maps
            // are compared with others made by this function in the same run.
            Kind = "kind " + std::to_string(static_cast<int>(Status.type()));
        }
    }
    return Found;
}

// The counterpart of Contents for a choice of kTree's files. Folders follow from the files kept,
// so an empty Keep gives an empty map, and a path in Keep that kTree lacks is passed over without
// a word.
std::map<std::string, std::string> ExpectedContents(const std::set<std::string>& Keep) {
    std::map<std::string, std::string> Expected;
    for (const auto& [Path, Data] : kTree) {
        if (Keep.count(Path) == 0) {
            continue;
        }
        Expected[Path] = Data;
        // Each '/' ends the path of one folder: in F/G/deep name.bin the slashes at 1 and 3 give
        // "F/" and "F/G/". Folders shared by several files are just set again.
        for (size_t Slash = Path.find('/'); Slash != std::string::npos;
             Slash = Path.find('/', Slash + 1)) {
            Expected[Path.substr(0, Slash) + "/"] = "";
        }
    }
    return Expected;
}

std::set<std::string> AllTreeFiles() {
    std::set<std::string> All;
    for (const auto& Entry : kTree) {
        All.insert(Entry.first);
    }
    return All;
}

// Gives each test a scratch folder of its own in Dir, where caches, destinations and captured
// output go. Tests start programs through RunProgram, which returns the exit code and both outputs
// together, so one run can be checked for all three.
class WcxTool : public ::testing::Test {
protected:
    void SetUp() override {
        Scratch = std::make_unique<gcf::testing::ScratchFolder>("wcxtool");
        Dir = Scratch->Path();
    }
    void TearDown() override { Scratch.reset(); }

    // Runs wcxtool with no terminal anywhere: stdin from /dev/null, output
    // to files.
    ToolRun Run(const std::vector<std::string>& Args, const std::string& Environment = "") {
        return RunProgram(WCXTOOL_PATH, Args, Environment);
    }

    // Environment goes in front of the command as shell text, without quoting, while the program
    // and its arguments are quoted. It can therefore be an assignment such as LC_ALL=C, a "cd
    // folder &&" or another program that starts this one, and whoever passes it must quote the
    // paths in it.
    ToolRun RunProgram(const std::string& Program, const std::vector<std::string>& Args,
                       const std::string& Environment = "") {
        std::string Command = Environment + " " + Quoted(Program);
        for (const std::string& Arg : Args) {
            Command += " " + Quoted(Arg);
        }
        const fs::path Out = Dir / "stdout.txt";
        const fs::path Err = Dir / "stderr.txt";
        Command += " </dev/null >" + Quoted(Out.string()) + " 2>" + Quoted(Err.string());
        const int Status = std::system(Command.c_str());
        ToolRun Result;
        // A tool killed by a signal below the shell usually comes back as 128 plus the signal's
        // number, 134 for an abort. -1 is left for a shell that did not exit normally itself.
        Result.Exit = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
        Result.Out = ReadText(Out);
        Result.Err = ReadText(Err);
        // The captured files go before the result is returned, so that they do not show up when a
        // test looks at the contents of Dir before and after a run.
        fs::remove(Out);
        fs::remove(Err);
        return Result;
    }

    // The check is EXPECT_TRUE because the ASSERT macros return without a value and cannot stand
    // in a function that returns a path. Calls that leave Name at its default write to one path,
    // so a later cache takes the place of the former one.
    std::string WriteCache(const CacheImage& Image, const std::string& Name = "tree.gcf") {
        const fs::path Path = Dir / Name;
        EXPECT_TRUE(Image.WriteTo(Path.string()));
        return Path.string();
    }

    std::unique_ptr<gcf::testing::ScratchFolder> Scratch;
    fs::path Dir;
};

const std::vector<std::string> kBothPlugins = {GCF_PLUGIN_PATH, OTHER_CONVENTION_PLUGIN_PATH};

struct PluginConvention {
    std::string Plugin;
    bool UnixModes;
};
// GCF_PLUGIN_UNIX_HOST describes the plugin at GCF_PLUGIN_PATH, and the other plugin is taken to
// use the opposite convention. The two conditions exclude each other, so whichever way the build
// is set, one entry expects Unix modes and the other Windows attributes.
const std::vector<PluginConvention> kBothConventions = {
    {GCF_PLUGIN_PATH, GCF_PLUGIN_UNIX_HOST != 0},
    {OTHER_CONVENTION_PLUGIN_PATH, GCF_PLUGIN_UNIX_HOST == 0}};

} // namespace

// Four runs, two format versions by two plugins. The expected text depends on the convention
// alone, so a difference between the versions in names, sizes or order would fail here.
TEST_F(WcxTool, ListsBothConventionsAndVersions) {
    for (const uint32_t Version : {5u, 6u}) {
        const std::string Cache = WriteCache(TreeWriter(Version).Build());
        for (const PluginConvention& C : kBothConventions) {
            const ToolRun Listed = Run({"--plugin", C.Plugin, "list", Cache});
            EXPECT_EQ(Listed.Exit, 0) << Listed.Err;
            EXPECT_EQ(Listed.Out, TreeListing(C.UnixModes)) << C.Plugin << " version " << Version;
            EXPECT_EQ(Listed.Err, "");
        }
    }
}

TEST_F(WcxTool, ListsAsJsonWithTheRawAttributes) {
    CacheWriter Writer;
    // The quotes in the folder's name have to be escaped twice in the listing, once in its own
    // path and once as part of the path of the file below it.
    const uint32_t Folder = Writer.AddFolder(kRootItem, "F \"q\"");
    Writer.AddFile(Folder, "X", std::string("hello"));
    const std::string Cache = WriteCache(Writer.Build());
    for (const PluginConvention& C : kBothConventions) {
        // The options stand after the command here and before it in the test above, so the two
        // tests together hold the tool to accepting both places.
        const ToolRun Listed = Run({"list", "--json", "--plugin", C.Plugin, Cache});
        // 040755 and 0x11: the folder is writable only in the Unix convention.
        const std::string Folders = C.UnixModes
                                        ? "false, \"attributes\": 16877, \"convention\": \"unix\"}"
                                        : "true, \"attributes\": 17, \"convention\": \"windows\"}";
        // The raw values are printed in decimal: 33060 is 0100444, a regular file without write
        // permission, and 1 is the Windows read-only bit alone. Likewise 16877 is 040755 and 17 is
        // 0x11.
        const std::string Files =
            C.UnixModes ? "33060, \"convention\": \"unix\"}" : "1, \"convention\": \"windows\"}";
        EXPECT_EQ(Listed.Exit, 0);
        // The whole output is compared, so the order of the keys, the indentation and the commas
        // are fixed too. The path of the cache goes into the expected text as it is, which holds
        // as long as the scratch path has no character that JSON escapes.
        EXPECT_EQ(Listed.Out,
                  "{\n"
                  "  \"archive\": \"" +
                      Cache +
                      "\",\n"
                      "  \"items\": [\n"
                      "    {\"path\": \"F \\\"q\\\"\", \"directory\": true, \"size\": 0, "
                      "\"readOnly\": " +
                      Folders +
                      ",\n"
                      "    {\"path\": \"F \\\"q\\\"/X\", \"directory\": false, \"size\": 5, "
                      "\"readOnly\": true, \"attributes\": " +
                      Files +
                      "\n"
                      "  ],\n"
                      "  \"folders\": 1,\n"
                      "  \"files\": 1,\n"
                      "  \"bytes\": 5\n"
                      "}\n")
            << C.Plugin;
    }
}

TEST_F(WcxTool, ExtractsEveryByteUnchanged) {
    const std::string Cache = WriteCache(TreeWriter().Build());
    for (const std::string& Plugin : kBothPlugins) {
        // The destination is named after the plugin's file, so that plugins with different file
        // names do not extract over each other's results, where a file left by the first could
        // hide one that the second failed to write.
        const fs::path Out = Dir / ("out-" + fs::path(Plugin).stem().string());
        const ToolRun Extracted = Run({"--plugin", Plugin, "extract", Cache, "-o", Out.string()});
        EXPECT_EQ(Extracted.Exit, 0) << Extracted.Err;
        // Not on a terminal: no progress, and nothing went wrong to report.
        EXPECT_EQ(Extracted.Err, "");
        EXPECT_EQ(Extracted.Out,
                  "Extracted 2 folders, 5 files, 20017 bytes into " + Out.string() + "\n");
        EXPECT_EQ(Contents(Out), ExpectedContents(AllTreeFiles())) << Plugin;
    }
}

// Names are bytes: Latin-1 letters, the same as UTF-8, the bytes 0x80 to
// 0x9F, with one job and several, and named on the command line.
TEST_F(WcxTool, ExtractsNamesOfHighBytesUnchanged) {
    // caf\xE9 and caf\xC3\xA9 may look alike when shown but are different byte strings, so their
    // folders must come out side by side. A tool that converted the names on the way would merge
    // or rename them, and the comparison of the trees would show it.
    const std::vector<std::pair<std::string, std::string>> Tree = {
        {"caf\xE9/No\xEBl 412/\xDF.txt", "latin-1"},
        {"caf\xC3\xA9/No\xC3\xABl 412/\xC3\x9F.txt", "utf-8"},
        {"\x80\x81\x9F/\xA0\xFF", std::string(20000, 'c')},
    };
    CacheWriter Writer;
    std::map<std::string, std::string> Everything;
    for (const auto& [Path, Data] : Tree) {
        const std::vector<uint8_t> Bytes(Data.begin(), Data.end());
        Writer.AddPath(Path, &Bytes);
        // The expected tree is built as in ExpectedContents, but from this test's own list: the
        // file with its bytes, then a folder for each '/' in its path.
        Everything[Path] = Data;
        for (size_t Slash = Path.find('/'); Slash != std::string::npos;
             Slash = Path.find('/', Slash + 1)) {
            Everything[Path.substr(0, Slash) + "/"] = "";
        }
    }
    const std::string Cache = WriteCache(Writer.Build(), "cach\xE9.gcf");
    for (const std::string& Plugin : kBothPlugins) {
        for (const char* Jobs : {"1", "4"}) {
            const fs::path Out = Dir / (std::string("out \xE9\x85 ") + Jobs);
            const ToolRun Extracted =
                Run({"--plugin", Plugin, "extract", Cache, "-o", Out.string(), "--jobs", Jobs});
            EXPECT_EQ(Extracted.Exit, 0) << Extracted.Err;
            EXPECT_EQ(Contents(Out), Everything) << Plugin << " --jobs " << Jobs;
            // The destinations are named by the number of jobs alone, so they must be gone before
            // the second plugin uses the same names.
            fs::remove_all(Out);
        }
        const fs::path Out = Dir / "named";
        const ToolRun Named = Run({"--plugin", Plugin, "extract", Cache, "-o", Out.string(),
                                   "caf\xE9", "\x80\x81\x9F\\\xA0\xFF"});
        EXPECT_EQ(Named.Exit, 0) << Named.Err;
        // Everything but the UTF-8 file and its two folders: naming caf\xE9 must not bring in
        // caf\xC3\xA9. The other item is named with a backslash, which the command line takes as a
        // separator, and comes with its folder \x80\x81\x9F.
        std::map<std::string, std::string> Chosen = Everything;
        Chosen.erase("caf\xC3\xA9/");
        Chosen.erase("caf\xC3\xA9/No\xC3\xABl 412/");
        Chosen.erase(Tree[1].first);
        EXPECT_EQ(Contents(Out), Chosen) << Plugin;
        fs::remove_all(Out);
    }
}

// A name that is not UTF-8 used to come out in Latin-1 letters, the same
// as the UTF-8 name of those letters, and could not be given back. Now it
// shows with replacement characters and its bytes beside it, and those
// bytes name it to extract.
TEST_F(WcxTool, ListsNamesNotInUtf8WithTheirBytes) {
    CacheWriter Writer;
    Writer.AddFile(kRootItem, "caf\xE9", std::string("latin-1"));
    Writer.AddFile(kRootItem, "caf\xC3\xA9", std::string("utf-8"));
    // This name really holds U+FFFD, as the valid UTF-8 bytes EF BF BD. It looks like the listing
    // of caf\xE9 but gets no pathHex, because its text already gives its bytes back.
    Writer.AddFile(kRootItem, "caf\xEF\xBF\xBD", std::string("a replacement character"));
    const uint32_t Folder = Writer.AddFolder(kRootItem, "d\xFF");
    Writer.AddFile(Folder, "x", std::string("in a folder"));
    const std::string Cache = WriteCache(Writer.Build(), "cach\xE9.gcf");
    const ToolRun Listed = Run({"list", "--json", Cache});
    ASSERT_EQ(Listed.Exit, 0) << Listed.Err;
    // The cache's own file name holds the byte E9, so the path of the archive needs its bytes
    // beside it just as the items' paths do.
    EXPECT_NE(Listed.Out.find("\"archiveHex\": \"" + gcf::tool::HexBytes(Cache) + "\""),
              std::string::npos);
    struct Case {
        std::string Listed; // the start of its line in the listing
        std::vector<std::string> Extract;
        std::map<std::string, std::string> Tree;
    };
    // The hex is that of the whole path with '/' between its parts: 64 ff 2f 78 is d, \xFF, '/'
    // and x. The tool writes small digits but takes capital ones back, and it takes the value
    // after a space or after '='. Naming the folder as 64ff brings the file in it.
    const Case Cases[] = {
        {"{\"path\": \"caf\\uFFFD\", \"pathHex\": \"636166e9\", ",
         {"--path-hex", "636166e9"},
         {{"caf\xE9", "latin-1"}}},
        {"{\"path\": \"caf\xC3\xA9\", \"directory\"",
         {"--path-hex=636166C3A9"},
         {{"caf\xC3\xA9", "utf-8"}}},
        {"{\"path\": \"caf\xEF\xBF\xBD\", \"directory\"",
         {"caf\xEF\xBF\xBD"},
         {{"caf\xEF\xBF\xBD", "a replacement character"}}},
        {"{\"path\": \"d\\uFFFD/x\", \"pathHex\": \"64ff2f78\", ",
         {"--path-hex", "64ff"},
         {{"d\xFF/", ""}, {"d\xFF/x", "in a folder"}}},
    };
    for (const Case& C : Cases) {
        // The four spaces are the indentation of an item's line, so the text is matched where an
        // item starts and not in the middle of another one.
        EXPECT_NE(Listed.Out.find("    " + C.Listed), std::string::npos) << C.Listed << Listed.Out;
        const fs::path Out = Dir / "out";
        std::vector<std::string> Args = {"extract", Cache, "-o", Out.string()};
        Args.insert(Args.end(), C.Extract.begin(), C.Extract.end());
        const ToolRun Extracted = Run(Args);
        EXPECT_EQ(Extracted.Exit, 0) << Extracted.Err;
        EXPECT_EQ(Contents(Out), C.Tree) << C.Listed;
        fs::remove_all(Out);
    }
    // g is no hex digit. That is an error in the command line, with exit code 2, and not a name
    // missing from the archive, which would give 1.
    const ToolRun Odd = Run({"extract", Cache, "--path-hex", "6g"});
    EXPECT_EQ(Odd.Exit, 2);
    EXPECT_NE(Odd.Err.find("--path-hex needs pairs of hex digits, not 6g"), std::string::npos);
}

// extract as tar and unzip are used: -O for the bytes on standard output
// in the list's order, stopping at the first file that fails; names that are
// no item's path taken as patterns, a folder matched bringing its contents;
// -n keeping what is there. None of it was there before.
TEST_F(WcxTool, ExtractsToStandardOutputByPatternsAndKeeping) {
    const std::string Tree = WriteCache(TreeWriter().Build());
    CacheImage Broken = TreeWriter().Build();
    // Replaces the item number that this file's block entry holds with 999, which no item of the
    // tree has. The file stays in the list, but the plugin finds no data for it and reports result
    // 12.
    Broken.SetWord(Broken.BlockEntry(Broken.BlockEntryOfItem[5]) + 24, 999); // F/G/deep name.bin
    const std::string Bad = WriteCache(Broken, "bad.gcf");
    // These names hold pattern characters themselves. a*b and a[1] are paths of items, so they are
    // taken as names and leave axb and a1 alone; a?b is no item's path, so it works as a pattern
    // and finds both a*b and axb.
    CacheWriter Stars;
    Stars.AddFile(kRootItem, "a*b", std::string("star"));
    Stars.AddFile(kRootItem, "axb", std::string("x"));
    Stars.AddFile(kRootItem, "a[1]", std::string("brackets"));
    Stars.AddFile(kRootItem, "a1", std::string("one"));
    const std::string Star = WriteCache(Stars.Build(), "stars.gcf");
    const std::string Deep = std::string("\x00\x0A\x0D\x1A\xFF\r\n", 7);
    const std::string Ys(20000, 'y');
    struct Case {
        std::string Cache;
        std::vector<std::string> Args;
        int Exit;
        std::string Out;             // standard output with -O
        std::set<std::string> Files; // of the tree; or Made, when given
        std::map<std::string, std::string> Made;
        std::string Err; // all of it with -O, a part of it otherwise
    };
    // With -O the list's order counts and not that of the arguments: F/G's file comes before
    // top.txt though it is named after it. In the damaged cache the output stops before the bad
    // file, so top.txt is missing from it. The pattern *.bin reaches across the '/' in F/G/deep
    // name.bin, and F/? matches the folder F/G, whose file comes along, but not F/empty.
    const Case Cases[] = {
        {Tree, {"-O", "F/X"}, 0, "hello", {}, {}, ""},
        {Tree, {"--to-stdout", "top.txt", "F/G"}, 0, Deep + "top\r\n", {}, {}, ""},
        {Tree, {"-O"}, 0, "hello" + Ys + Deep + "top\r\n", {}, {}, ""},
        {Bad,
         {"-O", "F", "top.txt"},
         1,
         "hello" + Ys,
         {},
         {},
         "wcxtool: F/G/deep name.bin: the item's data is bad (12)\nwcxtool: 1 item failed\n"},
        {Tree, {"*.bin"}, 0, "", {"F/G/deep name.bin"}, {}, ""},
        {Tree, {"F/?"}, 0, "", {"F/X", "F/Y", "F/G/deep name.bin"}, {}, ""},
        {Tree, {"[t]op.*", "F\\[XY]"}, 0, "", {"top.txt", "F/X", "F/Y"}, {}, ""},
        {Tree,
         {"*/empty", "nothing*"},
         1,
         "",
         {"F/empty"},
         {},
         "wcxtool: nothing*: no item matches\n"},
        {Star, {"a*b"}, 0, "", {}, {{"a*b", "star"}}, ""},
        {Star, {"a[*]b"}, 0, "", {}, {{"a*b", "star"}}, ""},
        {Star, {"a?b"}, 0, "", {}, {{"a*b", "star"}, {"axb", "x"}}, ""},
        {Star, {"a[1]"}, 0, "", {}, {{"a[1]", "brackets"}}, ""},
        {Star,
         {"--jobs", "2", "a[!*]*"},
         0,
         "",
         {},
         {{"axb", "x"}, {"a[1]", "brackets"}, {"a1", "one"}},
         ""},
        {Tree, {"-n"}, 0, "", {}, {}, ""},
    };
    for (const Case& C : Cases) {
        const fs::path Out = Dir / "out";
        const bool Keeping = C.Args.front() == "-n";
        std::map<std::string, std::string> Want =
            C.Made.empty() ? ExpectedContents(C.Files) : C.Made;
        // The two files put there first differ from the cache's in content, one of them by being
        // empty, so an overwritten file would show in the comparison, and so would a tool that
        // took an empty file for a missing one.
        if (Keeping) {
            // An existing file and an existing empty one stay as they are.
            fs::create_directories(Out / "F");
            WriteFile(Out / "F" / "X", "mine");
            WriteFile(Out / "top.txt", "");
            Want = ExpectedContents(AllTreeFiles());
            Want["F/X"] = "mine";
            Want["top.txt"] = "";
        }
        const bool ToOutput = C.Args.front() == "-O" || C.Args.front() == "--to-stdout";
        std::vector<std::string> Args = {"extract", C.Cache};
        if (!ToOutput) {
            Args.insert(Args.end(), {"-o", Out.string()});
        }
        Args.insert(Args.end(), C.Args.begin(), C.Args.end());
        // Sends the tool's temporary files into Dir, where the loop at the end of the case looks
        // for names that begin with "wcxtool-". Without this they would go to the system's folder
        // and a leftover would not be seen.
        const ToolRun Result = Run(Args, "TMPDIR=" + Quoted(Dir.string()));
        SCOPED_TRACE(C.Args.back());
        EXPECT_EQ(Result.Exit, C.Exit) << Result.Err;
        if (ToOutput) {
            EXPECT_EQ(Result.Out, C.Out);
            EXPECT_EQ(Result.Err, C.Err);
            EXPECT_FALSE(fs::exists(Out));
        } else {
            EXPECT_EQ(Contents(Out), Want);
            // An empty C.Err is found in any text, so the cases without an expected message rest
            // on the exit code and the tree.
            EXPECT_NE(Result.Err.find(C.Err), std::string::npos) << Result.Err;
        }
        if (Keeping) {
            EXPECT_NE(Result.Out.find("; kept 2 existing files\n"), std::string::npos)
                << Result.Out;
        }
        // The temporary folder of -O is gone with its files.
        for (const auto& Entry : fs::directory_iterator(Dir)) {
            EXPECT_NE(Entry.path().filename().string().rfind("wcxtool-", 0), size_t{0})
                << Entry.path();
        }
        fs::remove_all(Out);
    }
}

TEST_F(WcxTool, ExtractsIntoTheCurrentFolderByDefault) {
    const std::string Cache = WriteCache(TreeWriter().Build());
    fs::create_directory(Dir / "here");
    // The text in front changes the folder for this one shell, so the tool starts in "here" while
    // the test stays where it was. The path of the cache must still be good after the change.
    const ToolRun Extracted =
        Run({"extract", Cache, "top.txt"}, "cd " + Quoted((Dir / "here").string()) + " &&");
    EXPECT_EQ(Extracted.Exit, 0) << Extracted.Err;
    EXPECT_EQ(Contents(Dir / "here"), ExpectedContents({"top.txt"}));
}

TEST_F(WcxTool, ExtractsNamedItemsAndFolders) {
    const std::string Cache = WriteCache(TreeWriter().Build());
    struct Case {
        std::vector<std::string> Names;
        std::set<std::string> Files;
        std::set<std::string> ExtraFolders;
    };
    // Backslashes and a trailing slash lead to the same item as F/G does. An item brings the
    // folders above it but not what else lies in them: F/G gives F/, F/G/ and the one file below,
    // without F/X.
    const Case Cases[] = {
        {{"F/X"}, {"F/X"}, {}},
        {{"F\\G\\deep name.bin"}, {"F/G/deep name.bin"}, {}},
        {{"F/G"}, {"F/G/deep name.bin"}, {}},
        {{"F/G/"}, {"F/G/deep name.bin"}, {}},
        {{"F"}, {"F/X", "F/Y", "F/G/deep name.bin", "F/empty"}, {}},
        {{"top.txt", "F/Y"}, {"top.txt", "F/Y"}, {}},
    };
    int Index = 0;
    for (const Case& C : Cases) {
        const fs::path Out = Dir / ("out" + std::to_string(Index++));
        std::vector<std::string> Args = {"extract", Cache, "-o", Out.string()};
        Args.insert(Args.end(), C.Names.begin(), C.Names.end());
        const ToolRun Extracted = Run(Args);
        EXPECT_EQ(Extracted.Exit, 0) << Extracted.Err;
        EXPECT_EQ(Contents(Out), ExpectedContents(C.Files)) << C.Names.front();
    }
}

TEST_F(WcxTool, NamesNotInTheArchiveFail) {
    const std::string Cache = WriteCache(TreeWriter().Build());
    // F/X/more would lie below a file, and F/G/deep is just the beginning of a name, not a whole
    // part of a path. Neither may match. The name that does exist is still extracted, though the
    // exit code is 1.
    for (const std::string Missing : {"nothing", "F/X/more", "F/G/deep"}) {
        const fs::path Out = Dir / "out";
        const ToolRun Extracted = Run({"extract", Cache, "-o", Out.string(), "top.txt", Missing});
        EXPECT_EQ(Extracted.Exit, 1);
        EXPECT_NE(Extracted.Err.find("wcxtool: " + Missing + ": not in the archive\n"),
                  std::string::npos)
            << Extracted.Err;
        EXPECT_EQ(Contents(Out), ExpectedContents({"top.txt"}));
        fs::remove_all(Out);
    }
}

TEST_F(WcxTool, ReportsFailedItemsInWordsAndGoesOn) {
    struct Case {
        const char* Fault;
        std::string Message;
    };
    const Case Cases[] = {
        {"no block entry names the item", "wcxtool: F/X: the item's data is bad (12)\n"},
        {"a folder stands where the file goes",
         "wcxtool: F/X: cannot create the destination file (16)\n"},
    };
    for (const Case& C : Cases) {
        CacheImage Image = TreeWriter().Build();
        const fs::path Out = Dir / "out";
        // The code in the expected message decides how the fault is made. For 12 the cache is
        // damaged so that F/X has no data; for 16 the cache stays whole and a folder is put at the
        // place where the file should go.
        if (C.Message.find("(12)") != std::string::npos) {
            Image.SetWord(Image.BlockEntry(Image.BlockEntryOfItem[2]) + 24, 999);
        } else {
            fs::create_directories(Out / "F" / "X");
        }
        const std::string Cache = WriteCache(Image);
        const ToolRun Extracted = Run({"extract", Cache, "-o", Out.string()});
        EXPECT_EQ(Extracted.Exit, 1) << C.Fault;
        EXPECT_EQ(Extracted.Err, C.Message + "wcxtool: 1 item failed\n") << C.Fault;
        std::set<std::string> Others = AllTreeFiles();
        Others.erase("F/X");
        std::map<std::string, std::string> Expected = ExpectedContents(Others);
        // In the second case the folder made above stays where it was, and the expected tree has
        // to include it. The other files must come out in both cases, since one failed item does
        // not end the extraction.
        if (fs::is_directory(Out / "F" / "X")) {
            Expected["F/X/"] = "";
        }
        EXPECT_EQ(Contents(Out), Expected) << C.Fault;
        fs::remove_all(Out);
    }
}

// Several jobs give what one job gives: the same tree, the same lines on
// both outputs in the same order, the same exit code. The cases: a tree of
// many folders and files, items that fail in the plugin or in the host and
// are refused, named items with one missing, and two items at one path,
// where the order of writing decides and the tool works as one job.
TEST_F(WcxTool, JobsGiveWhatOneJobGives) {
    // Makes 108 files in twelve folders, spread over d0 to d3. Their sizes, File * 700 + Folder,
    // are all different and run from 0 to 5611 bytes, so a job that wrote one file's data under
    // the name of another would change the tree.
    CacheWriter Many;
    for (int Folder = 0; Folder < 12; ++Folder) {
        for (int File = 0; File < 9; ++File) {
            const std::string Data(static_cast<size_t>(File * 700 + Folder),
                                   static_cast<char>('a' + File));
            const std::vector<uint8_t> Bytes(Data.begin(), Data.end());
            Many.AddPath("d" + std::to_string(Folder % 4) + "/s" + std::to_string(Folder) + "/f" +
                             std::to_string(File),
                         &Bytes);
        }
    }
    CacheImage Failing = TreeWriter().Build();
    Failing.SetWord(Failing.BlockEntry(Failing.BlockEntryOfItem[2]) + 24, 999); // F/X: no data
    // Raises the size that the list reports from 5 to 9 without touching the data, so this item is
    // written in full and causes a warning, not a failure.
    Failing.SetWord(Failing.DirectoryEntry(6) + 4, 9);                          // top.txt: 9 bytes
    // A file and then a folder of the same name: one job writes the file and
    // cannot make the folder; folders made first would turn that round.
    CacheWriter SamePath;
    SamePath.AddFile(kRootItem, "Y", std::string("y"));
    const uint32_t Folder = SamePath.AddFolder(kRootItem, "Y");
    SamePath.AddFile(Folder, "z", std::string("z"));
    SamePath.AddFile(kRootItem, "T", std::string("t"));
    struct Case {
        const char* Name;
        CacheImage Image;
        std::vector<std::string> Items;
        std::string Prepared; // a folder made in the destination first
    };
    // The "failing" case mixes three causes: F/X is bad in the cache, F/Y meets a folder prepared
    // in the destination, and top.txt has a wrong size. With several jobs these messages may arise
    // in another order than the items', and the tool has to put them back in order.
    const Case Cases[] = {
        {"many", Many.Build(), {}, ""},
        {"failing", Failing, {}, "F/Y"},
        {"named", TreeWriter().Build(), {"F/G", "nothing", "top.txt"}, ""},
        {"same path", SamePath.Build(), {}, ""},
    };
    for (const Case& C : Cases) {
        const std::string Cache = WriteCache(C.Image, std::string(C.Name) + ".gcf");
        std::vector<ToolRun> Runs;
        std::vector<std::map<std::string, std::string>> Trees;
        for (const std::string Jobs : {"1", "2", "3", "8"}) {
            // The runs share one path because the summary names the destination and the outputs
            // are compared as a whole. For the same reason the folder is removed after each run
            // and prepared anew before the next.
            const fs::path Out = Dir / "out";
            if (!C.Prepared.empty()) {
                fs::create_directories(Out / C.Prepared);
            }
            std::vector<std::string> Args = {"extract", Cache, "-o", Out.string(), "--jobs", Jobs};
            Args.insert(Args.end(), C.Items.begin(), C.Items.end());
            Runs.push_back(Run(Args));
            Trees.push_back(Contents(Out));
            fs::remove_all(Out);
        }
        // Without this check, runs that all extracted nothing would agree with each other and
        // pass.
        EXPECT_FALSE(Trees.front().empty()) << C.Name;
        for (size_t I = 1; I < Runs.size(); ++I) {
            SCOPED_TRACE(std::string(C.Name) + ", run " + std::to_string(I));
            EXPECT_EQ(Runs[I].Exit, Runs.front().Exit);
            EXPECT_EQ(Runs[I].Out, Runs.front().Out);
            EXPECT_EQ(Runs[I].Err, Runs.front().Err);
            EXPECT_EQ(Trees[I], Trees.front());
        }
    }
    // The failing case reports each fault once, in the items' order.
    const std::string Cache = WriteCache(Failing, "failing.gcf");
    fs::create_directories(Dir / "out" / "F" / "Y");
    const ToolRun Jobs = Run({"extract", Cache, "-o", (Dir / "out").string(), "--jobs", "4"});
    EXPECT_EQ(Jobs.Exit, 1);
    // The text is spelled out because the comparisons above would also accept a message that is
    // wrong in the same way for one job and for many. The count is 2, as top.txt is warned about
    // and not counted as failed.
    EXPECT_EQ(Jobs.Err, "wcxtool: F/X: the item's data is bad (12)\n"
                        "wcxtool: F/Y: cannot create the destination file (16)\n"
                        "wcxtool: warning: top.txt: wrote 5 of 9 bytes\n"
                        "wcxtool: 2 items failed\n");
}

TEST_F(WcxTool, JobsTakeANumberAndGoWithExtractOnly) {
    const std::string Cache = WriteCache(TreeWriter().Build());
    // Zero, a word, a number over the limit and a missing value are refused, and so is the option
    // with a command that does not extract. The extract lines name no destination, so one that was
    // accepted would write into the folder where the tests run.
    for (const std::vector<std::string>& Args :
         std::vector<std::vector<std::string>>{{"extract", Cache, "--jobs", "0"},
                                               {"extract", Cache, "--jobs", "many"},
                                               {"extract", Cache, "--jobs=1000"},
                                               {"extract", Cache, "--jobs"},
                                               {"list", Cache, "--jobs", "2"}}) {
        const ToolRun Result = Run(Args);
        EXPECT_EQ(Result.Exit, 2) << Args[2];
        EXPECT_NE(Result.Err.find("--jobs"), std::string::npos) << Result.Err;
    }
    const ToolRun Help = Run({"--help"});
    EXPECT_NE(Help.Out.find("may not be safe on"), std::string::npos);
}

// The system's threads until Given have begun, then refusals, as a system
// out of threads gives them (as root, process limits do not apply, so a test
// cannot run out of real ones).
class RefusingThreads final : public gcf::tool::ThreadSource {
public:
    explicit RefusingThreads(uint32_t Giving) : Given(Giving) {}
    bool Start(const std::function<void()>& Body) override {
        // Once Given threads have begun, the system is not asked again. A refusal by the system
        // itself is passed on as well and leaves Begun as it was, so Begun is the number of
        // threads that really started, and the test compares it with Given.
        if (Begun == Given || !System->Start(Body)) {
            return false;
        }
        ++Begun;
        return true;
    }
    // The threads were started by System, so the waiting for them and the calls of Tick in the
    // meantime have to go there too.
    void WaitAll(const std::function<void()>& Tick) override { System->WaitAll(Tick); }
    uint32_t Begun = 0;

private:
    uint32_t Given;
    std::unique_ptr<gcf::tool::ThreadSource> System = gcf::tool::SystemThreads();
};

// A job whose thread is refused once others run used to end the tool in
// std::terminate; now every job runs once, those refused on the caller's
// thread, down to all of them.
TEST(WcxToolThreads, JobsWhoseThreadIsRefusedRunOnTheCallersThread) {
    constexpr uint32_t kJobs = 4;
    // From no refusal at all, with 4 threads for 4 jobs, down to 0, where the caller's thread has
    // to do the whole work.
    for (const uint32_t Given : {4u, 3u, 1u, 0u}) {
        RefusingThreads Threads(Given);
        // Each job writes an element of its own, so the plain vector needs no lock; it is read
        // after RunOnThreads has returned. The counters start at zero and are atomic, so that a
        // job run twice on different threads would still be counted right.
        std::vector<std::thread::id> RanOn(kJobs);
        std::vector<std::atomic<int>> Runs(kJobs);
        gcf::tool::RunOnThreads(
            kJobs,
            [&](uint32_t Job) {
                RanOn[Job] = std::this_thread::get_id();
                ++Runs[Job];
            },
            [] {}, Threads);
        EXPECT_EQ(Threads.Begun, Given);
        for (uint32_t Job = 0; Job < kJobs; ++Job) {
            EXPECT_EQ(Runs[Job].load(), 1) << Given << " threads, job " << Job;
            // Threads are asked for in the order of the jobs, so the first Given jobs get one and
            // the rest stay behind. With Given at 3, jobs 0 to 2 must report another thread and
            // job 3 this one.
            EXPECT_EQ(RanOn[Job] == std::this_thread::get_id(), Job >= Given)
                << Given << " threads, job " << Job;
        }
    }
}

// The same through the tool, with threads refused by the system itself: an
// account other than root, limited to fewer processes than the jobs need.
// The tool ended in std::terminate (exit 134) here.
TEST_F(WcxTool, JobsGoOnWhenTheSystemRefusesThreads) {
    if (geteuid() != 0 ||
        std::system("command -v setpriv >/dev/null && command -v prlimit >/dev/null") != 0) {
        GTEST_SKIP() << "needs root, setpriv(1) and prlimit(1) to run as a limited account";
    }
    const std::string Cache = WriteCache(TreeWriter().Build());
    // The tool will run as user 65534 and not as the owner, so the cache has to be readable for
    // others. The destination is opened to everybody below for the same reason.
    fs::permissions(Cache, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    // On Linux the limit counts an account's threads as well as its processes, and the tool itself
    // is one of them. With 1 no further thread can start; with 3 some of the eight jobs get one
    // and the rest are refused, which tests the mixed case.
    for (const char* Processes : {"1", "3"}) {
        const fs::path Out = Dir / (std::string("out") + Processes);
        fs::create_directory(Out);
        fs::permissions(Out, fs::perms::all);
        const ToolRun Extracted =
            Run({"extract", Cache, "-o", Out.string(), "--jobs", "8"},
                // The leak checker of a sanitized build needs a thread of its own at exit.
                "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 "
                "setpriv --reuid=65534 --regid=65534 --clear-groups prlimit --nproc=" +
                    std::string(Processes));
        EXPECT_EQ(Extracted.Exit, 0) << Processes << " processes: " << Extracted.Err;
        EXPECT_EQ(Extracted.Err, "");
        EXPECT_EQ(Contents(Out), ExpectedContents(AllTreeFiles())) << Processes << " processes";
    }
}

TEST_F(WcxTool, WarnsWhenTheWrittenLengthDiffersFromTheReportedSize) {
    for (const uint32_t Reported : {9u, 2u}) {
        CacheImage Image = TreeWriter().Build();
        // The word at offset 4 of the directory entry is the size that the list reports. 9 is more
        // than the file holds and 2 is less. In both cases the file keeps the five bytes that the
        // plugin wrote, neither filled up nor cut, and the exit code stays 0.
        Image.SetWord(Image.DirectoryEntry(2) + 4, Reported); // F/X holds 5 bytes
        const std::string Cache = WriteCache(Image);
        const fs::path Out = Dir / "out";
        const ToolRun Extracted = Run({"extract", Cache, "-o", Out.string(), "F/X"});
        EXPECT_EQ(Extracted.Exit, 0);
        EXPECT_EQ(Extracted.Err,
                  "wcxtool: warning: F/X: wrote 5 of " + std::to_string(Reported) + " bytes\n");
        EXPECT_EQ(ReadText(Out / "F" / "X"), "hello");
        fs::remove_all(Out);
    }
}

// On a terminal the line tells the share done of the whole that the list
// reports, and the time left; inside a large file, which the plugin writes
// in parts here, the share follows the file's size (it stood still at the
// last file's end before). Not on a terminal, nothing.
TEST_F(WcxTool, ShowsProgressOnATerminalOnly) {
    if (std::system("command -v script >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "script(1) is not installed, so no terminal can be given";
    }
    const std::string Cache = WriteCache(TreeWriter().Build());
    const std::string Big = (Dir / "big.txt").string();
    // The scripted plugin reads the line as attributes, size, result and name. 1024000 bytes are
    // 1000.0 KiB, written in ten parts of 102400 bytes with the pause after each, so the file
    // takes about one and a half seconds and the tool has time to show it growing.
    WriteFile(Big, "0x01 1024000 0 big\n");
    const std::string Three = (Dir / "three.txt").string();
    WriteFile(Three, "0x01 1000 0 a\n0x01 1000 0 b\n0x01 1000 0 c\n");
    const std::string Scripted = " --plugin " + Quoted(SCRIPTED_PLUGIN_PATH);
    const std::string Tool = Quoted(WCXTOOL_PATH);
    const std::string Into = " -o " + Quoted((Dir / "out").string());
    struct Case {
        std::string Command;
        const char* Shown; // a part of the terminal's text
    };
    // The totals come from the lists: 20017 bytes are 19.5 KiB in 7 items, 2 folders and 5 files,
    // and three times 1000 bytes are 2.9 KiB. In the second case a share above 0% together with "0
    // of 1 item" can come only from inside the file, as no item is finished yet.
    const Case Cases[] = {
        {Tool + " extract " + Quoted(Cache) + Into, "\r0% of 19.5 KiB, 1 of 7 items"},
        {"WCX_SCRIPTED_PAUSE_MS=150 " + Tool + Scripted + " extract " + Quoted(Big) + Into,
         "\r[1-9][0-9]?% of 1000\\.0 KiB, 0 of 1 item, 0:0[0-9] left"},
        {"WCX_SCRIPTED_PAUSE_MS=30 " + Tool + Scripted + " extract --jobs 2 " + Quoted(Three) +
             Into,
         "\r[0-9]+% of 2\\.9 KiB, [0-3] of 3 items"},
        {Tool + " test " + Quoted(Cache), "\r1 item, 0 bytes"},
    };
    for (const Case& C : Cases) {
        // script(1) runs the command on a pseudo-terminal and copies what it shows.
        const ToolRun Shown = RunProgram("script", {"-qec", C.Command, "/dev/null"});
        EXPECT_EQ(Shown.Exit, 0) << C.Command << "\n" << Shown.Out;
        EXPECT_TRUE(std::regex_search(Shown.Out, std::regex(C.Shown))) << C.Command << "\n"
                                                                       << Shown.Out;
        fs::remove_all(Dir / "out");
    }
    // The same extraction with both outputs going to files. The progress line is redrawn with a
    // carriage return, so none may be found, and the standard error stays empty.
    const ToolRun Quiet = Run({"extract", Cache, "-o", (Dir / "quiet").string()});
    EXPECT_EQ(Quiet.Exit, 0);
    EXPECT_EQ(Quiet.Err, "");
    EXPECT_EQ(Quiet.Out.find('\r'), std::string::npos);
}

TEST_F(WcxTool, TestsEveryFile) {
    const std::string Cache = WriteCache(TreeWriter().Build());
    const ToolRun Tested = Run({"test", Cache});
    EXPECT_EQ(Tested.Exit, 0) << Tested.Err;
    EXPECT_EQ(Tested.Out, "Tested 2 folders, 5 files, 20017 bytes: no errors\n");
}

// The plugin's test finds what extraction would: a file whose data is gone
// fails it, through either convention.
TEST_F(WcxTool, TestReportsFilesWhoseDataCannotBeFound) {
    CacheImage Image = TreeWriter().Build();
    Image.SetWord(Image.BlockEntry(Image.BlockEntryOfItem[2]) + 24, 999); // F/X
    const std::string Cache = WriteCache(Image);
    for (const std::string& Plugin : kBothPlugins) {
        const ToolRun Tested = Run({"--plugin", Plugin, "test", Cache});
        EXPECT_EQ(Tested.Exit, 1) << Plugin;
        EXPECT_EQ(Tested.Err, "wcxtool: F/X: the item's data is bad (12)\n") << Plugin;
        // The failed file counts neither as a file nor by its size: 5 - 1 = 4 files, and 20017 - 5
        // = 20012 bytes.
        EXPECT_EQ(Tested.Out, "Tested 2 folders, 4 files, 20012 bytes: 1 item failed\n");
    }
}

// Output that cannot be written is an error, whichever command made it.
TEST_F(WcxTool, FailsWhenStandardOutputCannotBeWritten) {
    if (!fs::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    const std::string Cache = WriteCache(TreeWriter().Build());
    const std::string Out = (Dir / "out").string();
    const std::vector<std::vector<std::string>> Commands = {
        {"list", Cache}, {"list", "--json", Cache},
        {"test", Cache}, {"extract", Cache, "-o", Out},
        {"--version"},   {"--help"}};
    for (const std::vector<std::string>& Args : Commands) {
        // The command is put together here because RunProgram would send the standard output to a
        // file. /dev/full can be opened like any file and fails each write with "No space left on
        // device", so the tool meets the error when it writes and not when it starts.
        std::string Command = Quoted(WCXTOOL_PATH);
        for (const std::string& Arg : Args) {
            Command += " " + Quoted(Arg);
        }
        const fs::path Err = Dir / "stderr.txt";
        Command += " </dev/null >/dev/full 2>" + Quoted(Err.string());
        const int Status = std::system(Command.c_str());
        // WEXITSTATUS means something only for a process that exited normally, so the test stops
        // here otherwise.
        ASSERT_TRUE(WIFEXITED(Status)) << Args.front();
        EXPECT_EQ(WEXITSTATUS(Status), 5) << Args.front() << " " << Args.back();
        EXPECT_EQ(ReadText(Err), "wcxtool: cannot write the standard output: No space left on "
                                 "device\n")
            << Args.front() << " " << Args.back();
    }
    // The extraction itself went through; only its summary was lost.
    EXPECT_EQ(Contents(Out), ExpectedContents(AllTreeFiles()));
}

TEST_F(WcxTool, MakesNoFolderForAnArchiveThatCannotBeOpened) {
    const std::string Missing = (Dir / "missing.gcf").string();
    const ToolRun Extracted = Run({"extract", Missing, "-o", (Dir / "a" / "b").string()});
    EXPECT_EQ(Extracted.Exit, 4);
    EXPECT_EQ(Extracted.Err,
              "wcxtool: cannot open " + Missing + ": cannot open the archive (15): no such file\n");
    // The upper folder is checked and not a/b, since a tool that made the destination too early
    // would leave "a" behind as well. The archive must therefore be open before the first folder
    // is made.
    EXPECT_FALSE(fs::exists(Dir / "a"));
}

// When the plugin refuses an archive, what the tool can see of the path is
// added: the plugin's code alone said the same for all of these. Root reads
// every file, so the unreadable one is read without the capabilities that
// let it.
TEST_F(WcxTool, SaysWhyAnArchiveCannotBeOpened) {
    WriteFile(Dir / "empty.gcf", "");
    WriteFile(Dir / "junk.gcf", std::string(100, 'j'));
    WriteFile(Dir / "locked.gcf", std::string(100, 'j'));
    fs::permissions(Dir / "locked.gcf", fs::perms::none);
    fs::create_directory(Dir / "folder.gcf");
    // The bounding set limits what a program started as root receives, so the tool runs without
    // the two capabilities that pass over file permissions, and locked.gcf is unreadable to it.
    // For other users the text is empty and the tool runs directly.
    const std::string AsUser =
        geteuid() == 0 ? "setpriv --bounding-set -dac_override,-dac_read_search" : "";
    if (geteuid() == 0 && std::system("command -v setpriv >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "running as root without setpriv(1): no file can be unreadable";
    }
    struct Case {
        const char* Name;
        std::string Why; // after "cannot open the archive (15)"
    };
    // For junk.gcf nothing about the path explains the refusal: the file is there, can be read and
    // is not empty. The plugin's words then stand alone, and the tool adds no guess.
    const Case Cases[] = {
        {"missing.gcf", ": no such file"},
        {"folder.gcf", ": it is a folder"},
        {"locked.gcf", ": no permission to read it"},
        {"empty.gcf", ": the file is empty"},
        {"junk.gcf", ""},
    };
    for (const Case& C : Cases) {
        const std::string Path = (Dir / C.Name).string();
        const std::string Told =
            "wcxtool: cannot open " + Path + ": cannot open the archive (15)" + C.Why + "\n";
        for (const std::vector<std::string>& Args : std::vector<std::vector<std::string>>{
                 {"list", Path}, {"test", Path}, {"extract", Path, "-o", (Dir / "out").string()}}) {
            const ToolRun Result = Run(Args, AsUser);
            EXPECT_EQ(Result.Exit, 4) << C.Name << " " << Args.front();
            EXPECT_EQ(Result.Err, Told) << Args.front();
        }
    }
    // Checked after the whole loop: five archives were given to extract, and none of the runs may
    // have made the destination.
    EXPECT_FALSE(fs::exists(Dir / "out"));
}

// C1 control bytes, which a terminal acts on as it does on C0 ones, are
// shown as '?' by the terminal's reading of the bytes; valid UTF-8 passes on
// a UTF-8 terminal, and bytes from 0xA0 up on a single-byte one.
TEST_F(WcxTool, ShowsControlBytesInNamesAsQuestionMarks) {
    CacheWriter Writer;
    // The literal is split because the escape \x9B would take the 2 that follows as a further hex
    // digit.
    Writer.AddFile(kRootItem,
                   "csi\x9B"
                   "2J",
                   std::string("a"));
    Writer.AddFile(kRootItem, "nel\xC2\x85", std::string("b"));
    Writer.AddFile(kRootItem, "caf\xC3\xA9", std::string("c"));
    const std::string Cache = WriteCache(Writer.Build());
    struct Case {
        const char* Locale;
        std::string Listing;
    };
    // C2 85 is one character on a UTF-8 terminal, U+0085, and becomes one '?'. In the C locale the
    // bytes are read singly: C2 stays, being 0xA0 or above, and 85 alone is replaced. Both bytes
    // of C3 A9 are above that bound, so the third name passes in either locale.
    const Case Cases[] = {
        {"LC_ALL=C.UTF-8", "csi?2J\nnel?\ncaf\xC3\xA9\n"},
        {"LC_ALL=C", "csi?2J\nnel\xC2?\ncaf\xC3\xA9\n"},
    };
    for (const Case& C : Cases) {
        const ToolRun Listed = Run({"list", Cache}, C.Locale);
        EXPECT_EQ(Listed.Exit, 0) << C.Locale;
        EXPECT_EQ(ReadOnlyFileNames(Listed.Out), C.Listing) << C.Locale;
    }
}

TEST_F(WcxTool, ExitCodesTellWhatWentWrong) {
    const std::string Cache = WriteCache(TreeWriter().Build());
    WriteFile(Dir / "junk.gcf", std::string(100, 'j'));
    struct Case {
        std::vector<std::string> Args;
        int Exit;
        std::string Err; // a part of what goes to stderr
    };
    const std::string Missing = (Dir / "missing.gcf").string();
    const std::string NoPlugin = (Dir / "none.wcx").string();
    // The code tells the stage that failed: 2 for the command line, 3 for the plugin and 4 for the
    // archive. Given as a plugin, the cache is a file that exists but cannot be loaded, unlike
    // none.wcx, which is not there, so the two texts differ.
    const Case Cases[] = {
        {{}, 2, "no command given"},
        {{"list"}, 2, "no archive given"},
        {{"unpack", Cache}, 2, "unknown command unpack"},
        // A command mistyped is told as such, archive or none.
        {{"bogus"}, 2, "unknown command bogus"},
        {{"l"}, 2, "unknown command l"},
        {{"list", Cache, "F/X"}, 2, "list takes one archive and no item names"},
        {{"extract", "--json", Cache}, 2, "--json goes with list only"},
        {{"list", "--frobnicate", Cache}, 2, "unknown option --frobnicate"},
        {{"extract", Cache, "-o"}, 2, "-o needs a value"},
        {{"extract", Cache, "-o", (Dir / "unmade").string(), ""},
         2,
         "an item name cannot be empty"},
        {{"--plugin", NoPlugin, "list", Cache}, 3, "no plugin file at " + NoPlugin},
        {{"--plugin", Cache, "list", Cache}, 3, "cannot load " + Cache},
        {{"list", Missing},
         4,
         "cannot open " + Missing + ": cannot open the archive (15): no such file"},
        {{"test", (Dir / "junk.gcf").string()}, 4, "cannot open the archive (15)"},
    };
    for (const Case& C : Cases) {
        const ToolRun Result = Run(C.Args);
        // The first case has no arguments, and front() of an empty vector is undefined.
        const std::string Shown = C.Args.empty() ? "(none)" : C.Args.front();
        EXPECT_EQ(Result.Exit, C.Exit) << Shown << ": " << Result.Err;
        EXPECT_NE(Result.Err.find(C.Err), std::string::npos) << Shown << ": " << Result.Err;
        // Messages go to the standard error alone, so that a script reading the output of a failed
        // command does not take them for a listing.
        EXPECT_EQ(Result.Out, "");
    }
    // The empty item name has to be found before any work begins: with the destination already
    // made, the folder "unmade" would be there.
    EXPECT_FALSE(fs::exists(Dir / "unmade"));
    const ToolRun Help = Run({"--help"});
    EXPECT_EQ(Help.Exit, 0);
    EXPECT_NE(Help.Out.find("Exit codes:"), std::string::npos);
    const ToolRun Version = Run({"--version"});
    EXPECT_EQ(Version.Exit, 0);
    EXPECT_EQ(Version.Out, "wcxtool " WCXTOOL_VERSION "\n");
}

// The scripted plugin reports what the archive's lines say.
class WcxToolScripted : public WcxTool {
protected:
    // Each line has the form "ATTRIBUTES SIZE RESULT NAME" and ends with a newline. The text goes
    // into one file, so a second call in the same test replaces the first archive.
    std::string Script(const std::string& Lines) {
        const fs::path Path = Dir / "items.txt";
        WriteFile(Path, Lines);
        return Path.string();
    }
    // Passed as the Environment of a run, this makes the plugin append its calls to calls.log. The
    // plugin does not clear the log, so Calls() returns the calls of all runs of the test that
    // were given it, one after the other.
    std::string LogEnvironment() const {
        return "WCX_SCRIPTED_LOG=" + Quoted((Dir / "calls.log").string());
    }
    std::string Calls() const { return ReadText(Dir / "calls.log"); }
};

TEST_F(WcxToolScripted, DrivesThePluginInTheHostsOrder) {
    const std::string Archive = Script("0x11 0 0 F\n0x01 3 0 F\\x\n");
    const fs::path Out = Dir / "out";
    ASSERT_EQ(Run({"--plugin", SCRIPTED_PLUGIN_PATH, "list", Archive}, LogEnvironment()).Exit, 0);
    ASSERT_EQ(Run({"--plugin", SCRIPTED_PLUGIN_PATH, "extract", Archive, "-o", Out.string()},
                  LogEnvironment())
                  .Exit,
              0);
    ASSERT_EQ(Run({"--plugin", SCRIPTED_PLUGIN_PATH, "test", Archive}, LogEnvironment()).Exit, 0);
    // The '%' is a place for the open mode, which differs between the commands: 0 when the archive
    // is opened for listing, 1 for extracting and testing. Both callbacks are set before the first
    // header is read.
    const std::string Opening = "GetPackerCaps\n"
                                "OpenArchive %\n"
                                "SetChangeVolProc set\n"
                                "SetProcessDataProc set\n"
                                "ReadHeader F\n";
    // Each ReadHeader is answered by one ProcessFile before the next header, for folders too, and
    // the end of the list by CloseArchive. The arguments are what follows "ProcessFile" in the
    // log: the operation, then DestPath and DestName.
    auto Session = [&](const char* Mode, const std::string& Folder, const std::string& File) {
        std::string Text = Opening;
        Text.replace(Text.find('%'), 1, Mode);
        return Text + "ProcessFile " + Folder + "\nReadHeader F\\x\nProcessFile " + File +
               "\nReadHeader end\nCloseArchive\n";
    };
    // Operation 0 skips, 1 tests and 2 extracts. In the extraction the folder F is skipped, as the
    // tool makes folders itself, and the file gets its full path in DestName with DestPath null.
    // The three sessions stand in the log in the order of the runs above.
    EXPECT_EQ(Calls(),
              Session("0", "0 (null) (null)", "0 (null) (null)") +
                  Session("1", "0 (null) (null)", "2 (null) " + (Out / "F" / "x").string()) +
                  Session("1", "1 (null) (null)", "1 (null) (null)"));
    EXPECT_EQ(ReadText(Out / "F" / "x"), "xxx");
}

// A name is listed with '/' for the Windows convention's '\\' and keeps a
// Unix name's '\\', whether it is shown as reported or has bytes made
// printable, and at any length.
TEST_F(WcxToolScripted, ListsSeparatorsByEachItemsConvention) {
    // The long name is 25 times ten bytes and a final z, 251 bytes, which stays below the 259 that
    // a WCX name can have. It catches a fixed buffer or a shortcut for short names in the code
    // that changes the separators.
    std::string Long;
    std::string LongListed;
    for (int Part = 0; Part < 25; ++Part) {
        Long += "abcdefghi\\";
        LongListed += "abcdefghi/";
    }
    const std::string Archive = Script("0x01 3 0 a\\b.txt\n"
                                       "0100444 3 0 c\\d/e.txt\n"
                                       "0x01 3 0 f\\g\x01.txt\n"
                                       "0100444 3 0 h\\i\x7F\n"
                                       "0x01 3 0 " +
                                       Long + "z\n");
    const ToolRun Listed = Run({"--plugin", SCRIPTED_PLUGIN_PATH, "list", Archive}, "LC_ALL=C");
    ASSERT_EQ(Listed.Exit, 0) << Listed.Err;
    EXPECT_EQ(ReadOnlyFileNames(Listed.Out),
              "a/b.txt\nc\\d/e.txt\nf/g?.txt\nh\\i?\n" + LongListed + "z\n");
}

TEST_F(WcxToolScripted, RefusesPathsThatLeaveTheDestination) {
    const fs::path Outside = Dir / "outside";
    const fs::path Out = Dir / "out";
    fs::create_directories(Outside);
    fs::create_directories(Out);
    // Two traps inside the destination: a folder that is a link to "outside", and a link whose
    // target does not exist yet. Opening the second for writing would create trap.txt in
    // "outside", so the check must look at the link itself and not at its target.
    fs::create_directory_symlink(Outside, Out / "link");
    fs::create_symlink(Outside / "trap.txt", Out / "trap.txt");
    const std::string Archive = Script("0x01 4 0 good.txt\n"
                                       "0x11 0 0 sub\n"
                                       "0x01 5 0 sub\\inner.txt\n"
                                       "0x01 5 0 ../evil.txt\n"
                                       "0x01 5 0 ..\\evil.txt\n"
                                       "0x01 5 0 sub\\..\\..\\evil.txt\n"
                                       "0x01 5 0 " +
                                       (Outside / "abs.txt").string() +
                                       "\n"
                                       "0100444 5 0 " +
                                       (Outside / "abs2.txt").string() +
                                       "\n"
                                       "0100444 5 0 sub/../../evil.txt\n"
                                       "0x01 5 0 \\\\server\\share\\unc.txt\n"
                                       "0x01 5 0 C:\\drive.txt\n"
                                       "0x01 5 0 C:drive.txt\n"
                                       "0x01 5 0 link\\through.txt\n"
                                       "0x11 5 0 link\\sub\n"
                                       "0x01 5 0 trap.txt\n");
    const ToolRun Extracted =
        Run({"--plugin", SCRIPTED_PLUGIN_PATH, "extract", Archive, "-o", Out.string()},
            LogEnvironment());
    EXPECT_EQ(Extracted.Exit, 1);
    const std::string Absolute = "it is an absolute path; nothing written\n";
    const std::string Parent = "it has a \"..\" part; nothing written\n";
    const std::string Drive = "it starts with a drive prefix; nothing written\n";
    const std::string Link = "the folder " + (Out / "link").string() + " is a symbolic link\n";
    // Twelve of the fifteen items fail; good.txt, sub and sub\inner.txt remain. Names are shown
    // with slashes, so ../evil.txt appears twice, once for each way of writing it. Both items
    // below "link" fail on the folder above them, before anything is made there.
    EXPECT_EQ(
        Extracted.Err,
        "wcxtool: ../evil.txt: refused: " + Parent + "wcxtool: ../evil.txt: refused: " + Parent +
            "wcxtool: sub/../../evil.txt: refused: " + Parent +
            "wcxtool: " + (Outside / "abs.txt").string() + ": refused: " + Absolute +
            "wcxtool: " + (Outside / "abs2.txt").string() + ": refused: " + Absolute +
            "wcxtool: sub/../../evil.txt: refused: " + Parent +
            "wcxtool: //server/share/unc.txt: refused: " + Absolute +
            "wcxtool: C:/drive.txt: refused: " + Drive + "wcxtool: C:drive.txt: refused: " + Drive +
            "wcxtool: link/through.txt: " + Link + "wcxtool: link/sub: " + Link +
            "wcxtool: trap.txt: refused: the destination is a symbolic link\n"
            "wcxtool: 12 items failed\n");
    EXPECT_EQ(Contents(Out), (std::map<std::string, std::string>{{"good.txt", "xxxx"},
                                                                 {"link@", ""},
                                                                 {"trap.txt@", ""},
                                                                 {"sub/", ""},
                                                                 {"sub/inner.txt", "xxxxx"}}));
    // Being empty covers the absolute paths, the items below the linked folder and the target of
    // trap.txt at once. The names with ".." would have ended up one level above the destination,
    // which the next line checks.
    EXPECT_TRUE(fs::is_empty(Outside));
    EXPECT_EQ(Contents(Dir).count("evil.txt"), 0u);
    // The plugin was asked to write the safe files only.
    std::istringstream Log(Calls());
    std::vector<std::string> Writes;
    for (std::string Line; std::getline(Log, Line);) {
        // "ProcessFile 2 " is 14 characters long, and what follows is the destination given to the
        // plugin. The log shows what was asked of it, so a refused path must not appear even if
        // the writing would have failed by itself.
        if (Line.rfind("ProcessFile 2 ", 0) == 0) {
            Writes.push_back(Line.substr(14));
        }
    }
    EXPECT_EQ(Writes, (std::vector<std::string>{"(null) " + (Out / "good.txt").string(),
                                                "(null) " + (Out / "sub" / "inner.txt").string()}));
}

// A plugin that finds no data for an empty file gets it made by the tool,
// which says so; our plugin writes its empty files itself, so the tree's
// F/empty passes silently (ExtractsEveryByteUnchanged).
TEST_F(WcxToolScripted, MakesEmptyFilesAPluginRefusesAndSaysSo) {
    // Both items get result 12 and differ in their size. For "empty" the reported 0 tells that
    // nothing is lost, so the tool makes the file and just warns; "lost" should have three bytes,
    // so it counts as failed and leaves no file.
    const std::string Archive = Script("0x01 0 12 empty\n"
                                       "0x01 3 12 lost\n");
    const fs::path Out = Dir / "out";
    const ToolRun Extracted =
        Run({"--plugin", SCRIPTED_PLUGIN_PATH, "extract", Archive, "-o", Out.string()});
    EXPECT_EQ(Extracted.Exit, 1);
    EXPECT_EQ(Extracted.Err, "wcxtool: warning: empty: the item's data is bad (12); made it as an "
                             "empty file, as its size is 0\n"
                             "wcxtool: lost: the item's data is bad (12)\n"
                             "wcxtool: 1 item failed\n");
    EXPECT_EQ(Contents(Out), (std::map<std::string, std::string>{{"empty", ""}}));
}

TEST_F(WcxToolScripted, ReportsEveryResultCodeInWords) {
    const std::string Archive = Script("0x01 1 0 fine\n"
                                       "0x01 1 12 bad\n"
                                       "0x01 1 16 create\n"
                                       "0x01 1 17 close\n"
                                       "0x01 1 19 write\n"
                                       "0x01 1 21 aborted\n"
                                       "0x01 1 99 strange\n");
    // The same words serve both commands. 99 is not a code that the tool has a text for, so it is
    // printed as unknown with its number. "fine" has result 0 and is not mentioned.
    const std::string Words = "wcxtool: bad: the item's data is bad (12)\n"
                              "wcxtool: create: cannot create the destination file (16)\n"
                              "wcxtool: close: cannot close the destination file (17)\n"
                              "wcxtool: write: cannot write the destination file (19)\n"
                              "wcxtool: aborted: the operation was aborted (21)\n"
                              "wcxtool: strange: an unknown result (99)\n";
    const ToolRun Tested = Run({"--plugin", SCRIPTED_PLUGIN_PATH, "test", Archive});
    EXPECT_EQ(Tested.Exit, 1);
    EXPECT_EQ(Tested.Err, Words);
    // test puts its count of failures into the summary on the standard output, while extract adds
    // a line to the standard error; hence Words is the whole of one and just the beginning of the
    // other.
    EXPECT_EQ(Tested.Out, "Tested 0 folders, 1 file, 1 byte: 6 items failed\n");
    const ToolRun Extracted =
        Run({"--plugin", SCRIPTED_PLUGIN_PATH, "extract", Archive, "-o", (Dir / "out").string()});
    EXPECT_EQ(Extracted.Exit, 1);
    EXPECT_EQ(Extracted.Err, Words + "wcxtool: 6 items failed\n");
}

TEST_F(WcxTool, GcfwriteWritesTheSameCacheForTheSameTree) {
    const fs::path Tree = Dir / "tree";
    for (const auto& [Path, Data] : kTree) {
        fs::create_directories((Tree / Path).parent_path());
        WriteFile(Tree / Path, Data);
    }
    for (const std::string Version : {"5", "6"}) {
        const std::string First = (Dir / ("first" + Version + ".gcf")).string();
        const std::string Second = (Dir / ("second" + Version + ".gcf")).string();
        ASSERT_EQ(RunProgram(GCFWRITE_PATH, {"--format", Version, Tree.string(), First}).Exit, 0);
        ASSERT_EQ(RunProgram(GCFWRITE_PATH, {"--format", Version, Tree.string(), Second}).Exit, 0);
        // Two runs over one tree have to agree byte for byte, so nothing that changes between
        // runs, such as a time or the name of the output, may go into the cache.
        EXPECT_EQ(ReadText(First), ReadText(Second));
        // The format version is FileHeader word 2.
        EXPECT_EQ(ReadText(First).substr(8, 4),
                  std::string(1, static_cast<char>(Version[0] - '0')) + std::string(3, '\0'));
        // Entries go in by name, depth first.
        const ToolRun Listed = Run({"list", First});
        const std::string Folder = FolderLetters(GCF_PLUGIN_UNIX_HOST != 0);
        // This order is not that of TreeListing, which follows kTree. Here the names are sorted
        // with capitals before small letters, so G, X and Y come before "empty", and the contents
        // of F/G directly follow that folder.
        EXPECT_EQ(Listed.Out, "Attr        Size  Path\n" + Folder + "      <DIR>  F\n" + Folder +
                                  "      <DIR>  F/G\n"
                                  "-R---          7  F/G/deep name.bin\n"
                                  "-R---          5  F/X\n"
                                  "-R---      20000  F/Y\n"
                                  "-R---          0  F/empty\n"
                                  "-R---          5  top.txt\n"
                                  "2 folders, 5 files, 20017 bytes\n");
        const fs::path Out = Dir / ("out" + Version);
        EXPECT_EQ(Run({"extract", First, "-o", Out.string()}).Exit, 0);
        EXPECT_EQ(Contents(Out), ExpectedContents(AllTreeFiles()));
    }
}

TEST_F(WcxTool, GcfwriteAnswersVersionAndHelp) {
    const ToolRun Version = RunProgram(GCFWRITE_PATH, {"--version"});
    EXPECT_EQ(Version.Exit, 0);
    EXPECT_EQ(Version.Out, "gcfwrite " WCXTOOL_VERSION "\n");
    EXPECT_EQ(Version.Err, "");
    const ToolRun Help = RunProgram(GCFWRITE_PATH, {"--help"});
    EXPECT_EQ(Help.Exit, 0);
    EXPECT_NE(Help.Out.find("--format 5|6"), std::string::npos) << Help.Out;
    EXPECT_NE(Help.Out.find("--fragment[=SEED]"), std::string::npos) << Help.Out;
    EXPECT_NE(Help.Out.find("--no-checksums"), std::string::npos) << Help.Out;
}

// The table that a reader would use, or why not, for the cache at Path.
gcf::ChecksumTable TableOfCache(const std::string& Path) {
    gcf::GcfFile File;
    EXPECT_TRUE(File.Open(Path.c_str())) << Path;
    // Cleared first, so that after a failed read the decision is made on zeros and not on
    // undefined values. The reads are checked with EXPECT, since a function that returns a table
    // cannot use ASSERT.
    uint32_t Head[4] = {};
    uint32_t Length = 0;
    const uint64_t Body = File.Layout().SizedAreaBody;
    EXPECT_TRUE(File.Image().ReadU32LittleEndian(File.Layout().SizedAreaHeader + 4, Length));
    EXPECT_TRUE(File.Image().ReadU32sLittleEndian(Body, Head));
    return gcf::DecideChecksumTable(Body, Length, Head);
}

// A table by default, in both versions and fragmented, and the placeholder
// of earlier versions with --no-checksums; the same files either way.
TEST_F(WcxTool, GcfwriteWritesAChecksumTableUnlessToldNot) {
    const fs::path Tree = Dir / "tree";
    for (const auto& [Path, Data] : kTree) {
        fs::create_directories((Tree / Path).parent_path());
        WriteFile(Tree / Path, Data);
    }
    for (const std::vector<std::string>& Options : std::vector<std::vector<std::string>>{
             {"--format", "5"}, {"--format", "6"}, {"--fragment"}}) {
        const std::string With = (Dir / "with.gcf").string();
        const std::string Without = (Dir / "without.gcf").string();
        std::vector<std::string> Args = Options;
        Args.insert(Args.end(), {Tree.string(), With});
        ASSERT_EQ(RunProgram(GCFWRITE_PATH, Args).Exit, 0);
        Args = Options;
        // The same options are used again with --no-checksums added, so the two caches of a round
        // differ in nothing else that was asked for.
        Args.insert(Args.end(), {"--no-checksums", Tree.string(), Without});
        ASSERT_EQ(RunProgram(GCFWRITE_PATH, Args).Exit, 0);
        const gcf::ChecksumTable Table = TableOfCache(With);
        EXPECT_TRUE(Table.Usable()) << gcf::DescribeTableFault(Table);
        // Five files, of which F/Y holds 20,000 bytes and F/empty none.
        EXPECT_EQ(Table.MapEntryCount, 5u);
        // One checksum for each file that has bytes, F/Y's 20,000 still being covered by a single
        // one, and none for F/empty: 4 for 5 files. The map above has an entry for the empty file
        // all the same.
        EXPECT_EQ(Table.ChecksumCount, 4u);
        EXPECT_EQ(TableOfCache(Without).Fault, gcf::TableFault::Signature);
        // The checksums must not change what a user sees: the listings agree, and the cache with a
        // table still extracts to the whole tree.
        EXPECT_EQ(Run({"list", With}).Out, Run({"list", Without}).Out);
        EXPECT_EQ(Run({"extract", With, "-o", (Dir / "with").string()}).Exit, 0);
        EXPECT_EQ(Contents(Dir / "with"), ExpectedContents(AllTreeFiles()));
        fs::remove_all(Dir / "with");
    }
}

TEST_F(WcxTool, GcfwriteRefusesWhatACacheCannotHold) {
    fs::create_directories(Dir / "links");
    fs::create_symlink("/etc/hostname", Dir / "links" / "link");
    fs::create_directories(Dir / "slash");
    WriteFile(Dir / "slash" / "a\\b", "x");
    fs::create_directories(Dir / "huge");
    WriteFile(Dir / "huge" / "4GiB", "");
    // 4 GiB is the first size that does not fit in 32 bits, whose largest value is one byte less.
    // The size alone has to lead to the refusal, before the file is read.
    fs::resize_file(Dir / "huge" / "4GiB", uint64_t{1} << 32); // sparse: no disk taken
    struct Case {
        std::vector<std::string> Args;
        int Exit;
        std::string Err;
    };
    fs::create_directories(Dir / "plain");
    WriteFile(Dir / "plain" / "a.txt", "a");
    const std::string Output = (Dir / "out.gcf").string();
    const std::string Unwritable = (Dir / "none" / "out.gcf").string();
    const Case Cases[] = {
        {{(Dir / "missing").string(), Output},
         1,
         "gcfwrite: not a folder: " + (Dir / "missing").string() + ": No such file or directory\n"},
        {{(Dir / "plain").string(), Unwritable},
         1,
         "gcfwrite: cannot write " + Unwritable + ": No such file or directory\n"},
        {{(Dir / "links").string(), Output}, 1, "symbolic links cannot go into a cache"},
        {{(Dir / "slash").string(), Output}, 1, "a name with '\\' cannot go into a cache"},
        {{(Dir / "huge").string(), Output}, 1, "cannot hold a file of 4 GiB or more"},
        {{"--format", "7", Dir.string(), Output}, 2, "bad value for --format: 7"},
        {{"--fragment=x", Dir.string(), Output}, 2, "bad value for --fragment: x"},
        {{"--format", "5", "--version", Dir.string(), Output}, 0, ""},
        {{Dir.string()}, 2, "Usage: gcfwrite"},
    };
    for (const Case& C : Cases) {
        const ToolRun Result = RunProgram(GCFWRITE_PATH, C.Args);
        EXPECT_EQ(Result.Exit, C.Exit) << C.Err;
        EXPECT_NE(Result.Err.find(C.Err), std::string::npos) << Result.Err;
        EXPECT_FALSE(fs::exists(Output)) << C.Err;
    }
}

// The output is never harmed, whatever it is: a device, a FIFO or a folder
// is refused before anything is written, and so is an output inside the
// folder being written (the cache in its own tree, or over one of its
// files), given directly or through a link. Nothing in the scratch folder
// changes, and no new file is left. Writing the same output from another
// tree then works.
TEST_F(WcxTool, GcfwriteNeverHarmsWhatItDidNotMake) {
    fs::create_directories(Dir / "plain");
    WriteFile(Dir / "plain" / "a.txt", "a");
    fs::create_directories(Dir / "w" / "self");
    WriteFile(Dir / "w" / "self" / "a", "hi");
    WriteFile(Dir / "w" / "self" / "self.gcf", "an older cache");
    fs::create_directories(Dir / "selfin" / "sub");
    WriteFile(Dir / "selfin" / "big.bin", std::string(3 << 20, 'b'));
    fs::create_directory_symlink("selfin", Dir / "link");
    fs::create_directories(Dir / "folder");
    // The rest of the test needs the FIFO to be there, so a failure ends it here.
    ASSERT_EQ(mkfifo((Dir / "fifo").c_str(), 0644), 0);
    // A reader, so that a write into the FIFO would not wait.
    const int Reader = open((Dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
    EXPECT_GE(Reader, 0);
    // Like /dev/full: where this process may make one (as root).
    const bool HasDevice = mknod((Dir / "full").c_str(), S_IFCHR | 0644, makedev(1, 7)) == 0;
    struct Case {
        std::string Folder;
        std::string Output;
        std::string Reason;
    };
    const std::string Inside = "the folder being written";
    // The linked cases need real paths for the comparison: "link" leads to selfin, so link/new.gcf
    // lies inside selfin, and selfin/new.gcf inside "link", though the texts of the paths do not
    // show it. self.gcf is tried twice, to see that the first refusal left nothing that changes
    // the second.
    const std::vector<Case> Cases = {
        {"plain", "full", "a device, not a regular file"},
        {"plain", "fifo", "a FIFO, not a regular file"},
        {"plain", "folder", "a folder, not a regular file"},
        {"w/self", "w/self/self.gcf",
         "it lies inside " + (Dir / "w/self").string() + ", " + Inside},
        {"w/self", "w/self/self.gcf", Inside}, // the second run as the first
        {"selfin", "selfin/big.bin", Inside},
        {"selfin", "selfin/sub/new.gcf", Inside},
        {"selfin", "link/new.gcf", Inside},
        {"link", "selfin/new.gcf", Inside},
    };
    // Taken when everything is set up, and compared after each run. The captured outputs are
    // already removed by then, so an additional entry, such as an unfinished cache, can come only
    // from the program itself.
    const auto Before = Kinds(Dir);
    for (const Case& C : Cases) {
        // Making a device takes rights that the test may not have. This case is then left out with
        // a note, and the others still run, which skipping the whole test would prevent.
        if (C.Output == "full" && !HasDevice) {
            std::fprintf(stderr, "not checked here: an output that is a device\n");
            continue;
        }
        const std::string Output = (Dir / C.Output).string();
        const ToolRun Result = RunProgram(GCFWRITE_PATH, {(Dir / C.Folder).string(), Output});
        EXPECT_EQ(Result.Exit, 1) << C.Output;
        EXPECT_EQ(Result.Err.rfind("gcfwrite: cannot write " + Output + ": ", 0), 0) << Result.Err;
        EXPECT_NE(Result.Err.find(C.Reason), std::string::npos) << Result.Err;
        EXPECT_EQ(Kinds(Dir), Before) << C.Output;
    }
    (void)close(Reader);
    // The path refused before is accepted now, because it does not lie inside "plain". The older
    // file there is replaced, so the refusals above depended on the folder being written and not
    // on the output's existing already.
    const std::string Self = (Dir / "w" / "self" / "self.gcf").string();
    ASSERT_EQ(RunProgram(GCFWRITE_PATH, {(Dir / "plain").string(), Self}).Exit, 0);
    EXPECT_NE(Run({"list", Self}).Out.find("a.txt"), std::string::npos);
    // One entry may differ from the state before: the cache just written. A temporary file left
    // beside it would be an additional key and fail the comparison.
    auto After = Before;
    After["w/self/self.gcf"] = "file " + ReadText(Self);
    EXPECT_EQ(Kinds(Dir), After);
}

// Paths longer than WCX hosts take are written with a warning that names
// each, and they are what wcxtool leaves out.
TEST_F(WcxTool, GcfwriteWarnsOfPathsThatWcxHostsLeaveOut) {
    // The lengths lie on both sides of the limit: 200 + 1 + 58 = 259 bytes still pass, and 200 + 1
    // + 59 = 260 do not. The folder's path has 301 bytes, so the file "h" below it, with 303, is
    // over the limit too.
    const std::string Shown = std::string(200, 'a') + "/" + std::string(58, 'b'); // 259 bytes
    const std::string Long = std::string(200, 'a') + "/" + std::string(59, 'c');
    const std::string LongFolder = std::string(200, 'f') + "/" + std::string(100, 'g');
    const fs::path Tree = Dir / "tree";
    fs::create_directories(Tree / std::string(200, 'a'));
    fs::create_directories(Tree / LongFolder);
    WriteFile(Tree / Shown, "shown");
    WriteFile(Tree / Long, "long");
    WriteFile(Tree / LongFolder / "h", "below");
    const std::string Cache = (Dir / "long.gcf").string();
    const ToolRun Written = RunProgram(GCFWRITE_PATH, {Tree.string(), Cache});
    EXPECT_EQ(Written.Exit, 0);
    const auto Warning = [](const std::string& Path) {
        return "gcfwrite: warning: file managers and wcxtool will not show " + Path +
               ": its path is " + std::to_string(Path.size()) +
               " bytes, over the 259 that WCX hosts take\n";
    };
    // One line for each path that is too long, in the order of the names, the item below the long
    // folder included. The folder of 200 letters f is within the limit and gets no warning, nor
    // does the path of exactly 259 bytes.
    EXPECT_EQ(Written.Err, Warning(Long) + Warning(LongFolder) + Warning(LongFolder + "/h"));
    const ToolRun Listed = Run({"list", Cache});
    EXPECT_EQ(Listed.Exit, 0);
    EXPECT_NE(Listed.Out.find(Shown + "\n"), std::string::npos) << Listed.Out;
    // The letters c and g occur in such a run only in the names left out, so searching for the
    // last part is enough to show that neither path was listed, not even cut short at its
    // beginning.
    EXPECT_EQ(Listed.Out.find(std::string(59, 'c')), std::string::npos) << Listed.Out;
    EXPECT_EQ(Listed.Out.find(std::string(100, 'g')), std::string::npos) << Listed.Out;
}
