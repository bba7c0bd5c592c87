// The threads that wcxtool's jobs and its progress line run on. The Windows
// compilers here have no std::thread, so there the system's threads are
// made directly.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace gcf::tool {

// Where jobs get their threads: the system's, or in a test, a source that
// refuses some as a system out of threads would.
class ThreadSource {
public:
    ThreadSource() = default;
    virtual ~ThreadSource() = default;
    ThreadSource(const ThreadSource&) = delete;
    ThreadSource& operator=(const ThreadSource&) = delete;

    // Body begun on a thread of its own; false, and Body not begun, when no
    // thread can be had.
    virtual bool Start(const std::function<void()>& Body) = 0;
    // Waits until every thread begun has ended, calling Tick about every 50
    // ms meanwhile.
    virtual void WaitAll(const std::function<void()>& Tick) = 0;
};

// The system's threads; any still running are waited for on destruction.
std::unique_ptr<ThreadSource> SystemThreads();

// Runs Work(0) to Work(Count - 1) on threads of Threads and calls Tick while
// they run. A job whose thread cannot be had runs on the calling thread once
// the others have begun, and so does every job after it: fewer threads do
// the same work, down to the calling thread alone.
void RunOnThreads(uint32_t Count, const std::function<void(uint32_t)>& Work,
                  const std::function<void()>& Tick, ThreadSource& Threads);

} // namespace gcf::tool
