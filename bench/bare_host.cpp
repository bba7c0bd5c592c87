// The least a WCX host can do to list an archive: OpenArchive, the ReadHeader
// loop (a cleared record each time) with PK_SKIP after each item,
// CloseArchive, and no output. Timing it
// beside `wcxtool list` shows what wcxtool itself adds per item.
//
//   gcf_bare_host [--times] [--private] PLUGIN ARCHIVE
//
// --times prints how long each of the three steps took in this process, on
// one line: "open S loop S close S" (seconds), so that a script can take
// OpenArchive and CloseArchive apart from the loop over fresh processes.
// --private prints "private KIB": this process's private memory (the
// Anonymous pages of /proc/self/smaps_rollup: heap, stacks, written data;
// Private_Clean would also count the cache's mapped file pages that no
// other process maps) once the list is read, before CloseArchive, when the
// open archive holds the most.
//
// Exit 0 when the list ends with E_END_ARCHIVE, 3 when the plugin cannot be
// loaded, 4 when the archive cannot be opened or the list ends with another
// code (as wcxtool's exit codes).
#include "wcx/host_driver.h"
#include "wcx/wcx_interface.h"
#include "wcx/wcx_library.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point From, Clock::time_point To) {
    return std::chrono::duration<double>(To - From).count();
}

// Anonymous pages in KiB, or -1 where smaps_rollup is missing.
long AnonymousKib() {
    std::ifstream Rollup("/proc/self/smaps_rollup");
    std::string Key;
    long Total = -1;
    long Value = 0;
    std::string Unit;
    while (Rollup >> Key) {
        if (Key == "Anonymous:") {
            Rollup >> Value >> Unit;
            Total = (Total < 0 ? 0 : Total) + Value;
        }
    }
    return Total;
}

} // namespace

int main(int Argc, char** Argv) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic): the one view of argv.
    std::vector<std::string> Args(Argv + 1, Argv + Argc);
    bool Times = false;
    bool Private = false;
    while (!Args.empty() && (Args.front() == "--times" || Args.front() == "--private")) {
        (Args.front() == "--times" ? Times : Private) = true;
        Args.erase(Args.begin());
    }
    if (Args.size() != 2) {
        std::fprintf(stderr, "usage: gcf_bare_host [--times] [--private] PLUGIN ARCHIVE\n");
        return 2;
    }
    gcf::wcx::WcxLibrary Plugin;
    std::string Error;
    if (!Plugin.Load(Args[0], Error)) {
        std::fprintf(stderr, "gcf_bare_host: %s\n", Error.c_str());
        return 3;
    }
    const WcxExports& Exports = Plugin.Exports();

    tOpenArchiveData Open{};
    Open.ArcName = Args[1].data();
    Open.OpenMode = PK_OM_LIST;
    const Clock::time_point Start = Clock::now();
    HANDLE Archive = Exports.OpenArchive(&Open);
    const Clock::time_point Opened = Clock::now();
    if (Archive == nullptr) {
        std::fprintf(stderr, "gcf_bare_host: cannot open %s (%d)\n", Args[1].c_str(),
                     Open.OpenResult);
        return 4;
    }
    tHeaderData Header;
    int Code = 0;
    for (;;) {
        // Cleared before every call, as a host must: the plugin adds its
        // attribute bits to what it finds there. The same step as wcxtool's,
        // so that the two loops differ only in what wcxtool does per item.
        Header = tHeaderData{};
        Code = Exports.ReadHeader(Archive, &Header);
        if (Code != E_SUCCESS) {
            break;
        }
        Exports.ProcessFile(Archive, PK_SKIP, nullptr, nullptr);
    }
    const Clock::time_point Listed = Clock::now();
    const long PrivateAtEnd = Private ? AnonymousKib() : 0;
    const Clock::time_point Closing = Clock::now();
    Exports.CloseArchive(Archive);
    const Clock::time_point Closed = Clock::now();
    if (Code != E_END_ARCHIVE) {
        std::fprintf(stderr, "gcf_bare_host: the list ended with %d\n", Code);
        return 4;
    }
    if (Times) {
        std::printf("open %.6f loop %.6f close %.6f\n", Seconds(Start, Opened),
                    Seconds(Opened, Listed), Seconds(Closing, Closed));
    }
    if (Private) {
        std::printf("private %ld\n", PrivateAtEnd);
    }
    return 0;
}
