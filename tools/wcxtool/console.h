// Where wcxtool's results and messages go: its results to standard output,
// its messages to standard error, every name made safe for the terminal.
#pragma once

#include "tools/text_output.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace gcf::tool {

class Console {
public:
    // A listing of many items goes out in large writes.
    static constexpr size_t kOutputBuffer = size_t{256} * 1024;

    explicit Console(const TerminalText& Terminal) : Shown(Terminal) {}
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // Some plugins print to standard output (Double Commander's cpio.wcx does
    // when it loads), which would spoil a listing or a JSON document, so the
    // tool keeps a copy of standard output for itself and lets the plugin's
    // text go to standard error.
    void KeepStandardOutputForTheTool();

    // The tool's own results.
    std::FILE* Out() const { return Output; }
    // Out made to pass bytes unchanged, for files' bytes (extract -O): on
    // Windows it is a text stream otherwise, which turns "\n" into "\r\n".
    void MakeOutputBinary() const;
    // A line on standard error, after everything written to Out so far.
    void Message(const std::string& Text) const;
    // Name made safe for one line of this terminal.
    std::string Printable(const std::string& Name) const;
    const TerminalText& Terminal() const { return Shown; }

    // A listing cut short by a full disk or a closed pipe must not pass for a
    // whole one, so the output is flushed and checked before the tool exits:
    // Exit, or kExitOutput for a success whose output was lost.
    int Finish(int Exit) const;

private:
    TerminalText Shown;
    std::FILE* Output = stdout;
    // Given no buffer, the C library picks its own size (a page for a file
    // or /dev/null) and splits every large write.
    std::unique_ptr<char[]> Buffer;
};

// "3 files", "1 file".
std::string Counted(uint64_t Count, const char* One, const char* Many);
// "2 folders, 3 files, 120 bytes".
std::string Totals(uint64_t Folders, uint64_t Files, uint64_t Bytes);
// "cannot read the archive (18)".
std::string InWords(int Code);

} // namespace gcf::tool
