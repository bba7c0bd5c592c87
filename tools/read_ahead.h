// Reading ahead of a reader that walks a folder, for the mount: every read
// the kernel sends costs a round trip that is mostly the waking of idle
// processors, and a reader that walks a folder (cp -r, cat *) reads one small
// file after another. So when a file is read, the files after it in its
// folder are read here too and handed to a store, which puts them in the
// kernel's page cache before they are asked for; so are the first files of
// folders listed while files are being read. Walks that read nothing push
// nothing. No FUSE types here: the store is the mount's.
//
// A store may wait for a page that the kernel holds while it waits for a
// read reply, so stores come only from this one thread, never from a request
// handler, and handlers only hand it work, dropped when it is busy. The bytes
// come through the mount's one checked read; what fails the checks is not
// stored, and the kernel's read of it then fails as before. Pages stored hold
// a file's true bytes, as pages read before a cut would.
#pragma once

#include "tools/cache_mount.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace gcf::mount {

class ReadAhead {
public:
    // Files and bytes pushed ahead of a reader in one folder.
    static constexpr size_t kFilesAhead = 32;
    static constexpr uint64_t kBytesAhead = 4u << 20;

    // Puts a file's whole contents, which it may not keep, in the kernel's cache; false once there
    // is no session left to store into, which ends the thread.
    using Store = std::function<bool(uint32_t File, uint8_t* Bytes, size_t Length)>;

    ReadAhead(const CacheMount& Source, Store Stores);
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;
    ~ReadAhead() { Stop(); }

    // Starts the thread, which takes the signal mask of the caller; false
    // when it cannot be started, and reads then all come from the kernel.
    bool Start() noexcept;
    // Asks the thread to end after the store under way, dropping the rest.
    // Never waits.
    void AskToStop() noexcept;
    // Whether the thread has been started and has not yet ended.
    bool Running() const noexcept;
    // Asks the thread to end and waits for it; from any thread.
    void Stop() noexcept;

    // From a read handler: queues the files after Node, never waits.
    void FileRead(uint32_t Node) noexcept;
    // From a listing handler, once the kernel has had all of Folder's
    // entries and so knows its files: while files are being read, a walk
    // that reads is likely to read this folder's files next.
    void FolderListed(uint32_t Folder) noexcept;

private:
    struct Work {
        uint32_t Folder;
        uint32_t Position;
    };
    // How long after a file's read the mount counts as being read.
    static constexpr int64_t kReadingLately = 1000000000; // ns

    static int64_t Now() noexcept;
    void Enqueue(uint32_t Folder, uint32_t Position) noexcept;
    bool Take(Work& Next);
    void Run() noexcept;
    bool Push(uint32_t File, std::vector<uint8_t>& Buffer) const;

    const CacheMount& Mount;
    Store Into;
    // Per node: read by the kernel or taken by this thread, so never pushed
    // (again).
    std::unique_ptr<std::atomic<bool>[]> Claimed;
    std::mutex Lock;
    std::condition_variable Wake;
    std::atomic<int64_t> LastRead{-kReadingLately};
    std::array<Work, 64> Queue{};
    size_t Head = 0;
    size_t Count = 0;
    // Set under Lock, so that a wait sees it; read alone between stores.
    std::atomic<bool> Stopping{false};
    std::atomic<bool> Started{false};
    std::atomic<bool> Ended{false};
    // Held while Worker is started or joined, which any thread may ask for.
    std::mutex Joining;
    std::thread Worker;
};

} // namespace gcf::mount
