// Many archives open at once on several threads, each thread working its own
// handles in turn: every host must see what a serial run sees. Run under
// ThreadSanitizer in the tsan build, where a state shared between handles
// shows up as a race.
#include "tests/robustness/host_session.h"
#include "writer/hostile_caches.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace gcf::testing;

namespace {

constexpr size_t kArchives = 64;
constexpr size_t kThreads = 8;

// A meeting point for a fixed number of threads that can be used again. The last thread to arrive
// resets the count and starts a new round, which releases the others.
class Barrier {
public:
    explicit Barrier(size_t Count) : Parties(Count) {}
    void ArriveAndWait() {
        std::unique_lock<std::mutex> Lock(Guard);
        // Waiters compare against the round they arrived in, not against Arrived, which is already
        // back to 0 when they wake. A spurious wake-up finds Round unchanged and goes on waiting.
        const size_t Generation = Round;
        if (++Arrived == Parties) {
            Arrived = 0;
            ++Round;
            Changed.notify_all();
            return;
        }
        Changed.wait(Lock, [&] { return Round != Generation; });
    }

private:
    std::mutex Guard;
    std::condition_variable Changed;
    const size_t Parties;
    size_t Arrived = 0;
    size_t Round = 0;
};

} // namespace

TEST(Threads, ArchivesOpenAtOnceOnEightThreadsReadAsInSerial) {
    ScratchFolder Scratch("threads");
    const std::string Caches = Scratch.Join("caches");
    ASSERT_EQ(mkdir(Caches.c_str(), 0755), 0);
    std::vector<std::string> Paths;
    for (uint32_t Seed = 0; Seed < kArchives; ++Seed) {
        Paths.push_back(Caches + "/" + std::to_string(Seed) + ".gcf");
        ASSERT_TRUE(SeededCache(Seed).WriteTo(Paths.back()));
        for (const char* Run : {"serial-", "threads-"}) {
            const std::string Out = Scratch.Join(Run + std::to_string(Seed));
            ASSERT_EQ(mkdir(Out.c_str(), 0755), 0);
        }
    }

    std::vector<ArchiveReport> Serial;
    size_t Extracted = 0;
    size_t Refused = 0;
    for (size_t Index = 0; Index < kArchives; ++Index) {
        Serial.push_back(
            BrowseAndExtract(Paths[Index], Scratch.Join("serial-" + std::to_string(Index))));
        ASSERT_TRUE(Serial.back().Opened) << Paths[Index];
        for (const SeenItem& Item : Serial.back().Items) {
            Extracted += Item.ExtractResult == E_SUCCESS ? 1 : 0;
            Refused += Item.ExtractResult == E_BAD_DATA ? 1 : 0;
        }
    }
    ASSERT_GT(Extracted, kArchives);
    ASSERT_GT(Refused, 0u);

    // Thread T works archives T, T + 8, ...: it opens all of them, waits
    // until every thread has, then steps its handles in turn.
    std::vector<ArchiveReport> Threaded(kArchives);
    Barrier AllOpen(kThreads + 1);
    Barrier Go(kThreads + 1);
    const size_t Descriptors = OpenDescriptorCount();
    std::vector<std::thread> Workers;
    for (size_t Thread = 0; Thread < kThreads; ++Thread) {
        Workers.emplace_back([&, Thread] {
            std::vector<std::unique_ptr<HostSession>> Sessions;
            for (size_t Index = Thread; Index < kArchives; Index += kThreads) {
                Sessions.push_back(std::make_unique<HostSession>(
                    Paths[Index], Scratch.Join("threads-" + std::to_string(Index))));
                Sessions.back()->Open();
            }
            AllOpen.ArriveAndWait();
            Go.ArriveAndWait();
            for (bool Busy = true; Busy;) {
                Busy = false;
                for (const auto& Session : Sessions) {
                    Busy = Session->Step() || Busy;
                }
            }
            for (size_t Slot = 0; Slot < Sessions.size(); ++Slot) {
                Sessions[Slot]->Close();
                Threaded[Thread + Slot * kThreads] = Sessions[Slot]->Report();
            }
        });
    }
    AllOpen.ArriveAndWait();
    // Each open archive holds its cache's descriptor, and no view of it.
    EXPECT_EQ(OpenDescriptorCount(), Descriptors + kArchives) << "every archive is open at once";
    EXPECT_EQ(MappingCount(Caches), 0u);
    Go.ArriveAndWait();
    for (std::thread& Worker : Workers) {
        Worker.join();
    }

    for (size_t Index = 0; Index < kArchives; ++Index) {
        EXPECT_TRUE(Threaded[Index] == Serial[Index]) << Paths[Index];
    }
}
