// The calls that wcxtool makes as a file manager makes them: an archive
// opened with the host's callbacks, and an item extracted or skipped.
#pragma once

#include "wcx/host_driver.h"

#include <string>

namespace gcf::tool {

class Console;

// The record each ReadHeader gets, cleared as hosts do: the plugin ORs its
// attribute bits into what it finds there. A copy of it costs `wcxtool list`
// of 100,000 files the same instructions as clearing the record in place.
inline const tHeaderData kClearedHeader{};

// True when Archive is open, and then the host's callbacks are handed over.
bool Opened(wcx::ArchiveSession& Archive);
// The same, and the plugin's result told on Out when it is not open.
bool OpenedOrTold(wcx::ArchiveSession& Archive, const std::string& Path, const Console& Out);

// The current item written to Destination, the full path: no DestPath, as
// file managers call it, so the plugin joins nothing itself.
inline int ExtractTo(wcx::ArchiveSession& Archive, const std::string& Destination) {
    return Archive.Process(PK_EXTRACT, nullptr, Destination.c_str());
}
inline int Skip(wcx::ArchiveSession& Archive) {
    return Archive.Process(PK_SKIP, nullptr, nullptr);
}

// The list ended on something other than E_END_ARCHIVE.
void ReportListFailure(const Console& Out, int Code);

} // namespace gcf::tool
