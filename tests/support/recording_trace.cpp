/*
 * Formats each trace and appends it to one log for the whole process, which TakeTraces empties
 * under the same mutex.
 */
#include "tests/support/recording_trace.h"

#include "plugin/trace.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace gcf {

namespace {
std::mutex& TraceLock() {
    // Built on first use, so a trace made during static initialisation finds it ready.
    static std::mutex Lock;
    return Lock;
}
std::vector<std::string>& TraceLog() {
    static std::vector<std::string> Log;
    return Log;
}
} // namespace

void Trace(const char* Format, ...) {
    char Text[4096];
    va_list Arguments;
    va_start(Arguments, Format);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // Text beyond 4095 characters is cut. Formatting uses only the local buffer, so it needs no
    // lock.
    std::vsnprintf(Text, sizeof Text, Format, Arguments);
#pragma GCC diagnostic pop
    va_end(Arguments);
    const std::lock_guard<std::mutex> Guard(TraceLock());
    TraceLog().emplace_back(Text);
}

std::vector<std::string> testing::TakeTraces() {
    const std::lock_guard<std::mutex> Guard(TraceLock());
    std::vector<std::string> Taken;
    Taken.swap(TraceLog());
    return Taken;
}

} // namespace gcf
