// gcfwrite: writes a GCF cache of version 5 or 6 from a folder tree, for the
// sample cache, the tests and the benchmarks, with a checksum for every
// 32 KiB of every file unless told not to. Entries go in in byte order of
// their names, so the same tree always gives the same bytes. Each file's data
// is copied from the tree as the cache is written, so memory does not grow
// with the data.
#include "wcx/wcx_interface.h"
#include "writer/cache_writer.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;
using gcf::writer::CacheWriter;
using gcf::writer::WriterOptions;

#ifndef GCFWRITE_VERSION
#define GCFWRITE_VERSION "unknown"
#endif

namespace {

const char* const kUsage =
    "Usage: gcfwrite [--format 5|6] [--block-size BYTES] [--fragment[=SEED]] [--no-checksums]\n"
    "                FOLDER OUTPUT.gcf\n"
    "       gcfwrite --help | --version\n";

const char* const kHelp =
    "\n"
    "Writes a cache holding FOLDER's tree, each file's blocks back to back.\n"
    "  --format 5|6        the cache's format version (default 6)\n"
    "  --block-size BYTES  the data block size (default 8192)\n"
    "  --fragment[=SEED]   scatter every file's blocks and split about a quarter of\n"
    "                      the files of two blocks or more into two to four records\n"
    "                      out of chain order, as in a cache updated in place: test\n"
    "                      caches for readers. The same SEED (default 1) gives the\n"
    "                      same cache.\n"
    "  --no-checksums      leave out the checksum table that readers check each\n"
    "                      file's data against, as caches of earlier gcfwrite\n"
    "                      versions did.\n";

// Always false, so a bool function can report and give up in one statement.
bool Fail(const std::string& Text) {
    std::fprintf(stderr, "gcfwrite: %s\n", Text.c_str());
    return false;
}

// The paths, inside the cache, of items that WCX hosts leave out: longer
// than the host's record holds. They are written all the same, and the mount
// shows them.
using LongPaths = std::vector<std::string>;

// Notes Path among the long ones when WCX hosts will not show it.
void NoteLength(const std::string& Path, LongPaths& Long) {
    if (Path.size() > kMaxPathLength) {
        Long.push_back(Path);
    }
}

// Adds the entries of Folder below Parent, depth first, each folder's entries
// sorted by the bytes of their names; Above is Parent's path in the cache.
bool AddTree(CacheWriter& Writer, uint32_t Parent, const fs::path& Folder, const std::string& Above,
             LongPaths& Long) {
    std::error_code Failure;
    std::vector<fs::directory_entry> Entries;
    for (fs::directory_iterator It(Folder, Failure), End; !Failure && It != End;
         It.increment(Failure)) {
        Entries.push_back(*It);
    }
    if (Failure) {
        return Fail("cannot read " + Folder.string() + ": " + Failure.message());
    }
    std::sort(Entries.begin(), Entries.end(),
              [](const fs::directory_entry& A, const fs::directory_entry& B) {
                  return A.path().filename().string() < B.path().filename().string();
              });
    for (const fs::directory_entry& Entry : Entries) {
        const std::string Name = Entry.path().filename().string();
        std::string Path = Above;
        Path += Path.empty() ? "" : "/";
        Path += Name;
        // A reader joins names with '\' or '/', so either inside a name
        // would split it into parts that are not in the tree.
        if (Name.find('\\') != std::string::npos) {
            return Fail("a name with '\\' cannot go into a cache: " + Entry.path().string());
        }
        const fs::file_status Status = Entry.symlink_status(Failure);
        if (Failure) {
            return Fail("cannot read " + Entry.path().string() + ": " + Failure.message());
        }
        if (fs::is_symlink(Status)) {
            return Fail("symbolic links cannot go into a cache: " + Entry.path().string());
        }
        NoteLength(Path, Long);
        if (fs::is_directory(Status)) {
            if (!AddTree(Writer, Writer.AddFolder(Parent, Name), Entry.path(), Path, Long)) {
                return false;
            }
        } else if (fs::is_regular_file(Status)) {
            const uintmax_t Size = Entry.file_size(Failure);
            if (Failure) {
                return Fail("cannot read " + Entry.path().string() + ": " + Failure.message());
            }
            Writer.AddFileFrom(Parent, Name, Entry.path().string(), Size);
        } else {
            return Fail("neither a file nor a folder: " + Entry.path().string());
        }
    }
    return true;
}

// Whether Output would land inside Folder: its real folder, or one above,
// is Folder. A cache written there would go into itself or replace one of
// the files that go into it.
bool LiesInside(const fs::path& Output, const fs::path& Folder) {
    std::error_code Failure;
    const fs::path Place = fs::weakly_canonical(fs::absolute(Output, Failure), Failure);
    if (Failure) {
        return false; // the write itself says what is wrong with the place
    }
    for (fs::path At = Place.parent_path();; At = At.parent_path()) {
        if (fs::equivalent(At, Folder, Failure)) {
            return true;
        }
        if (At == At.parent_path()) {
            return false;
        }
    }
}

// Takes 1 to 4294967295 and leaves Value alone on failure. No errno check is needed: on overflow
// strtoull returns its largest value, which is over the limit. End catches text without digits and
// trailing characters, as in "8k".
bool ParseNumber(const char* Text, uint32_t& Value) {
    char* End = nullptr;
    const unsigned long long Number = std::strtoull(Text, &End, 10);
    if (End == Text || *End != '\0' || Number == 0 || Number > 0xFFFFFFFFull) {
        return false;
    }
    Value = static_cast<uint32_t>(Number);
    return true;
}

// Zero and the largest 64-bit number are both valid seeds, so only errno tells an overflow, and it
// must be cleared first. The digit test refuses the signs and spaces strtoull would accept: "-1"
// would become 18446744073709551615. Seed is written even on failure.
bool ParseSeed(const std::string& Text, uint64_t& Seed) {
    char* End = nullptr;
    errno = 0;
    Seed = std::strtoull(Text.c_str(), &End, 10);
    return !Text.empty() && std::isdigit(static_cast<unsigned char>(Text[0])) != 0 &&
           *End == '\0' && errno == 0;
}

} // namespace

int main(int Argc, char** Argv) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic): the one view of argv.
    const std::vector<std::string> Args(Argv, Argv + Argc);
    WriterOptions Options;
    std::vector<std::string> Positional;
    for (size_t I = 1; I < Args.size(); ++I) {
        const std::string& Arg = Args[I];
        if (Arg == "-h" || Arg == "--help") {
            std::fputs(kUsage, stdout);
            std::fputs(kHelp, stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
        if (Arg == "--version") {
            std::printf("gcfwrite %s\n", GCFWRITE_VERSION);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
        if (Arg == "--fragment" || Arg.rfind("--fragment=", 0) == 0) {
            uint64_t Seed = 1;
            if (Arg != "--fragment" && !ParseSeed(Arg.substr(11), Seed)) {
                Fail("bad value for --fragment: " + Arg.substr(11));
                std::fputs(kUsage, stderr);
                return 2;
            }
            Options.Fragment = Seed;
        } else if (Arg == "--no-checksums") {
            Options.Checksums = false;
        } else if ((Arg == "--format" || Arg == "--block-size") && I + 1 < Args.size()) {
            uint32_t Value = 0;
            const bool Valid = ParseNumber(Args[++I].c_str(), Value);
            if (Arg == "--format" && Valid && (Value == 5 || Value == 6)) {
                Options.Version = Value;
            } else if (Arg == "--block-size" && Valid) {
                Options.BlockSize = Value;
            } else {
                Fail("bad value for " + Arg + ": " + Args[I]);
                std::fputs(kUsage, stderr);
                return 2;
            }
        } else if (!Arg.empty() && Arg[0] == '-') {
            Fail("unknown option " + Arg);
            std::fputs(kUsage, stderr);
            return 2;
        } else {
            Positional.push_back(Arg);
        }
    }
    if (Positional.size() != 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const fs::path Folder = Positional[0];
    std::error_code Failure;
    if (!fs::is_directory(Folder, Failure)) {
        Fail("not a folder: " + Positional[0] + (Failure ? ": " + Failure.message() : ""));
        return 1;
    }
    if (LiesInside(Positional[1], Folder)) {
        Fail("cannot write " + Positional[1] + ": it lies inside " + Positional[0] +
             ", the folder being written");
        return 1;
    }
    CacheWriter Writer(Options);
    LongPaths Long;
    if (!AddTree(Writer, gcf::writer::kRootItem, Folder, "", Long)) {
        return 1;
    }
    try {
        Writer.WriteFile(Positional[1]);
    } catch (const std::runtime_error& Error) {
        Fail(Error.what()); // names the file that failed and why
        return 1;
    } catch (const std::exception& Error) {
        Fail("cannot write " + Positional[1] + ": " + Error.what());
        return 1;
    }
    for (const std::string& Path : Long) {
        std::fprintf(stderr,
                     "gcfwrite: warning: file managers and wcxtool will not show %s: its path "
                     "is %zu bytes, over the %zu that WCX hosts take\n",
                     Path.c_str(), Path.size(), kMaxPathLength);
    }
    return 0;
}
