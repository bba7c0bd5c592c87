// gcfcheck: what fsck or unzip -t tell about their files, for a GCF cache:
// its properties, every file whose data is bad and why, and the items a WCX
// host cannot show.
#include "tools/cache_check.h"
#include "tools/text_output.h"

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#ifndef GCFCHECK_VERSION
// Used only when the build defines no version, so that --version still has a line to print.
#define GCFCHECK_VERSION "unknown"
#endif

using gcf::check::CacheCheck;
using gcf::check::CacheProperties;
using gcf::check::CheckReport;
using gcf::check::ChecksumSummary;
using gcf::check::Finding;
using gcf::check::TableState;
using gcf::tool::Grouped;

namespace {

// kHelp repeats these numbers by hand, so a change here needs one there. kExitNoCache is also what
// main returns when an exception ends the run.
constexpr int kExitSound = 0;
constexpr int kExitBad = 1;
constexpr int kExitNoCache = 2;
constexpr int kExitUsage = 3;
constexpr int kExitOutput = 4;

// Goes to standard output ahead of kHelp for --help, and to standard error after the message for a
// bad command line.
const char* const kUsage = "Usage: gcfcheck [--json] [--jobs N] CACHE.gcf\n"
                           "       gcfcheck --help | --version\n";

const char* const kHelp =
    "Reads every file of a GCF cache and holds its data against the cache's own\n"
    "checksums; tells the cache's properties, every file whose data is bad and why,\n"
    "and, as warnings, the items that a WCX host (Total Commander, Double Commander)\n"
    "cannot show. Nothing is written to the cache.\n"
    "\n"
    "Options:\n"
    "  --json            the report as one JSON document\n"
    "  -j, --jobs N      files checked at once (default: the machine's cores)\n"
    "  -h, --help        this text\n"
    "  --version         the version\n"
    "\n"
    "A line of progress goes to standard error when it is a terminal.\n"
    "\n"
    "Exit codes:\n"
    "  0  every file is sound (warnings may have been given)\n"
    "  1  at least one file is bad\n"
    "  2  the cache cannot be opened\n"
    "  3  bad command line\n"
    "  4  the report cannot be written\n";

// Jobs stays 0 when no number was given, and CheckCache then takes the machine's cores. ParseJobs
// refuses 0, so the two cases cannot be confused.
struct Options {
    bool Json = false;
    unsigned Jobs = 0;
    std::string Cache;
};

// Standard output is flushed first, so that what was printed before the message also appears
// before it when both streams go to one place.
void Message(const std::string& Text) {
    std::fflush(stdout);
    std::fprintf(stderr, "gcfcheck: %s\n", Text.c_str());
}

// At most four characters, all digits, reach std::stoul, so it can neither throw nor overflow.
// "1024" passes and "0008" gives 8; "1025" is converted and then refused by the range, "00008" is
// refused for its length. Jobs is already written when the range check fails, so its value counts
// only after true.
bool ParseJobs(const std::string& Text, unsigned& Jobs) {
    constexpr unsigned kMostJobs = 1024;
    if (Text.empty() || Text.size() > 4 ||
        !std::all_of(Text.begin(), Text.end(), [](char C) { return C >= '0' && C <= '9'; })) {
        return false;
    }
    const unsigned Value = static_cast<unsigned>(std::stoul(Text));
    Jobs = Value;
    return Value >= 1 && Value <= kMostJobs;
}

// False after a message for a bad command line; Done after --help or
// --version, which are answered here.
bool ParseOptions(const std::vector<std::string>& Args, Options& Opts, bool& Done) {
    std::vector<std::string> Positional;
    bool OptionsEnded = false;
    for (size_t I = 1; I < Args.size(); ++I) {
        const std::string& Arg = Args[I];
        // A lone "-" and an empty argument count as cache names. After "--" everything does, which
        // is how a cache whose name starts with a dash can be given.
        if (OptionsEnded || Arg.empty() || Arg[0] != '-' || Arg == "-") {
            Positional.push_back(Arg);
        } else if (Arg == "--") {
            OptionsEnded = true;
        } else if (Arg == "-h" || Arg == "--help") {
            // Answered as soon as it is met: arguments after it are not looked at and no cache is
            // needed, but a bad option before it has already failed.
            std::printf("%s\n%s", kUsage, kHelp);
            Done = true;
            return true;
        } else if (Arg == "--version") {
            std::printf("gcfcheck %s\n", GCFCHECK_VERSION);
            Done = true;
            return true;
        } else if (Arg == "--json") {
            Opts.Json = true;
        } else if (Arg == "-j" || Arg == "--jobs" || Arg.rfind("--jobs=", 0) == 0) {
            const bool Joined = Arg.rfind("--jobs=", 0) == 0;
            if (!Joined && I + 1 >= Args.size()) {
                Message(Arg + " needs a number");
                return false;
            }
            const std::string Value = Joined ? Arg.substr(7) : Args[++I];
            if (!ParseJobs(Value, Opts.Jobs)) {
                Message("--jobs takes a number from 1 to 1024, not " +
                        gcf::tool::PrintableName(Value, gcf::tool::TerminalText::SingleByte()));
                return false;
            }
        } else {
            Message("unknown option " +
                    gcf::tool::PrintableName(Arg, gcf::tool::TerminalText::SingleByte()));
            return false;
        }
    }
    // Counted after the loop, so that options may stand before or after the cache.
    if (Positional.size() != 1) {
        Message(Positional.empty() ? "no cache given" : "one cache at a time");
        return false;
    }
    Opts.Cache = Positional[0];
    return true;
}

// One line on standard error while the files are read, when it is a
// terminal; cleared before anything else is written.
class ProgressLine {
public:
    // Standard error is asked, not standard output, so the line still shows while the report is
    // sent to a file.
    ProgressLine() : Enabled(isatty(fileno(stderr)) != 0) {}
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;
    // Covers the case where an exception leaves CheckCache: the line is wiped during unwinding,
    // before main's handler writes its message.
    ~ProgressLine() { Clear(); }

    void Show(const std::string& Text) {
        if (!Enabled) {
            return;
        }
        // Spaces cover what a longer text left behind: after 40 characters, a text of 37 gets 3.
        // Width keeps the longest text so far, so that Clear wipes all of it.
        const size_t Padding = Width > Text.size() ? Width - Text.size() : 0;
        std::fprintf(stderr, "\r%s%*s", Text.c_str(), static_cast<int>(Padding), "");
        std::fflush(stderr);
        Width = std::max(Width, Text.size());
    }
    void Clear() {
        // Width is 0 when nothing was shown, as when standard error is no terminal, and again
        // after a Clear, so a second call writes nothing.
        if (Width != 0) {
            std::fprintf(stderr, "\r%*s\r", static_cast<int>(Width), "");
            std::fflush(stderr);
            Width = 0;
        }
    }

private:
    bool Enabled;
    size_t Width = 0;
};

std::string TableText(const ChecksumSummary& Table, uint64_t Files) {
    switch (Table.State) {
    case TableState::Absent:
        return "not checked: no checksum table";
    case TableState::Unusable:
        return "not checked: the checksum table cannot be used: " + Table.Why;
    case TableState::Usable:
        break;
    }
    return "a table that covers " + Grouped(Table.FilesCovered) + " of " + Grouped(Files) +
           " files";
}

// Zero takes the plural: "0 files", "1 file", "2 files".
std::string Plural(uint64_t Count, const char* One, const char* Many) {
    return Grouped(Count) + " " + (Count == 1 ? One : Many);
}

// The cache's name and the paths found in it go through Shown, which fits them to the terminal's
// locale; main must have set that locale before.
void PrintText(const std::string& Name, const CacheCheck& Check, const CheckReport& Report) {
    const gcf::tool::TerminalText Terminal = gcf::tool::TerminalTextOfLocale();
    const auto Shown = [&](const std::string& Text) {
        return gcf::tool::PrintableName(Text, Terminal);
    };
    const CacheProperties& P = Check.Properties();
    std::printf("cache           %s\n", Shown(Name).c_str());
    std::printf("format version  %u\n", P.FormatVersion);
    std::printf("cache id        %u\n", P.CacheId);
    std::printf("cache version   %u\n", P.CacheVersion);
    std::printf("block size      %s\n", Plural(P.BlockSize, "byte", "bytes").c_str());
    std::printf("data blocks     %s in all, %s in use\n", Grouped(P.DataBlocks).c_str(),
                Grouped(P.BlocksInUse).c_str());
    std::printf("items           %s: %s, %s, %s\n", Grouped(P.Items).c_str(),
                Plural(P.Folders, "folder", "folders").c_str(),
                Plural(P.Files, "file", "files").c_str(), Plural(P.Bytes, "byte", "bytes").c_str());
    std::printf("spread files    %s in more than one run, %s in more than one record, %s sharing "
                "blocks with another\n",
                Grouped(P.FilesInSeveralRuns).c_str(), Grouped(P.FilesInSeveralRecords).c_str(),
                Grouped(P.FilesSharingBlocks).c_str());
    std::printf("checksums       %s\n", TableText(Check.Checksums(), P.Files).c_str());
    const auto Line = [&](const char* Kind, const Finding& Found) {
        // A finding without a path is told by its item index instead.
        const std::string Where =
            Found.Path.empty() ? "item " + Grouped(Found.Item) : Shown(Found.Path);
        std::printf("%s %s: %s\n", Kind, Where.c_str(), Found.Why.c_str());
    };
    for (const Finding& Found : Report.Bad) {
        // Padded to the seven letters of "warning", so that the paths of both kinds start in the
        // same column.
        Line("bad    ", Found);
    }
    for (const Finding& Found : Report.Warnings) {
        Line("warning", Found);
    }
    // Warnings are only appended to the verdict, as in "sound: 12 files checked, none bad, 1
    // warning"; they never turn it into "damaged".
    const std::string Warned =
        Report.Warnings.empty() ? "" : ", " + Plural(Report.Warnings.size(), "warning", "warnings");
    if (Report.Sound()) {
        std::printf("sound: %s checked, none bad%s\n",
                    Plural(Report.FilesChecked, "file", "files").c_str(), Warned.c_str());
    } else {
        std::printf("damaged: %s of %s bad%s\n", Grouped(Report.Bad.size()).c_str(),
                    Plural(Report.FilesChecked, "file", "files").c_str(), Warned.c_str());
    }
}

// The comma goes before each entry but the first, so none trails. An empty list stays on one line
// as "[]".
std::string JsonFindings(const std::vector<Finding>& Found) {
    std::string Out = "[";
    for (size_t Index = 0; Index < Found.size(); ++Index) {
        Out += Index == 0 ? "\n    " : ",\n    ";
        const std::string& Path = Found[Index].Path;
        Out += "{\"item\": " + std::to_string(Found[Index].Item) +
               ", \"path\": " + gcf::tool::JsonString(Path);
        // A path that is not UTF-8 shows replacement characters; its bytes
        // come beside it, as wcxtool's listing gives them.
        if (!gcf::tool::IsValidUtf8(Path)) {
            Out += ", \"path_hex\": \"" + gcf::tool::HexBytes(Path) + "\"";
        }
        Out += ", \"why\": " + gcf::tool::JsonString(Found[Index].Why) + "}";
    }
    return Out + (Found.empty() ? "]" : "\n  ]");
}

void PrintJson(const std::string& Name, const CacheCheck& Check, const CheckReport& Report) {
    const CacheProperties& P = Check.Properties();
    const ChecksumSummary& Table = Check.Checksums();
    // Indexed by the value of TableState, so the order must stay that of its enumerators: Absent,
    // Unusable, Usable.
    const char* const States[] = {"none", "unusable", "usable"};
    std::string Out = "{\n  \"cache\": " + gcf::tool::JsonString(Name) + ",\n  \"opened\": true";
    // Starts with the comma, so a field must already stand in Out; "opened" is the first. Key is
    // written without escaping and must need none.
    const auto Number = [&Out](const char* Key, uint64_t Value) {
        Out += ",\n  \"" + std::string(Key) + "\": " + std::to_string(Value);
    };
    Number("format_version", P.FormatVersion);
    Number("cache_id", P.CacheId);
    Number("cache_version", P.CacheVersion);
    Number("block_size", P.BlockSize);
    Number("data_blocks", P.DataBlocks);
    Number("blocks_in_use", P.BlocksInUse);
    Number("items", P.Items);
    Number("folders", P.Folders);
    Number("files", P.Files);
    Number("bytes", P.Bytes);
    Number("files_in_several_runs", P.FilesInSeveralRuns);
    Number("files_in_several_records", P.FilesInSeveralRecords);
    Number("files_sharing_blocks", P.FilesSharingBlocks);
    Out +=
        ",\n  \"checksum_table\": \"" + std::string(States[static_cast<int>(Table.State)]) + "\"";
    Out += ",\n  \"checksum_table_why\": " + gcf::tool::JsonString(Table.Why);
    Number("files_covered", Table.FilesCovered);
    Number("files_checked", Report.FilesChecked);
    Out += ",\n  \"bad\": " + JsonFindings(Report.Bad);
    Out += ",\n  \"warnings\": " + JsonFindings(Report.Warnings);
    Out += std::string(",\n  \"sound\": ") + (Report.Sound() ? "true" : "false") + "\n}\n";
    std::fputs(Out.c_str(), stdout);
}

// Open has to succeed first, since it fills the properties and the totals that the progress line
// and both reports use. Only then does Run read the files' data.
int CheckCache(const Options& Opts) {
    CacheCheck Check;
    std::string Error;
    if (!Check.Open(Opts.Cache, Error)) {
        if (Opts.Json) {
            // With --json a failed open still gives a whole document, with "opened" false; the
            // message on standard error comes as well.
            std::printf("{\n  \"cache\": %s,\n  \"opened\": false,\n  \"error\": %s\n}\n",
                        gcf::tool::JsonString(Opts.Cache).c_str(),
                        gcf::tool::JsonString(Error).c_str());
        }
        Message(gcf::tool::PrintableName(Opts.Cache, gcf::tool::TerminalTextOfLocale()) +
                ": cannot open the cache: " + Error);
        return kExitNoCache;
    }
    unsigned Jobs = Opts.Jobs;
    if (Jobs == 0) {
        // hardware_concurrency may return 0 when the number of cores is not known.
        Jobs = std::max(1U, std::thread::hardware_concurrency());
    }
    gcf::check::CheckProgress Progress;
    ProgressLine Line;
    const std::string Files = Grouped(Check.FilesToCheck());
    const std::string Bytes = gcf::tool::ShortByteCount(Check.BytesToCheck());
    // Run calls this on the calling thread, so Line needs no lock; the checking threads touch only
    // the atomic counters. The two loads are separate and may differ by a moment, which matters
    // only to the display.
    const CheckReport Report = Check.Run(Jobs, Progress, [&] {
        Line.Show("checking: " + Grouped(Progress.Files.load()) + " of " + Files + " files, " +
                  gcf::tool::ShortByteCount(Progress.Bytes.load()) + " of " + Bytes);
    });
    // Before the report, which may go to the same terminal and would otherwise start on the
    // progress line.
    Line.Clear();
    if (Opts.Json) {
        PrintJson(Opts.Cache, Check, Report);
    } else {
        PrintText(Opts.Cache, Check, Report);
    }
    return Report.Sound() ? kExitSound : kExitBad;
}

} // namespace

int main(int Argc, char** Argv) {
    // A program starts in the "C" locale; the user's must be in place before TerminalTextOfLocale
    // is asked how to show names.
    std::setlocale(LC_ALL, "");
    try {
        // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic): the one view of argv.
        const std::vector<std::string> Args(Argv, Argv + Argc);
        Options Opts;
        bool Done = false;
        if (!ParseOptions(Args, Opts, Done)) {
            std::fputs(kUsage, stderr);
            return kExitUsage;
        }
        const int Exit = Done ? kExitSound : CheckCache(Opts);
        // Output is buffered, so a full disk may show only at this flush, while ferror tells of an
        // earlier write that failed. Either replaces the result: even a sound cache then gives 4.
        if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
            Message("the report cannot be written");
            return kExitOutput;
        }
        return Exit;
    } catch (const std::bad_alloc&) {
        Message("out of memory");
    } catch (const std::exception& Failure) {
        Message(Failure.what());
    }
    // Reached only after an exception: the check did not finish, so neither 0 nor 1 would be true.
    return kExitNoCache;
}
