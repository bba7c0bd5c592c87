// wcxtool.exe with the DLL beside it, run as a Windows user runs them, on
// caches whose names hold bytes 0x80 to 0xFF. Names in the WCX interface are
// narrow text in the system's code page, so every look at the results goes
// through the narrow functions that the plugin's own file calls use: what
// wcxtool makes must carry the plugin's bytes exactly.
//   gcf_wcxtool_names_test WCXTOOL.EXE PLUGIN [name filter]
#include "tests/host/host_check.h"
#include "tests/support/scratch_folder.h"
#include "writer/cache_writer.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace gcf::hosttest;
using gcf::testing::ScratchFolder;

namespace {

// Latin-1 letters, the same names as UTF-8 bytes, the signs that Windows
// code pages put at 0x80 to 0x9F and the bytes that Windows-1252 leaves
// without a letter, every byte from 0x80 to 0xFF, and one ASCII name.
const std::string kEveryHighByte = [] {
    std::string Bytes;
    for (unsigned Byte = 0x80; Byte <= 0xFF; ++Byte) {
        Bytes += static_cast<char>(Byte);
    }
    return Bytes;
}();

const std::vector<std::pair<std::string, std::string>> kTree = {
    {"caf\xE9/No\xEBl 412/\xDF.txt", "Latin-1 letters\r\n"},
    {"caf\xE9/\xC0\xC9\xD6\xDC\xE0\xF1\xFF", std::string("\x00\xFF\x80\x1A", 4)},
    {"caf\xC3\xA9/No\xC3\xABl 412/\xC3\x9F.txt", "UTF-8 sequences\n"},
    {"caf\xC3\xA9/\xE2\x82\xAC \xF0\x9F\x98\x80", std::string(20000, 'u')},
    {"\x80\x85\x8A\x99\x9F signs/\x84\x93\x94\x96\x97.bin", "signs"},
    {"\x80\x85\x8A\x99\x9F signs/\x81\x8D\x8F\x90\x9D", "no letter in Windows-1252"},
    {"every byte/" + kEveryHighByte.substr(0, 64) + "/" + kEveryHighByte.substr(64), "all"},
    {"plain.txt", "ASCII"},
};

std::string Tool;
std::string PluginPath;

std::vector<uint8_t> Bytes(const std::string& Text) {
    return {Text.begin(), Text.end()};
}

gcf::writer::CacheImage TreeCache() {
    gcf::writer::CacheWriter Writer;
    for (const auto& [Path, Data] : kTree) {
        const std::vector<uint8_t> Contents = Bytes(Data);
        Writer.AddPath(Path, &Contents);
    }
    return Writer.Build();
}

// The tree's files in Keep with the folders above them: "path/" for a
// folder, "path" with its bytes for a file.
std::map<std::string, std::string> Expected(const std::set<std::string>& Keep) {
    std::map<std::string, std::string> Entries;
    for (const auto& [Path, Data] : kTree) {
        if (Keep.count(Path) == 0) {
            continue;
        }
        Entries[Path] = Data;
        for (size_t Slash = Path.find('/'); Slash != std::string::npos;
             Slash = Path.find('/', Slash + 1)) {
            Entries[Path.substr(0, Slash) + "/"] = "";
        }
    }
    return Entries;
}

std::set<std::string> EveryFile() {
    std::set<std::string> All;
    for (const auto& Entry : kTree) {
        All.insert(Entry.first);
    }
    return All;
}

std::string ReadNarrow(const std::string& Path) {
    std::string Text;
    std::FILE* File = std::fopen(Path.c_str(), "rb");
    if (File == nullptr) {
        return "(cannot open)";
    }
    char Buffer[4096];
    for (size_t Got; (Got = std::fread(Buffer, 1, sizeof Buffer, File)) != 0;) {
        Text.append(Buffer, Got);
    }
    std::fclose(File);
    return Text;
}

// Everything below Root as FindFirstFileA names it, in the form of Expected.
void Walk(const std::string& Root, const std::string& Relative,
          std::map<std::string, std::string>& Found) {
    WIN32_FIND_DATAA Entry;
    const std::string Folder = Relative.empty() ? Root : Root + "\\" + Relative;
    HANDLE Search = FindFirstFileA((Folder + "\\*").c_str(), &Entry);
    if (Search == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        const std::string Name = Entry.cFileName;
        if (Name == "." || Name == "..") {
            continue;
        }
        const std::string Path = Relative.empty() ? Name : Relative + "\\" + Name;
        std::string Key = Path;
        for (char& C : Key) {
            C = C == '\\' ? '/' : C;
        }
        if ((Entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            Found[Key + "/"] = "";
            Walk(Root, Path, Found);
        } else {
            Found[Key] = ReadNarrow(Root + "\\" + Path);
        }
    } while (FindNextFileA(Search, &Entry) != 0);
    FindClose(Search);
}

// One line per entry, bytes as they are, so that a failure shows both trees.
std::string Listing(const std::map<std::string, std::string>& Entries) {
    std::string Text;
    for (const auto& [Path, Data] : Entries) {
        Text += "\n        " + Path + " (" + std::to_string(Data.size()) + " bytes, " +
                std::to_string(std::hash<std::string>{}(Data)) + ")";
    }
    return Text;
}

void CheckTree(const std::string& Root, const std::map<std::string, std::string>& Want) {
    std::map<std::string, std::string> Found;
    Walk(Root, "", Found);
    HOST_CHECK_EQ(Listing(Found), Listing(Want));
}

// The names survive the file system only where the system code page gives
// each byte a character of its own.
void RequireCodePageHolds(const std::string& Name) {
    wchar_t Wide[512];
    const int Length = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, Name.data(),
                                           static_cast<int>(Name.size()), Wide, 512);
    char Back[1024];
    BOOL Lost = FALSE;
    const int BackLength = Length == 0 ? 0
                                       : WideCharToMultiByte(CP_ACP, 0, Wide, Length, Back,
                                                             sizeof Back, nullptr, &Lost);
    if (Length == 0 || Lost != FALSE ||
        std::string(Back, static_cast<size_t>(BackLength)) != Name) {
        SkipScenario("the system code page " + std::to_string(GetACP()) +
                     " cannot hold the names of the test");
    }
}

// Command-line quoting that the C run time's parser undoes.
std::string Quoted(const std::string& Arg) {
    std::string Out = "\"";
    size_t Backslashes = 0;
    for (const char C : Arg) {
        if (C == '\\') {
            ++Backslashes;
            continue;
        }
        Out.append(C == '"' ? Backslashes * 2 + 1 : Backslashes, '\\');
        Backslashes = 0;
        Out += C;
    }
    Out.append(Backslashes * 2, '\\');
    return Out + "\"";
}

// The tool's streams are in text mode: "\r\n" ends their lines.
std::string TextOf(const std::string& Written) {
    std::string Text;
    for (size_t I = 0; I < Written.size(); ++I) {
        if (Written[I] != '\r' || I + 1 == Written.size() || Written[I + 1] != '\n') {
            Text += Written[I];
        }
    }
    return Text;
}

struct ToolRun {
    DWORD Exit = 0xFFFFFFFF;
    std::string Out;
    std::string Err;
    std::string Bytes; // standard output as written, for extract -O
};

HANDLE InheritedFile(const std::string& Path) {
    SECURITY_ATTRIBUTES Inherit = {sizeof Inherit, nullptr, TRUE};
    return CreateFileA(Path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &Inherit, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// wcxtool from a copy of it and the plugin in a folder whose name is not
// ASCII either, found there by its default; no console, so that its text
// follows the system code page whatever terminal runs the test.
ToolRun RunTool(const ScratchFolder& Scratch, const std::vector<std::string>& Args) {
    const std::string Bin = Scratch.Join("bin \xE9\x80");
    const std::string Copy = Bin + "\\wcxtool.exe";
    const std::string PluginName = PluginPath.substr(PluginPath.find_last_of("\\/") + 1);
    if (GetFileAttributesA(Copy.c_str()) == INVALID_FILE_ATTRIBUTES) {
        HOST_REQUIRE(CreateDirectoryA(Bin.c_str(), nullptr) != 0);
        HOST_REQUIRE(CopyFileA(Tool.c_str(), Copy.c_str(), TRUE) != 0);
        HOST_REQUIRE(CopyFileA(PluginPath.c_str(), (Bin + "\\" + PluginName).c_str(), TRUE) != 0);
    }
    std::string Command = Quoted(Copy);
    for (const std::string& Arg : Args) {
        Command += " " + Quoted(Arg);
    }
    const std::string OutPath = Scratch.Join("stdout.txt");
    const std::string ErrPath = Scratch.Join("stderr.txt");
    HANDLE Out = InheritedFile(OutPath);
    HANDLE Err = InheritedFile(ErrPath);
    HOST_REQUIRE(Out != INVALID_HANDLE_VALUE && Err != INVALID_HANDLE_VALUE);
    STARTUPINFOA Start = {};
    Start.cb = sizeof Start;
    Start.dwFlags = STARTF_USESTDHANDLES;
    Start.hStdInput = nullptr;
    Start.hStdOutput = Out;
    Start.hStdError = Err;
    PROCESS_INFORMATION Process = {};
    const BOOL Started = CreateProcessA(Copy.c_str(), Command.data(), nullptr, nullptr, TRUE,
                                        DETACHED_PROCESS, nullptr, nullptr, &Start, &Process);
    CloseHandle(Out);
    CloseHandle(Err);
    HOST_REQUIRE(Started != 0);
    ToolRun Run;
    WaitForSingleObject(Process.hProcess, INFINITE);
    GetExitCodeProcess(Process.hProcess, &Run.Exit);
    CloseHandle(Process.hProcess);
    CloseHandle(Process.hThread);
    Run.Bytes = ReadNarrow(OutPath);
    Run.Out = TextOf(Run.Bytes);
    Run.Err = TextOf(ReadNarrow(ErrPath));
    return Run;
}

bool Contains(const std::string& Text, const std::string& Part) {
    return Text.find(Part) != std::string::npos;
}

// Every item, with one job and with several, into a folder whose name is
// not ASCII, from a cache whose path is not either.
void ExtractsEveryNameExactly() {
    for (const auto& Entry : kTree) {
        RequireCodePageHolds(Entry.first);
    }
    const ScratchFolder Scratch("wcxtool-names");
    const std::string Cache = Scratch.Join("cach\xE9 \x80.gcf");
    HOST_REQUIRE(TreeCache().WriteTo(Cache));
    for (const char* Jobs : {"1", "4"}) {
        const CaseContext Case(std::string("--jobs ") + Jobs);
        const std::string Out = Scratch.Join(std::string("out \xC3\xA9\x9F ") + Jobs);
        const ToolRun Run = RunTool(Scratch, {"extract", Cache, "-o", Out, "--jobs", Jobs});
        HOST_CHECK_EQ(Run.Exit, DWORD{0});
        HOST_CHECK_EQ(Run.Err, std::string());
        HOST_CHECK(Contains(Run.Out, "Extracted 7 folders, 8 files, "));
        HOST_CHECK(Contains(Run.Out, " into " + Out + "\n"));
        CheckTree(Out, Expected(EveryFile()));
    }
}

// Names given on the command line meet the reported names byte for byte,
// with either separator; a name that is in no item is reported as given.
void ExtractsTheItemsNamed() {
    for (const auto& Entry : kTree) {
        RequireCodePageHolds(Entry.first);
    }
    const ScratchFolder Scratch("wcxtool-names");
    const std::string Cache = Scratch.Join("tree.gcf");
    HOST_REQUIRE(TreeCache().WriteTo(Cache));
    const std::string EveryByte = kTree[6].first;
    struct Case {
        std::vector<std::string> Args;
        std::set<std::string> Keep;
    };
    const Case Cases[] = {
        {{"caf\xE9"}, {kTree[0].first, kTree[1].first}},
        {{"caf\xC3\xA9\\No\xC3\xABl 412\\\xC3\x9F.txt"}, {kTree[2].first}},
        {{"--jobs", "3", "\x80\x85\x8A\x99\x9F signs/\x81\x8D\x8F\x90\x9D",
          EveryByte.substr(0, EveryByte.rfind('/'))},
         {kTree[5].first, EveryByte}},
    };
    int Index = 0;
    for (const Case& C : Cases) {
        const CaseContext Context("case " + std::to_string(Index));
        const std::string Out = Scratch.Join("out " + std::to_string(Index++));
        std::vector<std::string> Args = {"extract", Cache, "-o", Out};
        Args.insert(Args.end(), C.Args.begin(), C.Args.end());
        const ToolRun Run = RunTool(Scratch, Args);
        HOST_CHECK_EQ(Run.Exit, DWORD{0});
        HOST_CHECK_EQ(Run.Err, std::string());
        CheckTree(Out, Expected(C.Keep));
    }
    const ToolRun Missing =
        RunTool(Scratch, {"extract", Cache, "-o", Scratch.Join("none"), "caf\xE8"});
    HOST_CHECK_EQ(Missing.Exit, DWORD{1});
    HOST_CHECK(Contains(Missing.Err, "wcxtool: caf\xE8: not in the archive\n"));
}

// extract -O gives the files' bytes unchanged in the list's order, though
// the tool's standard output is a text stream for everything else; the
// plugin writes each to a temporary file that the tool copies out.
void CopiesBytesToStandardOutput() {
    for (const auto& Entry : kTree) {
        RequireCodePageHolds(Entry.first);
    }
    const ScratchFolder Scratch("wcxtool-names");
    const std::string Cache = Scratch.Join("tree.gcf");
    HOST_REQUIRE(TreeCache().WriteTo(Cache));
    const ToolRun Run = RunTool(Scratch, {"extract", "-O", Cache, kTree[1].first, "caf\xE9/No*"});
    HOST_CHECK_EQ(Run.Exit, DWORD{0});
    HOST_CHECK_EQ(Run.Err, std::string());
    HOST_CHECK_EQ(Run.Bytes, kTree[0].second + kTree[1].second);
}

// Without a console the listing follows the system code page: Windows-1252
// shows its letters and signs at 0x80 to 0x9F, and its five bytes without a
// character, C0 bytes and DEL become '?'.
void ListsTheLettersOfTheCodePage() {
    if (GetACP() != 1252) {
        SkipScenario("the expected listing is Windows-1252's; the system code page is " +
                     std::to_string(GetACP()));
    }
    const ScratchFolder Scratch("wcxtool-names");
    gcf::writer::CacheWriter Writer;
    const struct {
        std::string Name;
        std::string Listed;
    } Cases[] = {
        {"\x80\x85\x8A\x99\x9F signs", "\x80\x85\x8A\x99\x9F signs"},
        {"\x81\x8D\x8F\x90\x9D none", "????? none"},
        {"caf\xE9 caf\xC3\xA9 \xFF", "caf\xE9 caf\xC3\xA9 \xFF"},
        {"c0 \x01\x1B[2J del \x7F", "c0 ??[2J del ?"},
    };
    for (const auto& C : Cases) {
        Writer.AddFile(gcf::writer::kRootItem, C.Name, std::string("x"));
    }
    const std::string Cache = Scratch.Join("list.gcf");
    HOST_REQUIRE(Writer.Build().WriteTo(Cache));
    const ToolRun Run = RunTool(Scratch, {"list", Cache});
    HOST_CHECK_EQ(Run.Exit, DWORD{0});
    std::string Want = "Attr        Size  Path\n";
    for (const auto& C : Cases) {
        Want += "-R---          1  " + C.Listed + "\n";
    }
    Want += "0 folders, 4 files, 4 bytes\n";
    HOST_CHECK_EQ(Run.Out, Want);
}

const Scenario kScenarios[] = {
    {"ExtractsEveryNameExactly", ExtractsEveryNameExactly},
    {"ExtractsTheItemsNamed", ExtractsTheItemsNamed},
    {"ListsTheLettersOfTheCodePage", ListsTheLettersOfTheCodePage},
    {"CopiesBytesToStandardOutput", CopiesBytesToStandardOutput},
};

} // namespace

int main(int Count, char** Arguments) {
    if (Count < 3) {
        std::fprintf(stderr, "usage: %s <wcxtool.exe> <plugin> [name filter]\n", Arguments[0]);
        return 2;
    }
    Tool = Arguments[1];
    PluginPath = Arguments[2];
    gcf::testing::ReportScratchRemovalFailuresTo(
        [](const std::string& What) { ReportFailure(__FILE__, __LINE__, What); });
    return RunScenarios(kScenarios, std::size(kScenarios), Count > 3 ? Arguments[3] : nullptr);
}
