/*
 * Turns the argument vector into a checked Options record, printing the help or version text when
 * that is what was asked for. ParseOptions walks the arguments once through an Arguments cursor,
 * sending options to TakeOption and setting the rest aside as positionals. Only after the whole
 * walk does CheckCommand read the command, archive and item names from them, so options can stand
 * on either side of the command. CheckExtractOptions then rejects combinations that do not fit,
 * which needs every option and item to be stored already. Errors go out through Console and come
 * back as false.
 */
#include "tools/wcxtool/command_line.h"

#include "tools/text_output.h"
#include "tools/wcxtool/console.h"

#include <utility>

#ifndef WCXTOOL_VERSION
// The value is passed to a %s conversion, so a definition from the build must expand to a quoted
// string.
#define WCXTOOL_VERSION "unknown"
#endif

namespace gcf::tool {

namespace {

// Shared by --help, which prints it ahead of kHelp, and by UsageText. A new option needs an entry
// here, in kHelp and in TakeOption.
const char* const kUsage =
    "Usage: wcxtool [--plugin PATH] list [--json] ARCHIVE\n"
    "       wcxtool [--plugin PATH] extract ARCHIVE [-o DIR] [--jobs N] [-n] [ITEM...]\n"
    "       wcxtool [--plugin PATH] extract -O ARCHIVE [ITEM...]\n"
    "       wcxtool [--plugin PATH] test ARCHIVE\n"
    "       wcxtool --help | --version\n";

const char* const kHelp =
    "Drives a WCX packer plugin as a file manager does.\n"
    "\n"
    "Commands:\n"
    "  list ARCHIVE            one line per item: attributes, size, path; then totals\n"
    "  extract ARCHIVE [ITEM...]\n"
    "                          every item, or the named items and everything under the\n"
    "                          named folders, with their paths, into DIR. An ITEM that\n"
    "                          is no item's path is a pattern: * and ? match any bytes,\n"
    "                          '/' too, [...] one of a class ([*] a star)\n"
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
    "  -O, --to-stdout         extract: the files' bytes to standard output, one after\n"
    "                          the other in the list's order, instead of files; the\n"
    "                          first file that fails ends the output\n"
    "  -n, --keep              extract: never overwrite an existing file\n"
    "  --path-hex HEX          extract: the item whose path has these bytes, in hex, as\n"
    "                          list --json gives them in pathHex for names not in UTF-8\n"
    "  -h, --help              this text\n"
    "  --version               the version\n"
    "\n"
    "Paths are shown with '/' whichever convention the plugin reports in.\n"
    "Attributes: D folder (L link), R read-only, H hidden, S system, A archive.\n"
    "Items whose path would leave DIR are refused and reported.\n"
    "\n"
    "Exit codes:\n"
    "  0  success\n"
    "  1  an item failed or was refused, a named item is not in the archive, a\n"
    "     pattern matches nothing, or the destination folder cannot be made\n"
    "  2  bad command line\n"
    "  3  the plugin cannot be loaded or is not a packer plugin\n"
    "  4  the archive cannot be opened, or its item list cannot be read\n"
    "  5  standard output cannot be written (a closed pipe ends wcxtool by SIGPIPE\n"
    "     instead, as it ends other tools)\n";

// Used for both the range test and the error message. ParseJobs also limits the text to three
// digits, so a bound above 999 needs that limit raised too.
constexpr uint32_t kMostJobs = 256;

bool ParseJobs(const std::string& Text, uint32_t& Jobs) {
    // With one to three digits and nothing else, std::stoul can neither throw nor overflow. Signs,
    // spaces and "0256" fail here, while "008" passes and gives 8.
    if (Text.empty() || Text.size() > 3 ||
        Text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const auto Count = static_cast<uint32_t>(std::stoul(Text));
    // "0" and "257" have passed the digit test and are turned down here. Jobs is written only on
    // success.
    if (Count < 1 || Count > kMostJobs) {
        return false;
    }
    Jobs = Count;
    return true;
}

// The arguments one at a time; an option's value is the argument after it.
class Arguments {
public:
    // Keeps a reference, so the vector must outlive this object and stay unchanged while it is in
    // use.
    explicit Arguments(const std::vector<std::string>& All) : Args(All) {}

    // True before each Take, which does no bounds check of its own. Starting at index 1, an empty
    // vector also gives false.
    bool More() const { return Next < Args.size(); }
    const std::string& Take() { return Args[Next++]; }
    // The value of the option Name just taken; false, told, when none follows.
    bool Value(const Console& Out, const char* Name, std::string& Value) {
        // Whatever follows is accepted as the value, even if it begins with a dash: "-o -n" names
        // a folder "-n" and does not set KeepExisting.
        if (!More()) {
            Out.Message(std::string(Name) + " needs a value");
            return false;
        }
        Value = Take();
        return true;
    }

private:
    const std::vector<std::string>& Args;
    size_t Next = 1; // past the program's name
};

// Taken lets the scan go on. Failed means a message was already given, and Finished that the help
// or version was printed; both end the scan.
enum class Parsed : uint8_t { Taken, Failed, Finished };

// --path-hex HEX or --path-hex=HEX: an item by the bytes of its path.
bool TakePathHex(const std::string& Arg, Arguments& Rest, const Console& Out, Options& Opts) {
    std::string Hex;
    if (Arg == "--path-hex") {
        if (!Rest.Value(Out, "--path-hex", Hex)) {
            return false;
        }
    } else {
        // Skips the 11 characters of "--path-hex=".
        Hex = Arg.substr(11);
    }
    ItemName Item;
    // Marks the name as a path's exact bytes, so a '*' among them is no pattern. Positional names
    // get false instead.
    Item.PathOnly = true;
    if (!BytesOfHex(Hex, Item.Name)) {
        Out.Message("--path-hex needs pairs of hex digits, not " + Out.Printable(Hex));
        return false;
    }
    // Stored during the scan, so these items come before all positional ones in Items, whatever
    // the order on the command line.
    Opts.Items.push_back(std::move(Item));
    return true;
}

// The option Arg, with its value when it takes one.
Parsed TakeOption(const std::string& Arg, Arguments& Rest, Console& Out, Options& Opts) {
    // Acts as soon as it is reached: a bad option before it fails first, and whatever comes after
    // it is not looked at.
    if (Arg == "-h" || Arg == "--help") {
        std::fprintf(Out.Out(), "%s\n%s", kUsage, kHelp);
        return Parsed::Finished;
    }
    if (Arg == "--version") {
        std::fprintf(Out.Out(), "wcxtool %s\n", WCXTOOL_VERSION);
        return Parsed::Finished;
    }
    if (Arg == "--json") {
        Opts.Json = true;
    } else if (Arg == "-O" || Arg == "--to-stdout") {
        Opts.ToStandardOutput = true;
    } else if (Arg == "-n" || Arg == "--keep") {
        // Short options are matched whole, so a joined form such as "-nO" ends up as an unknown
        // option.
        Opts.KeepExisting = true;
    } else if (Arg == "--path-hex" || Arg.rfind("--path-hex=", 0) == 0) {
        // The '=' is part of the prefix tested, so "--path-hexes" does not match. The other
        // options with values follow the same pattern, and the substr offsets count that '='.
        return TakePathHex(Arg, Rest, Out, Opts) ? Parsed::Taken : Parsed::Failed;
    } else if (Arg == "--plugin") {
        return Rest.Value(Out, "--plugin", Opts.Plugin) ? Parsed::Taken : Parsed::Failed;
    } else if (Arg.rfind("--plugin=", 0) == 0) {
        Opts.Plugin = Arg.substr(9);
    } else if (Arg == "--jobs" || Arg.rfind("--jobs=", 0) == 0) {
        std::string Count;
        if (Arg == "--jobs") {
            if (!Rest.Value(Out, "--jobs", Count)) {
                return Parsed::Failed;
            }
        } else {
            Count = Arg.substr(7);
        }
        if (!ParseJobs(Count, Opts.Jobs)) {
            Out.Message("--jobs needs a number from 1 to " + std::to_string(kMostJobs));
            return Parsed::Failed;
        }
    } else if (Arg == "-o" || Arg == "--output") {
        // Recorded apart from OutputDir, so that -O can be refused beside an explicit folder even
        // if that folder equals the default.
        Opts.OutputGiven = true;
        return Rest.Value(Out, "-o", Opts.OutputDir) ? Parsed::Taken : Parsed::Failed;
    } else if (Arg.rfind("--output=", 0) == 0) {
        Opts.OutputGiven = true;
        Opts.OutputDir = Arg.substr(9);
    } else {
        Out.Message("unknown option " + Out.Printable(Arg));
        return Parsed::Failed;
    }
    return Parsed::Taken;
}

// Whether the options and item names go with the command.
bool CheckExtractOptions(const Console& Out, const Options& Opts) {
    const bool Extract = Opts.Command == "extract";
    // Items may also come from --path-hex, so "list --path-hex 41 a.zip" is refused here just like
    // "list a.zip x".
    if (!Extract && !Opts.Items.empty()) {
        Out.Message(Opts.Command + " takes one archive and no item names");
        return false;
    }
    // An empty name would select the whole archive, which no item names.
    for (const ItemName& Item : Opts.Items) {
        if (Item.Name.empty()) {
            Out.Message("an item name cannot be empty");
            return false;
        }
    }
    // The tests run in order and only the first mismatch is told: "test a.zip --jobs 4 -n"
    // complains of --jobs alone.
    const char* Misplaced = nullptr;
    // Jobs is compared with its default, so "--jobs 1" counts as not given.
    if (!Extract && (Opts.Jobs != 1 || Opts.ToStandardOutput || Opts.KeepExisting)) {
        Misplaced =
            Opts.Jobs != 1 ? "--jobs goes with extract only" : "-O and -n go with extract only";
    } else if (Opts.Json && Opts.Command != "list") {
        Misplaced = "--json goes with list only";
    } else if (Opts.ToStandardOutput && (Opts.OutputGiven || Opts.Jobs != 1 || Opts.KeepExisting)) {
        // The bytes go out in the list's order, and to no folder.
        Misplaced = "-O writes no files: it goes with no -o, --jobs or -n";
    } else if (Opts.OutputDir.empty()) {
        Misplaced = "-o needs a folder";
    }
    if (Misplaced != nullptr) {
        Out.Message(Misplaced);
        return false;
    }
    return true;
}

// The command, the archive and the item names, and whether the options go
// with that command.
bool CheckCommand(const std::vector<std::string>& Positional, const Console& Out, Options& Opts) {
    if (Positional.empty()) {
        Out.Message("no command given");
        return false;
    }
    // The command before the archive: "wcxtool bogus" is a command mistyped,
    // not a command whose archive is missing.
    Opts.Command = Positional[0];
    if (Opts.Command != "list" && Opts.Command != "extract" && Opts.Command != "test") {
        Out.Message("unknown command " + Out.Printable(Opts.Command));
        return false;
    }
    if (Positional.size() < 2) {
        Out.Message("no archive given");
        return false;
    }
    Opts.Archive = Positional[1];
    for (size_t I = 2; I < Positional.size(); ++I) {
        // Appended before the check below, which has to see the full list.
        Opts.Items.push_back({Positional[I], false});
    }
    return CheckExtractOptions(Out, Opts);
}

} // namespace

// Options may stand before or after the command; "--" ends them.
bool ParseOptions(const std::vector<std::string>& Args, Console& Out, Options& Opts, bool& Done) {
    std::vector<std::string> Positional;
    bool OptionsEnded = false;
    Arguments Rest(Args);
    while (Rest.More()) {
        const std::string& Arg = Rest.Take();
        // OptionsEnded is tested first, so "extract a.zip -- -n" names an item "-n", and a second
        // "--" is a positional too. An empty argument is kept as a positional, which lets
        // CheckExtractOptions report an empty item name.
        if (OptionsEnded || Arg.empty() || Arg[0] != '-' || Arg == "-") {
            Positional.push_back(Arg);
        } else if (Arg == "--") {
            OptionsEnded = true;
        } else {
            const Parsed Result = TakeOption(Arg, Rest, Out, Opts);
            if (Result != Parsed::Taken) {
                // Finished gives true for both Done and the result; Failed gives false for both.
                Done = Result == Parsed::Finished;
                return Done;
            }
        }
    }
    return CheckCommand(Positional, Out, Opts);
}

// Gives code outside this unnamed namespace the short usage text without kHelp; the string is
// static and must not be freed.
const char* UsageText() {
    return kUsage;
}

} // namespace gcf::tool
