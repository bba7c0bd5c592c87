// wcxtool: a command-line WCX host. It loads a packer plugin and drives it
// the way a twin-panel file manager does, to list, extract and test the
// items of an archive.
#include "tools/host_paths.h"
#include "tools/reported_item.h"
#include "tools/result_words.h"
#include "tools/text_output.h"
#include "wcx/host_driver.h"
#include "wcx/wcx_library.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <windows.h>
#define IS_TERMINAL(Stream) (_isatty(_fileno(Stream)) != 0)
#else
#include <unistd.h>
#define IS_TERMINAL(Stream) (isatty(fileno(Stream)) != 0)
#endif

#ifndef WCXTOOL_VERSION
#define WCXTOOL_VERSION "unknown"
#endif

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

const char* const kUsage =
    "Usage: wcxtool [--plugin PATH] list [--json] ARCHIVE\n"
    "       wcxtool [--plugin PATH] extract ARCHIVE [-o DIR] [--jobs N] [ITEM...]\n"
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
    "  --jobs N                extract: write the files on N threads, each through the\n"
    "                          archive opened once more (default 1); results and messages\n"
    "                          are those of one job. Other plugins may not be safe on\n"
    "                          several threads: use it with plugins known to be, such\n"
    "                          as gcf.wcx\n"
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
    uint32_t Jobs = 1;
    std::vector<std::string> Items;
};

// A listing of many items goes out in large writes.
constexpr size_t kOutputBuffer = size_t{256} * 1024;

// The tool's stream buffer. Given no buffer, the C library picks its own size
// (a page for a file or /dev/null) and splits every large write.
char OutputStreamBuffer[kOutputBuffer];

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
        (void)std::setvbuf(Output, OutputStreamBuffer, _IOFBF, sizeof OutputStreamBuffer);
    }
#else
    const int Copy = dup(STDOUT_FILENO);
    std::FILE* Stream = Copy >= 0 ? fdopen(Copy, "w") : nullptr;
    if (Stream != nullptr && dup2(STDERR_FILENO, STDOUT_FILENO) >= 0) {
        Output = Stream;
        (void)std::setvbuf(Output, OutputStreamBuffer, _IOFBF, sizeof OutputStreamBuffer);
    }
#endif
}

void Message(const std::string& Text) {
    std::fflush(Output);
    std::fprintf(stderr, "wcxtool: %s\n", Text.c_str());
}

// How the terminal reads names, from the locale that main takes from the
// environment.
TerminalText Terminal = TerminalText::SingleByte();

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
constexpr const gcf::wcx::ClearedRecord& kClearedHeader = gcf::wcx::kClearedRecord;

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

// The longest line of a text listing: the letters, a space, the size column,
// two spaces, the name (made printable, never longer than reported) and the
// newline.
constexpr size_t kLongestTextLine = 5 + 1 + 10 + 2 + sizeof(tHeaderData::FileName) + 1;

// Text lines gathered into one block that goes out in one write when full.
class TextBlock {
public:
    TextBlock() : Block(kOutputBuffer + kLongestTextLine) {}

    // One line for Item, whose name is Name as reported.
    void AddLine(const ReportedItem& Item, std::string_view Name) {
        if (Used + kLongestTextLine > Block.size()) {
            Flush();
        }
        char Letters[5];
        WriteAttributeLetters(Letters, Item);
        std::memcpy(&Block[Used], Letters, sizeof Letters);
        Block[Used + 5] = ' ';
        AddSizeColumn(Item, Used + 6);
        Block[Used + 16] = ' ';
        Block[Used + 17] = ' ';
        Used += 18;
        AddName(Item, Name);
        Block[Used++] = '\n';
    }

    // A failed write shows in the stream's error flag at the end.
    void Flush() {
        (void)std::fwrite(Block.data(), 1, Used, Output);
        Used = 0;
    }

private:
    // Right-aligned in ten places, "<DIR>" for a folder. Two digits a step,
    // which halves the chain of divisions.
    void AddSizeColumn(const ReportedItem& Item, size_t At) {
        static constexpr char kFolder[] = "     <DIR>";
        static constexpr char kPairs[] = "00010203040506070809"
                                         "10111213141516171819"
                                         "20212223242526272829"
                                         "30313233343536373839"
                                         "40414243444546474849"
                                         "50515253545556575859"
                                         "60616263646566676869"
                                         "70717273747576777879"
                                         "80818283848586878889"
                                         "90919293949596979899";
        if (Item.IsDirectory) {
            std::memcpy(&Block[At], kFolder, 10);
            return;
        }
        std::memset(&Block[At], ' ', 10);
        size_t Place = At + 10;
        uint32_t Left = Item.Size;
        while (Left >= 100) {
            Place -= 2;
            std::memcpy(&Block[Place], &kPairs[size_t{Left % 100} * 2], 2);
            Left /= 100;
        }
        if (Left >= 10) {
            Place -= 2;
            std::memcpy(&Block[Place], &kPairs[size_t{Left} * 2], 2);
        } else {
            Block[--Place] = static_cast<char>('0' + Left);
        }
    }

    // '/' between parts and made printable. A name of printable ASCII, the
    // usual case, is copied in one pass that also checks it and turns the
    // separators; no early exit, so that the compiler can take many bytes
    // at once. Any other name is written again over that copy.
    void AddName(const ReportedItem& Item, std::string_view Name) {
        // A Unix name's '/' becomes '/': the same pass for both conventions.
        const char Separator = Item.Style == Convention::Windows ? '\\' : '/';
        // Through a pointer of its own: a store through Block[] could change
        // Used as far as the compiler knows, and keeps the loop a byte a step.
        char* const To = &Block[Used];
        // A byte wide, so that the test stays sixteen bytes to a vector.
        unsigned char Outside = 0;
        for (size_t At = 0; At != Name.size(); ++At) {
            const char Character = Name[At];
            const auto Byte = static_cast<unsigned char>(Character);
            Outside |= static_cast<unsigned char>(static_cast<unsigned char>(Byte - 0x20) >= 0x5F);
            // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic): AddLine made room.
            To[At] = Character == Separator ? '/' : Character;
        }
        if (Outside == 0) {
            Used += Name.size();
            return;
        }
        const std::string_view Listed = Printable(Item, Name);
        if (!Listed.empty()) {
            std::memcpy(&Block[Used], Listed.data(), Listed.size());
        }
        Used += Listed.size();
    }

    std::string_view Printable(const ReportedItem& Item, std::string_view Name) {
        Reported = Item;
        Reported.Name.assign(Name);
        AssignDisplayName(Display, Reported);
        Shown.clear();
        AppendPrintableName(Shown, Display, Terminal);
        return Shown;
    }

    std::vector<char> Block;
    size_t Used = 0;
    ReportedItem Reported;
    std::string Display;
    std::string Shown;
};

// Each item is written out as it is reported, so a listing holds nothing
// per item and costs little beside the plugin.
int RunList(const WcxExports& Plugin, const Options& Opts) {
    ArchiveSession Archive(Plugin, Opts.Archive, PK_OM_LIST);
    if (!OpenOrReport(Archive, Opts.Archive)) {
        return kExitArchive;
    }
    OpenWithCallbacks(Archive);
    uint64_t Folders = 0;
    uint64_t Files = 0;
    uint64_t Bytes = 0;
    if (Opts.Json) {
        std::fprintf(Output, "{\n  \"archive\": %s,\n  \"items\": [",
                     JsonString(Opts.Archive).c_str());
    } else {
        std::fprintf(Output, "Attr        Size  Path\n");
    }
    ReportedItem Item;
    std::string Shown;
    // Lines gather here and go out a buffer at a time.
    TextBlock Text;
    std::string Line;
    if (Opts.Json) {
        Line.reserve(kOutputBuffer + 1024);
    }
    const int Code = ReadEachItem(
        Archive, kClearedHeader, [&](ArchiveSession& Session, const tHeaderData& Header) {
            if (!Opts.Json) {
                ReadReportedFields(Header, Item);
                Text.AddLine(Item, ReportedName(Header));
            } else {
                ReadReportedItem(Header, Item);
                AssignDisplayName(Shown, Item);
                Line += Folders + Files == 0 ? "\n    {\"path\": " : ",\n    {\"path\": ";
                AppendJsonString(Line, Shown);
                Line += Item.IsDirectory ? ", \"directory\": true" : ", \"directory\": false";
                Line += ", \"size\": ";
                Line += std::to_string(Item.Size);
                Line += Item.IsReadOnly ? ", \"readOnly\": true" : ", \"readOnly\": false";
                Line += ", \"attributes\": ";
                Line += std::to_string(Item.Attributes);
                Line += Item.Style == Convention::Unix ? ", \"convention\": \"unix\"}"
                                                       : ", \"convention\": \"windows\"}";
                if (Line.size() >= kOutputBuffer) {
                    // A failed write shows in the stream's error flag at the end.
                    (void)std::fwrite(Line.data(), 1, Line.size(), Output);
                    Line.clear();
                }
            }
            if (Item.IsDirectory) {
                ++Folders;
            } else {
                ++Files;
                Bytes += Item.Size;
            }
            Skip(Session);
            return true;
        });
    Text.Flush();
    (void)std::fwrite(Line.data(), 1, Line.size(), Output);
    if (Opts.Json) {
        std::fprintf(
            Output, "%s],\n  \"folders\": %llu,\n  \"files\": %llu,\n  \"bytes\": %llu\n}\n",
            Folders + Files == 0 ? "" : "\n  ", static_cast<unsigned long long>(Folders),
            static_cast<unsigned long long>(Files), static_cast<unsigned long long>(Bytes));
    } else {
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
// A folder found or made once is known for the rest of the extraction, so
// the files of one folder cost no further look at the folders above them.
class FolderMaker {
public:
    explicit FolderMaker(std::string Destination) : Base(std::move(Destination)) {}

    bool Make(const std::vector<std::string>& Parts, size_t Count, std::string& Error) {
        std::string Key;
        for (size_t I = 0; I < Count; ++I) {
            Key.append(I == 0 ? "" : "/").append(Parts[I]);
        }
        if (Count == 0 || Known.count(Key) != 0) {
            return true;
        }
        std::string Folder = Base;
        Key.clear();
        for (size_t I = 0; I < Count; ++I) {
            Folder = JoinHostPath(Folder, Parts[I]);
            Key.append(I == 0 ? "" : "/").append(Parts[I]);
            if (Known.count(Key) != 0) {
                continue;
            }
            const HostPathKind Kind = KindOfHostPath(Folder);
            if (Kind == HostPathKind::Link) {
                Error = "the folder " + PrintableName(Folder) + " is a symbolic link";
                return false;
            }
            std::string Failure;
            if (Kind != HostPathKind::Folder && !MakeHostFolder(Folder, Failure)) {
                Error = "cannot create the folder " + PrintableName(Folder) +
                        (Failure.empty() ? "" : ": " + Failure);
                return false;
            }
            Known.insert(Key);
        }
        return true;
    }

private:
    std::string Base;
    std::unordered_set<std::string> Known;
};

struct ExtractTally {
    uint64_t Folders = 0;
    uint64_t Files = 0;
    uint64_t Bytes = 0;
    uint64_t Failed = 0;
};

// Where the messages about one item go: straight to the user with one job,
// kept with the item with several, to be shown in the items' order.
using Tell = std::function<void(const std::string& Text)>;

// Extracts one file item to Destination, its folders already made.
void ExtractFile(ArchiveSession& Archive, const ReportedItem& Item, const std::string& Shown,
                 const std::string& Destination, ExtractTally& Tally, const Tell& Say) {
    if (KindOfHostPath(Destination) == HostPathKind::Link) {
        Say(Shown + ": refused: the destination is a symbolic link");
        ++Tally.Failed;
        Skip(Archive);
        return;
    }
    const int Code = ExtractTo(Archive, Destination);
    if (Code == E_BAD_DATA && Item.Size == 0) {
        // Some plugins find no data to write for an empty file; its reported
        // size says nothing is lost, so the host makes the empty file itself,
        // and says so, so that a plugin's real failure stays visible.
        std::FILE* Empty = std::fopen(Destination.c_str(), "wb");
        if (Empty != nullptr && std::fclose(Empty) == 0) {
            Say("warning: " + Shown + ": " + InWords(Code) +
                "; made it as an empty file, as its size is 0");
            ++Tally.Files;
            return;
        }
    }
    if (Code != 0) {
        Say(Shown + ": " + InWords(Code));
        ++Tally.Failed;
        return;
    }
    uint64_t Written = 0;
    if (!HostFileSize(Destination, Written)) {
        Say(Shown + ": the plugin reported success but no file is there");
        ++Tally.Failed;
        return;
    }
    if (Written != Item.Size) {
        Say("warning: " + Shown + ": wrote " + std::to_string(Written) + " of " +
            std::to_string(Item.Size) + " bytes");
    }
    ++Tally.Files;
    Tally.Bytes += Written;
}

std::string DestinationOf(const std::string& Base, const RelativePath& Path) {
    std::string Destination = Base;
    for (const std::string& Part : Path.Parts) {
        Destination = JoinHostPath(Destination, Part);
    }
    return Destination;
}

// The selections that the command line named, and which of them an item met.
class Selection {
public:
    explicit Selection(const std::vector<std::string>& Names) : Matched(Names.size(), false) {
        for (const std::string& Name : Names) {
            Normalised.push_back(NormaliseSelection(Name));
        }
    }

    bool Wants(const ReportedItem& Item, const RelativePath& Path) {
        const std::string Key = Path.Safe ? JoinParts(Path.Parts) : DisplayName(Item);
        bool Wanted = Normalised.empty();
        for (size_t I = 0; I < Normalised.size(); ++I) {
            if (IsSelectedBy(Key, Normalised[I])) {
                Matched[I] = true;
                Wanted = true;
            }
        }
        return Wanted;
    }

    bool WasMatched(size_t I) const { return Matched[I]; }

private:
    std::vector<std::string> Normalised;
    std::vector<bool> Matched;
};

enum class Step : uint8_t { Stop, FolderMade, WriteFile };

// What the host does with one wanted item before the plugin writes it:
// refuse it, or make its folders.
Step Prepare(FolderMaker& Folders, const ReportedItem& Item, const RelativePath& Path,
             const std::string& Shown, ExtractTally& Tally, const Tell& Say) {
    if (!Path.Safe) {
        Say(Shown + ": refused: " + Path.Refusal + "; nothing written");
        ++Tally.Failed;
        return Step::Stop;
    }
    std::string Error;
    const size_t FolderParts = Item.IsDirectory ? Path.Parts.size() : Path.Parts.size() - 1;
    if (!Folders.Make(Path.Parts, FolderParts, Error)) {
        Say(std::string(Shown).append(": ").append(Error));
        ++Tally.Failed;
        return Step::Stop;
    }
    if (Item.IsDirectory) {
        // Folders are the host's to make; the plugin only skips them.
        ++Tally.Folders;
        return Step::FolderMade;
    }
    return Step::WriteFile;
}

// One wanted item, read by the planning pass of an extraction with jobs.
struct PlannedItem {
    size_t Ordinal = 0; // in the archive's list
    ReportedItem Item;
    RelativePath Path;
    std::string Shown;
    bool Extract = false;
    std::vector<std::string> Messages;
};

// Jobs give the same result as one job only when no file lands where a
// folder is made or where another file lands: then the order in which the
// items are written cannot matter.
bool OrderMatters(const std::vector<PlannedItem>& Plan) {
    std::unordered_set<std::string> Folders;
    std::unordered_set<std::string> Files;
    for (const PlannedItem& Planned : Plan) {
        if (!Planned.Path.Safe) {
            continue;
        }
        std::string Joined;
        const std::vector<std::string>& Parts = Planned.Path.Parts;
        for (size_t I = 0; I < Parts.size(); ++I) {
            Joined.append(I == 0 ? "" : "/").append(Parts[I]);
            if (I + 1 < Parts.size() || Planned.Item.IsDirectory) {
                Folders.insert(Joined);
            } else if (!Files.insert(Joined).second) {
                return true;
            }
        }
    }
    for (const std::string& File : Files) {
        if (Folders.count(File) != 0) {
            return true;
        }
    }
    return false;
}

#ifdef _WIN32
struct ThreadStart {
    const std::function<void(uint32_t)>* Work = nullptr;
    uint32_t Index = 0;
};

unsigned __stdcall BeginThread(void* Argument) {
    const auto* Begun = static_cast<const ThreadStart*>(Argument);
    (*Begun->Work)(Begun->Index);
    return 0;
}
#endif

// Runs Work(0) to Work(Count - 1) on Count threads and calls Tick about
// every 50 ms until all have finished. The Windows compilers here have no
// std::thread, so there the system's threads are made directly; a thread
// that cannot be had runs its work on the calling thread.
void RunOnThreads(uint32_t Count, const std::function<void(uint32_t)>& Work,
                  const std::function<void()>& Tick) {
#ifdef _WIN32
    std::vector<ThreadStart> Starts(Count);
    std::vector<HANDLE> Handles;
    for (uint32_t Index = 0; Index < Count; ++Index) {
        Starts[Index] = {&Work, Index};
        const uintptr_t Handle =
            _beginthreadex(nullptr, 0, BeginThread, &Starts[Index], 0, nullptr);
        if (Handle == 0) {
            Work(Index);
        } else {
            Handles.push_back(reinterpret_cast<HANDLE>(Handle));
        }
    }
    for (HANDLE Handle : Handles) {
        while (WaitForSingleObject(Handle, 50) == WAIT_TIMEOUT) {
            Tick();
        }
        CloseHandle(Handle);
    }
#else
    std::atomic<uint32_t> Finished{0};
    std::vector<std::thread> Threads;
    for (uint32_t Index = 0; Index < Count; ++Index) {
        Threads.emplace_back([&Work, &Finished, Index] {
            Work(Index);
            ++Finished;
        });
    }
    while (Finished.load() < Count) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Tick();
    }
    for (std::thread& Thread : Threads) {
        Thread.join();
    }
#endif
}

// The files of the plan written by Jobs threads, each through an archive of
// its own, the Nth file by thread N modulo Jobs; every thread reads the
// whole list, as a host must. Messages stay with their items.
ExtractTally ExtractInJobs(const WcxExports& Plugin, const Options& Opts,
                           std::vector<PlannedItem>& Plan, Progress& Bar,
                           std::atomic<uint64_t>& Done, std::atomic<uint64_t>& Written) {
    if (Plan.empty()) {
        return {};
    }
    std::vector<uint32_t> ShareOf(Plan.size(), 0);
    uint32_t Files = 0;
    for (size_t I = 0; I < Plan.size(); ++I) {
        ShareOf[I] = Files % Opts.Jobs;
        Files += Plan[I].Extract ? 1u : 0u;
    }
    const std::string& Base = Opts.OutputDir;
    std::vector<ExtractTally> Tallies(Opts.Jobs);
    const auto RunJob = [&](uint32_t Job) {
        ExtractTally& Tally = Tallies[Job];
        ArchiveSession Archive(Plugin, Opts.Archive, PK_OM_EXTRACT);
        size_t Ordinal = 0;
        size_t Next = 0; // the first planned item not reached yet
        if (Archive.IsOpen()) {
            OpenWithCallbacks(Archive);
            ReadEachItem(
                Archive, kClearedHeader, [&](ArchiveSession& Session, const tHeaderData& Header) {
                    const size_t Here = Ordinal++;
                    if (Plan[Next].Ordinal != Here) {
                        Skip(Session);
                        return true;
                    }
                    PlannedItem& Planned = Plan[Next++];
                    if (Planned.Extract && ShareOf[Next - 1] == Job) {
                        const Tell Keep = [&Planned](const std::string& Text) {
                            Planned.Messages.push_back(Text);
                        };
                        if (ReadReportedItem(Header).Name != Planned.Item.Name) {
                            Keep(Planned.Shown + ": the archive changed while it was read");
                            ++Tally.Failed;
                            Skip(Session);
                        } else {
                            const uint64_t Before = Tally.Bytes;
                            ExtractFile(Session, Planned.Item, Planned.Shown,
                                        DestinationOf(Base, Planned.Path), Tally, Keep);
                            Written += Tally.Bytes - Before;
                        }
                        ++Done;
                    }
                    return Next < Plan.size();
                });
        }
        // Files that this job never reached: the archive would not open
        // again, or its list came out shorter.
        for (size_t At = Next; At < Plan.size(); ++At) {
            if (Plan[At].Extract && ShareOf[At] == Job) {
                Plan[At].Messages.push_back(Plan[At].Shown +
                                            ": the archive changed while it was read");
                ++Tally.Failed;
            }
        }
    };
    RunOnThreads(Opts.Jobs, RunJob, [&] { Bar.Update(Done.load(), Written.load()); });
    ExtractTally Sum;
    for (const ExtractTally& Tally : Tallies) {
        Sum.Files += Tally.Files;
        Sum.Bytes += Tally.Bytes;
        Sum.Failed += Tally.Failed;
    }
    return Sum;
}

int RunExtract(const WcxExports& Plugin, const Options& Opts) {
    // The archive first: a name mistyped must leave no folder behind.
    auto Archive = std::make_unique<ArchiveSession>(Plugin, Opts.Archive, PK_OM_EXTRACT);
    if (!OpenOrReport(*Archive, Opts.Archive)) {
        return kExitArchive;
    }
    OpenWithCallbacks(*Archive);
    const std::string& Base = Opts.OutputDir;
    if (!MakeHostFolders(Base)) {
        Message("cannot create the folder " + PrintableName(Opts.OutputDir));
        return kExitItemsFailed;
    }
    auto Chosen = std::make_unique<Selection>(Opts.Items);

    Progress Bar(IS_TERMINAL(stderr));
    ExtractTally Tally;
    FolderMaker Folders(Base);
    int Code = E_END_ARCHIVE;
    bool Extracted = false;
    if (Opts.Jobs > 1) {
        // The list first, with nothing written, so that the folders can be
        // made before the files.
        std::vector<PlannedItem> Plan;
        size_t Ordinal = 0;
        Code = ReadEachItem(*Archive, kClearedHeader,
                            [&](ArchiveSession& Session, const tHeaderData& Header) {
                                PlannedItem Planned;
                                Planned.Ordinal = Ordinal++;
                                Planned.Item = ReadReportedItem(Header);
                                Planned.Path = CheckReportedPath(Planned.Item);
                                Planned.Shown = PrintableName(DisplayName(Planned.Item));
                                if (Chosen->Wants(Planned.Item, Planned.Path)) {
                                    Plan.push_back(std::move(Planned));
                                }
                                Skip(Session);
                                return true;
                            });
        Archive->Close();
        if (!OrderMatters(Plan)) {
            for (PlannedItem& Planned : Plan) {
                Planned.Extract = Prepare(Folders, Planned.Item, Planned.Path, Planned.Shown, Tally,
                                          [&Planned](const std::string& Text) {
                                              Planned.Messages.push_back(Text);
                                          }) == Step::WriteFile;
            }
            std::atomic<uint64_t> Done{0};
            std::atomic<uint64_t> Written{0};
            const ExtractTally Files = ExtractInJobs(Plugin, Opts, Plan, Bar, Done, Written);
            Tally.Files += Files.Files;
            Tally.Bytes += Files.Bytes;
            Tally.Failed += Files.Failed;
            Bar.Clear();
            for (const PlannedItem& Planned : Plan) {
                for (const std::string& Text : Planned.Messages) {
                    Message(Text);
                }
            }
            Extracted = true;
        } else {
            // One job then, from a fresh start.
            Archive = std::make_unique<ArchiveSession>(Plugin, Opts.Archive, PK_OM_EXTRACT);
            if (!OpenOrReport(*Archive, Opts.Archive)) {
                return kExitArchive;
            }
            OpenWithCallbacks(*Archive);
            Chosen = std::make_unique<Selection>(Opts.Items);
        }
    }
    if (!Extracted) {
        const Tell Say = [&Bar](const std::string& Text) {
            Bar.Clear();
            Message(Text);
        };
        uint64_t ItemsDone = 0;
        Code = ReadEachItem(
            *Archive, kClearedHeader, [&](ArchiveSession& Session, const tHeaderData& Header) {
                const ReportedItem Item = ReadReportedItem(Header);
                const RelativePath Path = CheckReportedPath(Item);
                const std::string Shown = PrintableName(DisplayName(Item));
                if (!Chosen->Wants(Item, Path)) {
                    Skip(Session);
                    return true;
                }
                ++ItemsDone;
                const Step Next = Prepare(Folders, Item, Path, Shown, Tally, Say);
                if (Next == Step::Stop) {
                    Skip(Session);
                    return true;
                }
                if (Next == Step::FolderMade) {
                    Skip(Session);
                } else {
                    ExtractFile(Session, Item, Shown, DestinationOf(Base, Path), Tally, Say);
                }
                Bar.Update(ItemsDone, Tally.Bytes);
                return true;
            });
    }
    Bar.Finish();
    int Exit = kExitSuccess;
    if (Code != E_END_ARCHIVE) {
        ReportListFailure(Code);
        Exit = kExitArchive;
    }
    for (size_t I = 0; I < Opts.Items.size(); ++I) {
        if (!Chosen->WasMatched(I)) {
            Message(PrintableName(Opts.Items[I]) + ": not in the archive");
            ++Tally.Failed;
        }
    }
    // The full path, so that the user sees where the files went.
    std::fprintf(Output, "Extracted %s into %s\n",
                 Totals(Tally.Folders, Tally.Files, Tally.Bytes).c_str(),
                 PrintableName(AbsoluteHostPath(Base)).c_str());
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

constexpr uint32_t kMostJobs = 256;

bool ParseJobs(const std::string& Text, uint32_t& Jobs) {
    if (Text.empty() || Text.size() > 3 ||
        Text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const auto Count = static_cast<uint32_t>(std::stoul(Text));
    if (Count < 1 || Count > kMostJobs) {
        return false;
    }
    Jobs = Count;
    return true;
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
        } else if (Arg == "--jobs" || Arg.rfind("--jobs=", 0) == 0) {
            std::string Count;
            if (Arg == "--jobs") {
                if (!Value("--jobs", Count)) {
                    return false;
                }
            } else {
                Count = Arg.substr(7);
            }
            if (!ParseJobs(Count, Opts.Jobs)) {
                Message("--jobs needs a number from 1 to " + std::to_string(kMostJobs));
                return false;
            }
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
    if (Opts.Jobs != 1 && Opts.Command != "extract") {
        Message("--jobs goes with extract only");
        return false;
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
