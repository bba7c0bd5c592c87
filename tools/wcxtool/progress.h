// One line of progress on a terminal, redrawn at most ten times a second;
// nothing at all when standard error goes elsewhere. With the totals of a
// plan it shows the share done, the bytes of the whole and the time left;
// inside a large file it follows the file's growing size, looked at from
// another thread than the one that waits for the plugin.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace gcf::tool {

class Console;

class Progress {
public:
    // Shown when standard error is a terminal.
    Progress();
    ~Progress() { Clear(); }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    bool Shown() const { return Enabled; }

    // The whole to be done, from the sizes that the list reports; the time
    // left is reckoned from here.
    void Expect(uint64_t Items, uint64_t Bytes);
    // What is done so far.
    void Update(uint64_t Items, uint64_t Bytes);
    // The file at Place, of Size bytes, is being written now: Tick counts
    // what of it is there.
    void Watch(const std::string& Place, uint64_t Size);
    void Unwatch();
    // Redraws with the watched file's size, from a thread of its own.
    void Tick();

    // Clears the line, so that a message starts at the left edge.
    void Clear();
    // A message on its own line, the progress line cleared first.
    void Say(const Console& Out, const std::string& Text);

private:
    // Held while the line or what it shows changes: the runner's thread and
    // the ticking one both draw. A spin lock, as the Windows compilers here
    // have no std::mutex and it is held for one line's output.
    class Hold {
    public:
        explicit Hold(std::atomic_flag& Taken);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        std::atomic_flag& Flag;
    };

    void DrawIfDue(uint64_t Items, uint64_t Bytes);
    std::string Text(uint64_t Items, uint64_t Bytes) const;
    void ClearLine();
    void Draw(const std::string& Line);

    bool Enabled;
    bool LineShown = false;
    size_t Width = 0;
    std::chrono::steady_clock::time_point LastDrawn;
    std::chrono::steady_clock::time_point Started;
    uint64_t TotalItems = 0;
    uint64_t TotalBytes = 0;
    bool TotalsKnown = false;
    uint64_t ItemsDone = 0;
    uint64_t BytesDone = 0;
    std::string Watched;
    uint64_t WatchedSize = 0;
    std::atomic_flag Lock = ATOMIC_FLAG_INIT;
};

} // namespace gcf::tool
