// gcfwrite: writes a GCF cache of version 5 or 6 from a folder tree, for the
// sample cache and the benchmarks. Entries go in in byte order of their
// names, so the same tree always gives the same bytes.
#include "writer/cache_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

const char* const kUsage = "Usage: gcfwrite [--format 5|6] [--block-size BYTES] FOLDER OUTPUT.gcf\n"
                           "       gcfwrite --help | --version\n";

bool Fail(const std::string& Text) {
    std::fprintf(stderr, "gcfwrite: %s\n", Text.c_str());
    return false;
}

// Adds the entries of Folder below Parent, depth first, each folder's entries
// sorted by the bytes of their names.
bool AddTree(CacheWriter& Writer, uint32_t Parent, const fs::path& Folder) {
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
        // A reader joins names with '\' or '/', so either inside a name
        // would split it into parts that are not in the tree.
        if (Name.find('\\') != std::string::npos) {
            return Fail("a name with '\\' cannot go into a cache: " + Entry.path().string());
        }
        const fs::file_status Status = Entry.symlink_status(Failure);
        if (fs::is_symlink(Status)) {
            return Fail("symbolic links cannot go into a cache: " + Entry.path().string());
        }
        if (fs::is_directory(Status)) {
            if (!AddTree(Writer, Writer.AddFolder(Parent, Name), Entry.path())) {
                return false;
            }
        } else if (fs::is_regular_file(Status)) {
            std::vector<uint8_t> Data;
            if (!gcf::writer::ReadWholeFile(Entry.path().string(), Data)) {
                return Fail("cannot read " + Entry.path().string());
            }
            Writer.AddFile(Parent, Name, Data);
        } else {
            return Fail("neither a file nor a folder: " + Entry.path().string());
        }
    }
    return true;
}

// Every position in a cache is a 32-bit word.
bool FitsInAWord(uint64_t Size) {
    return Size <= 0xFFFFFFFFu;
}

bool ParseNumber(const char* Text, uint32_t& Value) {
    char* End = nullptr;
    const unsigned long long Number = std::strtoull(Text, &End, 10);
    if (End == Text || *End != '\0' || Number == 0 || Number > 0xFFFFFFFFull) {
        return false;
    }
    Value = static_cast<uint32_t>(Number);
    return true;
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
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
        if (Arg == "--version") {
            std::printf("gcfwrite %s\n", GCFWRITE_VERSION);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
        if ((Arg == "--format" || Arg == "--block-size") && I + 1 < Args.size()) {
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
        Fail("not a folder: " + Positional[0]);
        return 1;
    }
    CacheWriter Writer(Options);
    if (!AddTree(Writer, gcf::writer::kRootItem, Folder)) {
        return 1;
    }
    try {
        const gcf::writer::CacheImage Image = Writer.Build();
        if (!FitsInAWord(Image.Bytes.size())) {
            Fail("the tree is too large for one cache");
            return 1;
        }
        if (!Image.WriteTo(Positional[1])) {
            Fail("cannot write " + Positional[1]);
            return 1;
        }
    } catch (const std::exception& Error) {
        Fail(std::string("cannot build the cache: ") + Error.what());
        return 1;
    }
    return 0;
}
