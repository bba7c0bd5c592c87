/*
 * Results go through one buffered stream, which starts as stdout and becomes a private duplicate
 * once KeepStandardOutputForTheTool has pointed the original descriptor at standard error.
 * Messages flush that stream first, so both outputs keep their order on a terminal. Finish turns a
 * lost write into an exit code and so belongs after the last result.
 */
#include "tools/wcxtool/console.h"

#include "tools/result_words.h"
#include "tools/wcxtool/command_line.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace gcf::tool {

Console::~Console() {
    if (Output != stdout) {
        // Finish has told of any failed write; nothing is left to lose here.
        (void)std::fclose(Output);
    }
}

void Console::KeepStandardOutputForTheTool() {
    // Text still buffered here would otherwise come out on standard error once the descriptor is
    // redirected.
    std::fflush(stdout);
#ifdef _WIN32
    const int Copy = _dup(_fileno(stdout));
    std::FILE* Stream = Copy >= 0 ? _fdopen(Copy, "w") : nullptr;
    const bool Moved = Stream != nullptr && _dup2(_fileno(stderr), _fileno(stdout)) == 0;
#else
    const int Copy = dup(STDOUT_FILENO);
    std::FILE* Stream = Copy >= 0 ? fdopen(Copy, "w") : nullptr;
    const bool Moved = Stream != nullptr && dup2(STDERR_FILENO, STDOUT_FILENO) >= 0;
#endif
    if (Moved) {
        Output = Stream;
        // The buffer must outlive the stream: the destructor closes Output in its body, before
        // this member is freed.
        Buffer = std::make_unique<char[]>(kOutputBuffer);
        (void)std::setvbuf(Output, Buffer.get(), _IOFBF, kOutputBuffer);
    }
}

void Console::MakeOutputBinary() const {
    std::fflush(Output);
#ifdef _WIN32
    (void)_setmode(_fileno(Output), _O_BINARY);
#endif
}

void Console::Message(const std::string& Text) const {
    std::fflush(Output);
    std::fprintf(stderr, "wcxtool: %s\n", Text.c_str());
}

std::string Console::Printable(const std::string& Name) const {
    return PrintableName(Name, Shown);
}

int Console::Finish(int Exit) const {
    // ferror remembers an earlier failed write but not its cause; clearing errno keeps a stale
    // reason out of the message.
    errno = 0;
    if (std::fflush(Output) != 0 || std::ferror(Output) != 0) {
        const int Error = errno;
        Message(std::string("cannot write the standard output") +
                (Error != 0 ? std::string(": ") + std::strerror(Error) : std::string()));
        // An earlier failure keeps its code: 4 stays 4, while 0 becomes 5.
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

} // namespace gcf::tool
