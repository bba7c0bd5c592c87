/*
 * Keeps one status line on standard error, overwritten in place by means of carriage returns.
 * Finished items and bytes are stored as they are reported, and a tick adds the present size of
 * the file being written; both then pass through the same time limit, wording and drawing. A spin
 * lock guards the totals, the counts, the watched file and the line itself, since reports and
 * ticks may come from different threads. The public calls that change these take the lock, and the
 * private helpers rely on it being held.
 */
#include "tools/wcxtool/progress.h"

#include "tools/host_paths.h"
#include "tools/text_output.h"
#include "tools/wcxtool/console.h"

#include <algorithm>
#include <cmath>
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

// "0:42", "1:05:00".
std::string Clock(uint64_t Seconds) {
    char Text[32];
    if (Seconds >= 3600) {
        std::snprintf(
            Text, sizeof Text, "%llu:%02u:%02u", static_cast<unsigned long long>(Seconds / 3600),
            static_cast<unsigned>(Seconds / 60 % 60), static_cast<unsigned>(Seconds % 60));
    } else {
        std::snprintf(Text, sizeof Text, "%u:%02u", static_cast<unsigned>(Seconds / 60),
                      static_cast<unsigned>(Seconds % 60));
    }
    return Text;
}

} // namespace

Progress::Hold::Hold(std::atomic_flag& Taken) : Flag(Taken) {
    // The acquire pairs with the release in the destructor, so the next holder sees all that the
    // last one wrote. One thread cannot take the flag twice: a method that holds it and calls
    // another that takes it would spin for ever.
    while (Flag.test_and_set(std::memory_order_acquire)) {
    }
}

Progress::Hold::~Hold() {
    Flag.clear(std::memory_order_release);
}

Progress::Progress() : Enabled(StandardErrorIsATerminal()) {}

void Progress::Expect(uint64_t Items, uint64_t Bytes) {
    const Hold Held(Lock);
    TotalItems = Items;
    TotalBytes = Bytes;
    TotalsKnown = true;
    Started = std::chrono::steady_clock::now();
}

void Progress::Update(uint64_t Items, uint64_t Bytes) {
    if (!Enabled) {
        return;
    }
    const Hold Held(Lock);
    ItemsDone = Items;
    BytesDone = Bytes;
    DrawIfDue(Items, Bytes);
}

void Progress::Watch(const std::string& Place, uint64_t Size) {
    if (Enabled) {
        const Hold Held(Lock);
        Watched = Place;
        WatchedSize = Size;
    }
}

void Progress::Unwatch() {
    if (Enabled) {
        const Hold Held(Lock);
        Watched.clear();
    }
}

void Progress::Tick() {
    if (!Enabled) {
        return;
    }
    const Hold Held(Lock);
    uint64_t Partial = 0;
    if (!Watched.empty() && HostFileSize(Watched, Partial)) {
        // Capped at the size given to Watch, so a file that grows past it adds no more than its
        // planned share.
        Partial = std::min(Partial, WatchedSize);
    }
    DrawIfDue(ItemsDone, BytesDone + Partial);
}

void Progress::Clear() {
    const Hold Held(Lock);
    ClearLine();
}

void Progress::Say(const Console& Out, const std::string& Text) {
    const Hold Held(Lock);
    ClearLine();
    Out.Message(Text);
}

void Progress::DrawIfDue(uint64_t Items, uint64_t Bytes) {
    const auto Now = std::chrono::steady_clock::now();
    // With no line on the screen the limit does not apply, so the line comes back with the first
    // update after a message cleared it.
    if (LineShown && Now - LastDrawn < std::chrono::milliseconds(100)) {
        return;
    }
    LastDrawn = Now;
    Draw(Text(Items, Bytes));
}

// "42% of 1.2 GiB, 310 of 2000 items, 1:05 left", the time left once a
// second has gone by and something is done; without totals the items and
// bytes so far.
std::string Progress::Text(uint64_t Items, uint64_t Bytes) const {
    if (!TotalsKnown) {
        return Counted(Items, "item", "items") + ", " + ShortByteCount(Bytes);
    }
    // By bytes, or by items where every file is empty.
    const double Share =
        TotalBytes != 0   ? static_cast<double>(Bytes) / static_cast<double>(TotalBytes)
        : TotalItems != 0 ? static_cast<double>(Items) / static_cast<double>(TotalItems)
                          : 1.0;
    std::string Line = std::to_string(static_cast<unsigned>(std::min(Share, 1.0) * 100)) + "% of " +
                       ShortByteCount(TotalBytes) + ", " + std::to_string(Items) + " of " +
                       Counted(TotalItems, "item", "items");
    const double Elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - Started).count();
    // Up to the next second: "0:00 left" would say it is done.
    if (Elapsed >= 1.0 && Share > 0.0 && Share < 1.0) {
        // With a quarter done after 10 seconds, 10 * 0.75 / 0.25 gives "0:30 left".
        Line += ", " + Clock(static_cast<uint64_t>(std::ceil(Elapsed * (1.0 - Share) / Share))) +
                " left";
    }
    return Line;
}

void Progress::ClearLine() {
    if (LineShown) {
        std::fprintf(stderr, "\r%*s\r", static_cast<int>(Width), "");
        LineShown = false;
    }
}

void Progress::Draw(const std::string& Line) {
    // Spaces cover what a longer earlier line left behind: with Width at 40 and a new line of 34
    // characters, six are added. Width never shrinks, so ClearLine blanks the longest line drawn
    // so far.
    const size_t Padding = Width > Line.size() ? Width - Line.size() : 0;
    std::fprintf(stderr, "\r%s%*s", Line.c_str(), static_cast<int>(Padding), "");
    std::fflush(stderr);
    Width = std::max(Width, Line.size());
    LineShown = true;
}

} // namespace gcf::tool
