// wcxtool: a command-line WCX host. It loads a packer plugin and drives it
// the way a twin-panel file manager does, to list, extract and test the
// items of an archive.
#include "tools/reported_item.h"
#include "tools/result_words.h"
#include "tools/text_output.h"
#include "wcx/host_driver.h"
#include "wcx/wcx_library.h"

#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <io.h>
#define IS_TERMINAL(Stream) (_isatty(_fileno(Stream)) != 0)
#else
#include <unistd.h>
#define IS_TERMINAL(Stream) (isatty(fileno(Stream)) != 0)
#endif

#ifndef WCXTOOL_VERSION
#define WCXTOOL_VERSION "unknown"
#endif

namespace fs = std::filesystem;
using namespace gcf::tool;
using gcf::wcx::ArchiveSession;
using gcf::wcx::DefaultPluginPath;
using gcf::wcx::ReadEachItem;
using gcf::wcx::WcxLibrary;

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitItemsFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitPlugin = 3;
constexpr int kExitArchive = 4;
constexpr int kExitOutput = 5;

// Mode of the volume-change callback: the plugin only tells, or it asks.
constexpr int kVolumeAsk = 0;

const char* const kUsage = "Usage: wcxtool [--plugin PATH] list [--json] ARCHIVE\n"
                           "       wcxtool [--plugin PATH] extract ARCHIVE [-o DIR] [ITEM...]\n"
                           "       wcxtool [--plugin PATH] test ARCHIVE\n"
                           "       wcxtool --help | --version\n";

const char* const kHelp =
    "Drives a WCX packer plugin as a file manager does.\n"
    "\n"
    "Commands:\n"
    "  list ARCHIVE            one line per item: attributes, size, path; then totals\n"
    "  extract ARCHIVE [ITEM...]\n"
    "                          every item, or the named items and everything under the\n"
    "                          named folders, with their paths, into DIR\n"
    "  test ARCHIVE            runs the plugin's test operation on every file\n"
    "\n"
    "Options:\n"
    "  --plugin PATH           the plugin to load (default: gcf.wcx, or gcf.wcx64 for a\n"
    "                          64-bit Windows wcxtool, beside wcxtool)\n"
    "  --json                  list: one JSON document instead of lines\n"
    "  -o, --output DIR        extract: the destination folder (default: the current one)\n"
    "  -h, --help              this text\n"
    "  --version               the version\n"
    "\n"
    "Paths are shown with '/' whichever convention the plugin reports in.\n"
    "Attributes: D folder (L link), R read-only, H hidden, S system, A archive.\n"
    "Items whose path would leave DIR are refused and reported.\n"
    "\n"
    "Exit codes:\n"
    "  0  success\n"
    "  1  an item failed or was refused, a named item is not in the archive,\n"
    "     or the destination folder cannot be made\n"
    "  2  bad command line\n"
    "  3  the plugin cannot be loaded or is not a packer plugin\n"
    "  4  the archive cannot be opened, or its item list cannot be read\n"
    "  5  standard output cannot be written\n";

struct Options {
    std::string Command;
    std::string Archive;
    std::string Plugin;
    std::string OutputDir = ".";
    bool Json = false;
    std::vector<std::string> Items;
};

// Where the tool's own results go. Some plugins print to standard output
// (Double Commander's cpio.wcx does when it loads), which would spoil a
// listing or a JSON document, so the tool keeps a copy of standard output
// for itself and lets the plugin's text go to standard error.
std::FILE* Output = stdout;

void KeepStandardOutputForTheTool() {
    std::fflush(stdout);
#ifdef _WIN32
    const int Copy = _dup(_fileno(stdout));
    std::FILE* Stream = Copy >= 0 ? _fdopen(Copy, "w") : nullptr;
    if (Stream != nullptr && _dup2(_fileno(stderr), _fileno(stdout)) == 0) {
        Output = Stream;
    }
#else
    const int Copy = dup(STDOUT_FILENO);
    std::FILE* Stream = Copy >= 0 ? fdopen(Copy, "w") : nullptr;
    if (Stream != nullptr && dup2(STDERR_FILENO, STDOUT_FILENO) >= 0) {
        Output = Stream;
    }
#endif
}

void Message(const std::string& Text) {
    std::fflush(Output);
    std::fprintf(stderr, "wcxtool: %s\n", Text.c_str());
}

// How the terminal reads names, from the locale that main takes from the
// environment.
TerminalText Terminal = TerminalText::SingleByte;

std::string PrintableName(const std::string& Name) {
    return gcf::tool::PrintableName(Name, Terminal);
}

// A listing cut short by a full disk or a closed pipe must not pass for a
// whole one, so the tool's own output is flushed and checked before exit.
int FinishOutput(int Exit) {
    errno = 0;
    if (std::fflush(Output) != 0 || std::ferror(Output) != 0) {
        const int Error = errno;
        Message(std::string("cannot write the standard output") +
                (Error != 0 ? std::string(": ") + std::strerror(Error) : std::string()));
        return Exit == kExitSuccess ? kExitOutput : Exit;
    }
    return Exit;
}

std::string Counted(uint64_t Count, const char* One, const char* Many) {
    return std::to_string(Count) + " " + (Count == 1 ? One : Many);
}

std::string Totals(uint64_t Folders, uint64_t Files, uint64_t Bytes) {
    return Counted(Folders, "folder", "folders") + ", " + Counted(Files, "file", "files") + ", " +
           Counted(Bytes, "byte", "bytes");
}

std::string InWords(int Code) {
    return ResultWords(Code) + " (" + std::to_string(Code) + ")";
}

// The host's callbacks. There is no next volume to offer, and nothing ever
// asks to stop, so the plugin is told to go on.
int WCX_API DeclineVolumeChange(char* /*ArcName*/, int Mode) {
    return Mode == kVolumeAsk ? 0 : 1;
}
int WCX_API AcceptProgress(char* /*FileName*/, int /*Size*/) {
    return 1;
}

// One line of progress on a terminal, redrawn at most ten times a second;
// nothing at all when the output goes elsewhere.
class Progress {
public:
    explicit Progress(bool OnTerminal) : Enabled(OnTerminal) {}
    ~Progress() { Finish(); }

    void Update(uint64_t Items, uint64_t Bytes) {
        if (!Enabled) {
            return;
        }
        const auto Now = std::chrono::steady_clock::now();
        if (Shown && Now - LastDrawn < std::chrono::milliseconds(100)) {
            return;
        }
        LastDrawn = Now;
        Draw(Counted(Items, "item", "items") + ", " + ShortByteCount(Bytes));
    }

    // Clears the line so that a message starts at the left edge.
    void Clear() {
        if (Shown) {
            std::fprintf(stderr, "\r%*s\r", static_cast<int>(Width), "");
            Shown = false;
        }
    }

    void Finish() { Clear(); }

private:
    void Draw(const std::string& Text) {
        const size_t Padding = Width > Text.size() ? Width - Text.size() : 0;
        std::fprintf(stderr, "\r%s%*s", Text.c_str(), static_cast<int>(Padding), "");
        std::fflush(stderr);
        Width = std::max(Width, Text.size());
        Shown = true;
    }

    bool Enabled;
    bool Shown = false;
    size_t Width = 0;
    std::chrono::steady_clock::time_point LastDrawn;
};

// The record each ReadHeader gets, cleared as hosts do: the plugin ORs its
// attribute bits into what it finds there.
const tHeaderData kClearedHeader{};

// No DestPath and the full destination in DestName, as file managers call
// it: the plugin joins nothing itself.
int ExtractTo(ArchiveSession& Archive, const std::string& Destination) {
    return Archive.Process(PK_EXTRACT, nullptr, Destination.c_str());
}

int Skip(ArchiveSession& Archive) {
    return Archive.Process(PK_SKIP, nullptr, nullptr);
}

// Hands an open archive the host's callbacks.
void OpenWithCallbacks(ArchiveSession& Archive) {
    Archive.SetCallbacks(DeclineVolumeChange, AcceptProgress);
}

bool OpenOrReport(const ArchiveSession& Archive, const std::string& Path) {
    if (Archive.IsOpen()) {
        return true;
    }
    Message("cannot open " + PrintableName(Path) + ": " + InWords(Archive.OpenResult()));
    return false;
}

void ReportListFailure(int Code) {
    Message("cannot read the item list: " + InWords(Code));
}

int RunList(const WcxExports& Plugin, const Options& Opts) {
    ArchiveSession Archive(Plugin, Opts.Archive, PK_OM_LIST);
    if (!OpenOrReport(Archive, Opts.Archive)) {
        return kExitArchive;
    }
    OpenWithCallbacks(Archive);
    std::vector<ReportedItem> Items;
    const int Code = ReadEachItem(Archive, kClearedHeader,
                                  [&](ArchiveSession& Session, const tHeaderData& Header) {
                                      Items.push_back(ReadReportedItem(Header));
                                      Skip(Session);
                                      return true;
                                  });
    uint64_t Folders = 0;
    uint64_t Files = 0;
    uint64_t Bytes = 0;
    for (const ReportedItem& Item : Items) {
        if (Item.IsDirectory) {
            ++Folders;
        } else {
            ++Files;
            Bytes += Item.Size;
        }
    }
    if (Opts.Json) {
        std::fprintf(Output, "{\n  \"archive\": %s,\n  \"items\": [",
                     JsonString(Opts.Archive).c_str());
        for (size_t I = 0; I < Items.size(); ++I) {
            const ReportedItem& Item = Items[I];
            std::fprintf(
                Output,
                "%s\n    {\"path\": %s, \"directory\": %s, \"size\": %u, \"readOnly\": %s, "
                "\"attributes\": %d, \"convention\": \"%s\"}",
                I == 0 ? "" : ",", JsonString(DisplayName(Item)).c_str(),
                Item.IsDirectory ? "true" : "false", Item.Size, Item.IsReadOnly ? "true" : "false",
                Item.Attributes, Item.Style == Convention::Unix ? "unix" : "windows");
        }
        std::fprintf(
            Output, "%s],\n  \"folders\": %llu,\n  \"files\": %llu,\n  \"bytes\": %llu\n}\n",
            Items.empty() ? "" : "\n  ", static_cast<unsigned long long>(Folders),
            static_cast<unsigned long long>(Files), static_cast<unsigned long long>(Bytes));
    } else {
        std::fprintf(Output, "Attr        Size  Path\n");
        for (const ReportedItem& Item : Items) {
            const std::string Size = Item.IsDirectory ? "<DIR>" : std::to_string(Item.Size);
            std::fprintf(Output, "%s %10s  %s\n", AttributeLetters(Item).c_str(), Size.c_str(),
                         PrintableName(DisplayName(Item)).c_str());
        }
        std::fprintf(Output, "%s\n", Totals(Folders, Files, Bytes).c_str());
    }
    if (Code != E_END_ARCHIVE) {
        ReportListFailure(Code);
        return kExitArchive;
    }
    return kExitSuccess;
}

// Makes every folder from Base down through Parts[0, Count). A part that
// exists as a symbolic link is refused: following it could lead out of Base.
bool MakeFolders(const fs::path& Base, const std::vector<std::string>& Parts, size_t Count,
                 std::string& Error) {
    fs::path Folder = Base;
    for (size_t I = 0; I < Count; ++I) {
        Folder /= Parts[I];
        std::error_code Failure;
        const fs::file_status Status = fs::symlink_status(Folder, Failure);
        if (fs::is_symlink(Status)) {
            Error = "the folder " + PrintableName(Folder.string()) + " is a symbolic link";
            return false;
        }
        if (fs::is_directory(Status)) {
            continue;
        }
        if (!fs::create_directory(Folder, Failure)) {
            Error = "cannot create the folder " + PrintableName(Folder.string()) +
                    (Failure ? ": " + Failure.message() : "");
            return false;
        }
    }
    return true;
}

struct ExtractTally {
    uint64_t Folders = 0;
    uint64_t Files = 0;
    uint64_t Bytes = 0;
    uint64_t Failed = 0;
};

// Extracts one file item to Destination, its folders already made.
void ExtractFile(ArchiveSession& Archive, const ReportedItem& Item, const std::string& Shown,
                 const fs::path& Destination, ExtractTally& Tally, Progress& Bar) {
    std::error_code Failure;
    if (fs::is_symlink(fs::symlink_status(Destination, Failure))) {
        Bar.Clear();
        Message(Shown + ": refused: the destination is a symbolic link");
        ++Tally.Failed;
        Skip(Archive);
        return;
    }
    const std::string Target = Destination.string();
    const int Code = ExtractTo(Archive, Target);
    if (Code == E_BAD_DATA && Item.Size == 0) {
        // Some plugins find no data to write for an empty file; its reported
        // size says nothing is lost, so the host makes the empty file itself,
        // and says so, so that a plugin's real failure stays visible.
        std::FILE* Empty = std::fopen(Target.c_str(), "wb");
        if (Empty != nullptr && std::fclose(Empty) == 0) {
            Bar.Clear();
            Message("warning: " + Shown + ": " + InWords(Code) +
                    "; made it as an empty file, as its size is 0");
            ++Tally.Files;
            return;
        }
    }
    if (Code != 0) {
        Bar.Clear();
        Message(Shown + ": " + InWords(Code));
        ++Tally.Failed;
        return;
    }
    const uintmax_t Written = fs::file_size(Destination, Failure);
    if (Failure) {
        Bar.Clear();
        Message(Shown + ": the plugin reported success but no file is there");
        ++Tally.Failed;
        return;
    }
    if (Written != Item.Size) {
        Bar.Clear();
        Message("warning: " + Shown + ": wrote " + std::to_string(Written) + " of " +
                std::to_string(Item.Size) + " bytes");
    }
    ++Tally.Files;
    Tally.Bytes += Written;
}

int RunExtract(const WcxExports& Plugin, const Options& Opts) {
    // The archive first: a name mistyped must leave no folder behind.
    ArchiveSession Archive(Plugin, Opts.Archive, PK_OM_EXTRACT);
    if (!OpenOrReport(Archive, Opts.Archive)) {
        return kExitArchive;
    }
    OpenWithCallbacks(Archive);
    const fs::path Base = Opts.OutputDir;
    std::error_code Failure;
    fs::create_directories(Base, Failure);
    if (!fs::is_directory(Base, Failure)) {
        Message("cannot create the folder " + PrintableName(Opts.OutputDir));
        return kExitItemsFailed;
    }
    std::vector<std::string> Selections;
    for (const std::string& Name : Opts.Items) {
        Selections.push_back(NormaliseSelection(Name));
    }
    std::vector<bool> Matched(Selections.size(), false);

    Progress Bar(IS_TERMINAL(stderr));
    ExtractTally Tally;
    uint64_t ItemsDone = 0;
    const int Code = ReadEachItem(
        Archive, kClearedHeader, [&](ArchiveSession& Session, const tHeaderData& Header) {
            const ReportedItem Item = ReadReportedItem(Header);
            const RelativePath Path = CheckReportedPath(Item);
            const std::string Shown = PrintableName(DisplayName(Item));
            const std::string Key = Path.Safe ? JoinParts(Path.Parts) : DisplayName(Item);
            bool Wanted = Selections.empty();
            for (size_t I = 0; I < Selections.size(); ++I) {
                if (IsSelectedBy(Key, Selections[I])) {
                    Matched[I] = true;
                    Wanted = true;
                }
            }
            if (!Wanted) {
                Skip(Session);
                return true;
            }
            ++ItemsDone;
            if (!Path.Safe) {
                Bar.Clear();
                Message(Shown + ": refused: " + Path.Refusal + "; nothing written");
                ++Tally.Failed;
                Skip(Session);
                return true;
            }
            std::string Error;
            const size_t FolderParts = Item.IsDirectory ? Path.Parts.size() : Path.Parts.size() - 1;
            if (!MakeFolders(Base, Path.Parts, FolderParts, Error)) {
                Bar.Clear();
                Message(std::string(Shown).append(": ").append(Error));
                ++Tally.Failed;
                Skip(Session);
                return true;
            }
            if (Item.IsDirectory) {
                // Folders are the host's to make; the plugin only skips them.
                ++Tally.Folders;
                Skip(Session);
            } else {
                fs::path Destination = Base;
                for (const std::string& Part : Path.Parts) {
                    Destination /= Part;
                }
                ExtractFile(Session, Item, Shown, Destination, Tally, Bar);
            }
            Bar.Update(ItemsDone, Tally.Bytes);
            return true;
        });
    Bar.Finish();
    int Exit = kExitSuccess;
    if (Code != E_END_ARCHIVE) {
        ReportListFailure(Code);
        Exit = kExitArchive;
    }
    for (size_t I = 0; I < Selections.size(); ++I) {
        if (!Matched[I]) {
            Message(PrintableName(Opts.Items[I]) + ": not in the archive");
            ++Tally.Failed;
        }
    }
    // The full path, so that the user sees where the files went.
    fs::path Shown = fs::absolute(Base, Failure).lexically_normal();
    if (!Shown.has_filename() && Shown.has_relative_path()) {
        Shown = Shown.parent_path();
    }
    std::fprintf(Output, "Extracted %s into %s\n",
                 Totals(Tally.Folders, Tally.Files, Tally.Bytes).c_str(),
                 PrintableName(Shown.string()).c_str());
    if (Tally.Failed != 0) {
        Message(Counted(Tally.Failed, "item", "items") + " failed");
        if (Exit == kExitSuccess) {
            Exit = kExitItemsFailed;
        }
    }
    return Exit;
}

int RunTest(const WcxExports& Plugin, const Options& Opts) {
    ArchiveSession Archive(Plugin, Opts.Archive, PK_OM_EXTRACT);
    if (!OpenOrReport(Archive, Opts.Archive)) {
        return kExitArchive;
    }
    OpenWithCallbacks(Archive);
    uint64_t Folders = 0;
    uint64_t Files = 0;
    uint64_t Bytes = 0;
    uint64_t Failed = 0;
    const int Code = ReadEachItem(
        Archive, kClearedHeader, [&](ArchiveSession& Session, const tHeaderData& Header) {
            const ReportedItem Item = ReadReportedItem(Header);
            const int Result = Session.Process(PK_TEST, nullptr, nullptr);
            if (Result != 0) {
                Message(PrintableName(DisplayName(Item)) + ": " + InWords(Result));
                ++Failed;
            } else if (Item.IsDirectory) {
                ++Folders;
            } else {
                ++Files;
                Bytes += Item.Size;
            }
            return true;
        });
    if (Code != E_END_ARCHIVE) {
        ReportListFailure(Code);
        return kExitArchive;
    }
    std::fprintf(Output, "Tested %s: %s\n", Totals(Folders, Files, Bytes).c_str(),
                 Failed == 0 ? "no errors"
                             : Counted(Failed, "item failed", "items failed").c_str());
    return Failed == 0 ? kExitSuccess : kExitItemsFailed;
}

// Options may stand before or after the command; "--" ends them.
bool ParseOptions(const std::vector<std::string>& Args, Options& Opts, bool& Done) {
    std::vector<std::string> Positional;
    bool OptionsEnded = false;
    for (size_t I = 1; I < Args.size(); ++I) {
        const std::string& Arg = Args[I];
        auto Value = [&](const char* Name, std::string& Out) {
            if (I + 1 >= Args.size()) {
                Message(std::string(Name) + " needs a value");
                return false;
            }
            Out = Args[++I];
            return true;
        };
        if (OptionsEnded || Arg.empty() || Arg[0] != '-' || Arg == "-") {
            Positional.push_back(Arg);
        } else if (Arg == "--") {
            OptionsEnded = true;
        } else if (Arg == "-h" || Arg == "--help") {
            std::fprintf(Output, "%s\n%s", kUsage, kHelp);
            Done = true;
            return true;
        } else if (Arg == "--version") {
            std::fprintf(Output, "wcxtool %s\n", WCXTOOL_VERSION);
            Done = true;
            return true;
        } else if (Arg == "--json") {
            Opts.Json = true;
        } else if (Arg == "--plugin") {
            if (!Value("--plugin", Opts.Plugin)) {
                return false;
            }
        } else if (Arg.rfind("--plugin=", 0) == 0) {
            Opts.Plugin = Arg.substr(9);
        } else if (Arg == "-o" || Arg == "--output") {
            if (!Value("-o", Opts.OutputDir)) {
                return false;
            }
        } else if (Arg.rfind("--output=", 0) == 0) {
            Opts.OutputDir = Arg.substr(9);
        } else {
            Message("unknown option " + PrintableName(Arg));
            return false;
        }
    }
    if (Positional.size() < 2) {
        Message(Positional.empty() ? "no command given" : "no archive given");
        return false;
    }
    Opts.Command = Positional[0];
    Opts.Archive = Positional[1];
    Opts.Items.assign(Positional.begin() + 2, Positional.end());
    if (Opts.Command != "list" && Opts.Command != "extract" && Opts.Command != "test") {
        Message("unknown command " + PrintableName(Opts.Command));
        return false;
    }
    if (Opts.Command != "extract" && !Opts.Items.empty()) {
        Message(Opts.Command + " takes one archive and no item names");
        return false;
    }
    // An empty name would select the whole archive, which no item names.
    for (const std::string& Item : Opts.Items) {
        if (Item.empty()) {
            Message("an item name cannot be empty");
            return false;
        }
    }
    if (Opts.Json && Opts.Command != "list") {
        Message("--json goes with list only");
        return false;
    }
    if (Opts.OutputDir.empty()) {
        Message("-o needs a folder");
        return false;
    }
    return true;
}

} // namespace

int main(int Argc, char** Argv) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic): the one view of argv.
    const std::vector<std::string> Args(Argv, Argv + Argc);
    // Only the character set is taken, to tell how the terminal shows names.
    std::setlocale(LC_CTYPE, "");
    Terminal = TerminalTextOfLocale();
    Options Opts;
    bool Done = false;
    if (!ParseOptions(Args, Opts, Done)) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    if (Done) {
        return FinishOutput(kExitSuccess);
    }
    if (Opts.Plugin.empty()) {
        Opts.Plugin = DefaultPluginPath(Args.empty() ? nullptr : Args[0].c_str());
    }
    KeepStandardOutputForTheTool();
    WcxLibrary Library;
    std::string Error;
    if (!Library.Load(Opts.Plugin, Error)) {
        Message(PrintableName(Error));
        return kExitPlugin;
    }
    const WcxExports& Plugin = Library.Exports();
    // Hosts ask for the capabilities first; a packer that can only read
    // needs nothing from the answer.
    if (Plugin.GetPackerCaps != nullptr) {
        Plugin.GetPackerCaps();
    }
    if (Opts.Command == "list") {
        return FinishOutput(RunList(Plugin, Opts));
    }
    if (Opts.Command == "extract") {
        return FinishOutput(RunExtract(Plugin, Opts));
    }
    return FinishOutput(RunTest(Plugin, Opts));
}
