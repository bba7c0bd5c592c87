/*
 * Draws one status line on standard error over itself with carriage returns. Update drops calls
 * that come too soon, Draw remembers the widest text so far, and Clear blanks that width.
 */
#include "tools/wcxtool/progress.h"

#include "tools/text_output.h"
#include "tools/wcxtool/console.h"

#include <algorithm>
#include <cstdio>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace gcf::tool {

namespace {

bool StandardErrorIsATerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(fileno(stderr)) != 0;
#endif
}

} // namespace

Progress::Progress() : Enabled(StandardErrorIsATerminal()) {}

void Progress::Update(uint64_t Items, uint64_t Bytes) {
    if (!Enabled) {
        return;
    }
    const auto Now = std::chrono::steady_clock::now();
    // After Clear the next update draws at once, whatever the time.
    if (Shown && Now - LastDrawn < std::chrono::milliseconds(100)) {
        return;
    }
    LastDrawn = Now;
    Draw(Counted(Items, "item", "items") + ", " + ShortByteCount(Bytes));
}

void Progress::Clear() {
    if (Shown) {
        std::fprintf(stderr, "\r%*s\r", static_cast<int>(Width), "");
        Shown = false;
    }
}

void Progress::Draw(const std::string& Text) {
    // Blanks cover the rest of a longer earlier line: 15 characters after a widest of 20 get 5
    // spaces.
    const size_t Padding = Width > Text.size() ? Width - Text.size() : 0;
    std::fprintf(stderr, "\r%s%*s", Text.c_str(), static_cast<int>(Padding), "");
    std::fflush(stderr);
    Width = std::max(Width, Text.size());
    Shown = true;
}

} // namespace gcf::tool
