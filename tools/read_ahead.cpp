/*
 * Lets request handlers queue folder positions for one worker thread, which loads the files found
 * there before the kernel asks for them. FileRead and FolderListed put entries into a fixed ring
 * guarded by Lock; Run takes them out, has the tree choose the files and passes each unclaimed one
 * to Push, which reads it whole and gives it to the store. Claimed is shared by handlers and
 * worker without the lock, so that a file already read or pushed is passed over.
 */
#include "tools/read_ahead.h"

#include <chrono>
#include <utility>

namespace gcf::mount {

ReadAhead::ReadAhead(const CacheMount& Source, Store Stores)
    : Mount(Source), Into(std::move(Stores)),
      Claimed(new std::atomic<bool>[Source.Tree().NodeCount()]) {
    for (size_t Node = 0; Node < Source.Tree().NodeCount(); ++Node) {
        Claimed[Node].store(false, std::memory_order_relaxed);
    }
}

bool ReadAhead::Start() noexcept {
    const std::lock_guard<std::mutex> Hold(Joining);
    try {
        Worker = std::thread([this] { Run(); });
    } catch (...) {
        return false;
    }
    Started.store(true);
    return true;
}

void ReadAhead::AskToStop() noexcept {
    {
        const std::lock_guard<std::mutex> Hold(Lock);
        Stopping = true;
    }
    Wake.notify_one();
}

bool ReadAhead::Running() const noexcept {
    return Started.load() && !Ended.load(std::memory_order_acquire);
}

// Asking comes before joining, since the worker may be asleep in Take. A second call finds Worker
// no longer joinable and returns. Stopping is never reset, so a thread started after this ends at
// its first Take.
void ReadAhead::Stop() noexcept {
    AskToStop();
    const std::lock_guard<std::mutex> Hold(Joining);
    if (Worker.joinable()) {
        Worker.join();
    }
}

void ReadAhead::FileRead(uint32_t Node) noexcept {
    Claimed[Node].store(true, std::memory_order_relaxed);
    LastRead.store(Now(), std::memory_order_relaxed);
    const MountNode& File = Mount.Tree().Node(Node);
    Enqueue(File.Parent, File.Position + 1);
}

void ReadAhead::FolderListed(uint32_t Folder) noexcept {
    // LastRead starts one whole interval below zero, so listings queue nothing until a file has
    // been read.
    if (Now() - LastRead.load(std::memory_order_relaxed) < kReadingLately) {
        Enqueue(Folder, 0);
    }
}

int64_t ReadAhead::Now() noexcept {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void ReadAhead::Enqueue(uint32_t Folder, uint32_t Position) noexcept {
    {
        const std::lock_guard<std::mutex> Hold(Lock);
        if (Stopping || Count == Queue.size()) {
            return;
        }
        // The ring wraps: with Head 62 and Count 3 the entry goes to slot 65 % 64 = 1.
        Queue[(Head + Count) % Queue.size()] = Work{Folder, Position};
        ++Count;
    }
    Wake.notify_one();
}

// Waits for work; false once asked to stop.
bool ReadAhead::Take(Work& Next) {
    std::unique_lock<std::mutex> Hold(Lock);
    Wake.wait(Hold, [this] { return Stopping || Count != 0; });
    // Tested before the queue, so work still waiting is dropped on a stop.
    if (Stopping) {
        return false;
    }
    Next = Queue[Head];
    Head = (Head + 1) % Queue.size();
    --Count;
    return true;
}

void ReadAhead::Run() noexcept {
    try {
        std::vector<uint32_t> Files;
        std::vector<uint8_t> Buffer;
        Work Next{};
        bool Going = true;
        while (Going && Take(Next)) {
            Mount.Tree().FilesFrom(Next.Folder, Next.Position, kFilesAhead, kBytesAhead, Files);
            for (size_t At = 0; Going && At < Files.size(); ++At) {
                // Read or pushed already when claimed.
                const uint32_t File = Files[At];
                // A file claimed earlier gives true without a Push, so only a stop or a lost
                // session ends the loop.
                Going =
                    !Stopping.load() &&
                    (Claimed[File].exchange(true, std::memory_order_relaxed) || Push(File, Buffer));
            }
        }
    } catch (...) {
        // Out of memory: reads go on through the kernel as before.
    }
    Ended.store(true, std::memory_order_release);
}

// False once the session is gone.
bool ReadAhead::Push(uint32_t File, std::vector<uint8_t>& Buffer) const {
    const size_t Size = Mount.Tree().Size(File);
    if (Buffer.size() < Size) {
        Buffer.resize(Size);
    }
    size_t Length = 0;
    // A failed or short read skips just this file; its claim stays, so it is not tried again here.
    if (Mount.Read(File, 0, Size, Buffer.data(), Length) != 0 || Length != Size) {
        return true;
    }
    return Into(File, Buffer.data(), Length);
}

} // namespace gcf::mount
