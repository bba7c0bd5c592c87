// What the tool tests need to run a program through the shell and read
// back what it wrote.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace gcf::testing {

// A program's exit code and what it printed to each stream.
struct ToolRun {
    int Exit = -1;
    std::string Out;
    std::string Err;
};

// Arg as one word for a POSIX shell, whatever it holds.
inline std::string Quoted(const std::string& Arg) {
    std::string Out = "'";
    for (char C : Arg) {
        Out += C == '\'' ? std::string("'\\''") : std::string(1, C);
    }
    return Out + "'";
}

// The bytes of the file at Path, untouched; empty when it cannot be read.
inline std::string ReadText(const std::filesystem::path& Path) {
    std::ifstream Stream(Path, std::ios::binary);
    std::ostringstream Text;
    Text << Stream.rdbuf();
    return Text.str();
}

} // namespace gcf::testing
