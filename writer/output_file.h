// The file that a cache is written into: a new file made beside the output
// and renamed over it only once complete, so that a write that fails or is
// interrupted (SIGINT, SIGTERM, SIGHUP) leaves the output as it was and no
// other file behind.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace gcf::writer {

class OutputFile {
public:
    // Checks Path and makes the new file beside it: beside the file that a
    // symbolic link at Path leads to, which the finished cache replaces.
    // Throws std::runtime_error naming Path when Path exists and is not a
    // regular file, when it is one of Sources (the files that go into the
    // cache), or when no new file can be made in its folder.
    OutputFile(const std::string& Path, const std::vector<std::string>& Sources);
    // Removes the new file unless Commit has put it in place.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    std::FILE* Stream() const { return File; }
    // Closes the new file, gives it the old output's mode (a new output keeps
    // the mode that the umask gives) and renames it over the output.
    void Commit();

private:
    void Check(const std::vector<std::string>& Sources);
    void Create();

    std::string Shown;      // the output as the caller named it, for messages
    std::string Target;     // the file that the cache replaces or becomes
    std::string Written;    // the new file beside it
    bool KeepsMode = false; // whether Target exists and lends its mode
    unsigned Mode = 0;
    bool Watched = false; // whether an interrupt removes Written
    std::FILE* File = nullptr;
};

} // namespace gcf::writer
