// The mount's read-ahead without a mount: what it hands its store, and when.
#include "tests/support/scratch_folder.h"
#include "tools/cache_mount.h"
#include "tools/read_ahead.h"
#include "writer/cache_writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using gcf::mount::CacheMount;
using gcf::mount::kRootNode;
using gcf::mount::ReadAhead;
using namespace gcf::testing;
using namespace gcf::writer;

namespace {

// What a store was handed, in order; a store may be held until released.
class Recorder {
public:
    bool Store(uint32_t File, const uint8_t* Bytes, size_t Length) {
        std::unique_lock<std::mutex> Hold(Lock);
        Stored.emplace_back(File, std::string(Bytes, Bytes + Length));
        Changed.notify_all();
        Changed.wait(Hold, [this] { return !Holding; });
        return Going;
    }
    // Waits up to ten seconds for Count stores; false when fewer came.
    bool WaitFor(size_t Count) {
        std::unique_lock<std::mutex> Hold(Lock);
        return Changed.wait_for(Hold, std::chrono::seconds(10),
                                [&] { return Stored.size() >= Count; });
    }
    void Hold(bool Held) {
        const std::lock_guard<std::mutex> Guard(Lock);
        Holding = Held;
        Changed.notify_all();
    }
    std::vector<std::pair<uint32_t, std::string>> Taken() {
        const std::lock_guard<std::mutex> Guard(Lock);
        return Stored;
    }

    bool Going = true; // what each store answers: false when the session is gone
private:
    std::mutex Lock;
    std::condition_variable Changed;
    bool Holding = false;
    std::vector<std::pair<uint32_t, std::string>> Stored;
};

// A folder of eight files, f5 without data, mounted without a mount.
struct Walked {
    ScratchFolder Scratch{"read-ahead"};
    CacheMount Mount;
    std::vector<std::string> Expected;
    uint32_t Folder = 0;

    Walked() {
        CacheWriter Writer;
        const uint32_t Item = Writer.AddFolder(kRootItem, "walked");
        std::vector<uint32_t> Items;
        for (size_t File = 0; File < 8; ++File) {
            Expected.emplace_back(100 + File * 700, static_cast<char>('a' + File));
            Items.push_back(Writer.AddFile(Item, "f" + std::to_string(File), Expected.back()));
        }
        CacheImage Image = Writer.Build();
        Image.SetWord(Image.BlockEntry(Image.BlockEntryOfItem[Items[5]]), kUnusedBlockMarkerWord);
        const std::string Path = Scratch.Join("c.gcf");
        EXPECT_TRUE(Image.WriteTo(Path));
        std::string Error;
        EXPECT_TRUE(Mount.Open(Path, Error)) << Error;
        Folder = Mount.Tree().Child(kRootNode, "walked");
    }
    uint32_t File(size_t Number) const {
        return Mount.Tree().Child(Folder, "f" + std::to_string(Number));
    }
    // The files stored, by number, each checked to hold its own bytes.
    std::vector<size_t> Numbers(Recorder& Stores) const {
        std::vector<size_t> Out;
        for (const auto& [Node, Bytes] : Stores.Taken()) {
            const size_t Number = Mount.Tree().Node(Node).Position;
            EXPECT_TRUE(Bytes == Expected[Number]) << Number;
            Out.push_back(Number);
        }
        return Out;
    }
};

ReadAhead::Store Into(Recorder& Stores) {
    return [&Stores](uint32_t File, uint8_t* Bytes, size_t Length) {
        return Stores.Store(File, Bytes, Length);
    };
}

constexpr int kListing = -1;

// A file's read hands the files after it to the store, each once, with its
// true bytes; files read by the kernel and files whose data cannot be had
// are never stored; a listing pushes the folder's files only while files
// are being read.
TEST(ReadAhead, StoresTheFilesAfterARead) {
    struct Case {
        const char* Name;
        std::vector<int> Steps;     // files read, or kListing, in order
        std::vector<size_t> Stored; // what the store is handed
    };
    const Case Cases[] = {
        {"after f0", {0}, {1, 2, 3, 4, 6, 7}},
        {"after f3", {3}, {4, 6, 7}},
        {"f2 and f6 read", {2, 6}, {3, 4, 7}},
        {"after the last", {7}, {}},
        {"a listing, nothing read", {kListing}, {}},
        {"a listing after a read", {7, kListing}, {0, 1, 2, 3, 4, 6}},
    };
    for (const Case& Each : Cases) {
        SCOPED_TRACE(Each.Name);
        Walked Tree;
        Recorder Stores;
        ReadAhead Ahead(Tree.Mount, Into(Stores));
        // Held, so that every step is taken before the second store is made.
        Stores.Hold(true);
        ASSERT_TRUE(Ahead.Start());
        for (const int Step : Each.Steps) {
            if (Step == kListing) {
                Ahead.FolderListed(Tree.Folder);
            } else {
                Ahead.FileRead(Tree.File(static_cast<size_t>(Step)));
            }
        }
        Stores.Hold(false);
        EXPECT_TRUE(Stores.WaitFor(Each.Stored.size()));
        // Time for a store too many to show.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Ahead.Stop();
        EXPECT_EQ(Tree.Numbers(Stores), Each.Stored);
    }
}

// Asked to stop, the thread finishes the store under way, which may wait for
// the session, and drops what is queued; a store that finds the session gone
// ends the thread.
TEST(ReadAhead, AStopWaitsForTheStoreUnderWayAndDropsTheRest) {
    for (const bool SessionGone : {false, true}) {
        SCOPED_TRACE(SessionGone);
        Walked Tree;
        Recorder Stores;
        Stores.Going = !SessionGone;
        ReadAhead Ahead(Tree.Mount, Into(Stores));
        Stores.Hold(true);
        ASSERT_TRUE(Ahead.Start());
        Ahead.FileRead(Tree.File(0));
        ASSERT_TRUE(Stores.WaitFor(1));
        if (!SessionGone) {
            Ahead.AskToStop();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(Ahead.Running()); // held in its store
        Stores.Hold(false);
        const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (Ahead.Running() && std::chrono::steady_clock::now() < Deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_FALSE(Ahead.Running());
        Ahead.FileRead(Tree.File(2));
        Ahead.Stop();
        EXPECT_EQ(Tree.Numbers(Stores), std::vector<size_t>{1});
    }
}

} // namespace
