#include "tools/wcxtool/host_calls.h"

#include "tools/host_paths.h"
#include "tools/wcxtool/console.h"

namespace gcf::tool {

namespace {

// Mode of the volume-change callback: the plugin only tells, or it asks.
constexpr int kVolumeAsk = 0;

// There is no next volume to offer, and nothing ever asks to stop, so the
// plugin is told to go on.
int WCX_API DeclineVolumeChange(char* /*ArcName*/, int Mode) {
    return Mode == kVolumeAsk ? 0 : 1;
}
int WCX_API AcceptProgress(char* /*FileName*/, int /*Size*/) {
    return 1;
}

} // namespace

bool Opened(wcx::ArchiveSession& Archive) {
    if (!Archive.IsOpen()) {
        return false;
    }
    Archive.SetCallbacks(DeclineVolumeChange, AcceptProgress);
    return true;
}

bool OpenedOrTold(wcx::ArchiveSession& Archive, const std::string& Path, const Console& Out) {
    if (Opened(Archive)) {
        return true;
    }
    // Looked at only now that the plugin refused it: what the tool sees of
    // the file decides nothing, it only tells the user what is wrong.
    const std::string Why = WhyNotReadable(Path);
    Out.Message("cannot open " + Out.Printable(Path) + ": " + InWords(Archive.OpenResult()) +
                (Why.empty() ? "" : ": " + Why));
    return false;
}

void ReportListFailure(const Console& Out, int Code) {
    Out.Message("cannot read the item list: " + InWords(Code));
}

} // namespace gcf::tool
