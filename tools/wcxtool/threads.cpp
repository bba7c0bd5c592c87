/*
 * Runs a counted set of jobs on system threads and calls back at intervals while they are waited
 * for. RunOnThreads starts jobs through a ThreadSource until one is refused, does the rest on the
 * calling thread, then waits. The Windows source keeps raw thread handles and waits on them in
 * turn; the other keeps std::thread objects and a shared count of the bodies that have ended.
 */
#include "tools/wcxtool/threads.h"

#include <atomic>
#include <vector>

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <chrono>
#include <system_error>
#include <thread>
#endif

namespace gcf::tool {

namespace {

#ifdef _WIN32

unsigned __stdcall BeginThread(void* Argument) {
    // Takes over the heap copy that Start gave up, so the function object is destroyed when the
    // thread is done with it.
    const std::unique_ptr<std::function<void()>> Body(
        static_cast<std::function<void()>*>(Argument));
    (*Body)();
    return 0;
}

class WindowsThreads final : public ThreadSource {
public:
    ~WindowsThreads() override {
        WaitAll([] {});
    }
    WindowsThreads() = default;
    WindowsThreads(const WindowsThreads&) = delete;
    WindowsThreads& operator=(const WindowsThreads&) = delete;

    bool Start(const std::function<void()>& Body) override {
        // The thread can outlive the caller's Body, so it gets a copy; until a thread exists, the
        // unique_ptr still frees it on the refusal path.
        auto Copy = std::make_unique<std::function<void()>>(Body);
        const uintptr_t Handle = _beginthreadex(nullptr, 0, BeginThread, Copy.get(), 0, nullptr);
        if (Handle == 0) {
            return false;
        }
        (void)Copy.release(); // the thread's now
        Handles.push_back(reinterpret_cast<HANDLE>(Handle));
        return true;
    }

    void WaitAll(const std::function<void()>& Tick) override {
        for (HANDLE Handle : Handles) {
            while (WaitForSingleObject(Handle, 50) == WAIT_TIMEOUT) {
                Tick();
            }
            CloseHandle(Handle);
        }
        Handles.clear();
    }

private:
    std::vector<HANDLE> Handles;
};

#else

class StandardThreads final : public ThreadSource {
public:
    ~StandardThreads() override {
        for (std::thread& Thread : Threads) {
            Thread.join();
        }
    }
    StandardThreads() = default;
    StandardThreads(const StandardThreads&) = delete;
    StandardThreads& operator=(const StandardThreads&) = delete;

    bool Start(const std::function<void()>& Body) override {
        // std::thread tells of a thread refused by throwing; a refusal here
        // leaves every thread begun before it to be joined as usual.
        try {
            Threads.emplace_back([this, Body] {
                Body();
                // std::thread has no timed join, so WaitAll polls this count instead.
                ++Ended;
            });
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

    void WaitAll(const std::function<void()>& Tick) override {
        // With no threads this is 0 < 0, and neither a sleep nor a Tick happens.
        while (Ended.load() < Threads.size()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            Tick();
        }
        for (std::thread& Thread : Threads) {
            Thread.join();
        }
        Threads.clear();
        Ended = 0;
    }

private:
    std::vector<std::thread> Threads;
    std::atomic<size_t> Ended{0};
};

#endif

} // namespace

std::unique_ptr<ThreadSource> SystemThreads() {
#ifdef _WIN32
    return std::make_unique<WindowsThreads>();
#else
    return std::make_unique<StandardThreads>();
#endif
}

void RunOnThreads(uint32_t Count, const std::function<void(uint32_t)>& Work,
                  const std::function<void()>& Tick, ThreadSource& Threads) {
    uint32_t Index = 0;
    // Index is captured by value because the loop goes on changing it; Work is captured by
    // reference and must outlive the threads. If Count is 4 and the third start is refused, jobs 0
    // and 1 have threads and 2 and 3 run below.
    while (Index < Count && Threads.Start([&Work, Index] { Work(Index); })) {
        ++Index;
    }
    for (; Index < Count; ++Index) {
        Work(Index);
    }
    Threads.WaitAll(Tick);
}

} // namespace gcf::tool
