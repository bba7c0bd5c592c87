// test: the plugin checks each item (PK_TEST) and writes nothing.
#include "tools/reported_item.h"
#include "tools/wcxtool/command_line.h"
#include "tools/wcxtool/commands.h"
#include "tools/wcxtool/console.h"
#include "tools/wcxtool/host_calls.h"
#include "tools/wcxtool/progress.h"

namespace gcf::tool {

int RunTest(const WcxExports& Plugin, const Options& Opts, Console& Out) {
    wcx::ArchiveSession Archive(Plugin, Opts.Archive, PK_OM_EXTRACT);
    if (!OpenedOrTold(Archive, Opts.Archive, Out)) {
        return kExitArchive;
    }
    uint64_t Folders = 0;
    uint64_t Files = 0;
    uint64_t Bytes = 0;
    uint64_t Failed = 0;
    // The plugin's test writes nothing that could be watched and the list
    // is read once, so the line tells what is done between files, with no
    // whole to measure it by.
    Progress Bar;
    const int Code = wcx::ReadEachItem(
        Archive, kClearedHeader, [&](wcx::ArchiveSession& Session, const tHeaderData& Header) {
            const ReportedItem Item = ReadReportedItem(Header);
            const int Result = Session.Process(PK_TEST, nullptr, nullptr);
            if (Result != E_SUCCESS) {
                Bar.Say(Out, Out.Printable(DisplayName(Item)) + ": " + InWords(Result));
                ++Failed;
            } else if (Item.IsDirectory) {
                ++Folders;
            } else {
                ++Files;
                Bytes += Item.Size;
            }
            Bar.Update(Folders + Files + Failed, Bytes);
            return true;
        });
    Bar.Clear();
    if (Code != E_END_ARCHIVE) {
        ReportListFailure(Out, Code);
        return kExitArchive;
    }
    std::fprintf(Out.Out(), "Tested %s: %s\n", Totals(Folders, Files, Bytes).c_str(),
                 Failed == 0 ? "no errors"
                             : Counted(Failed, "item failed", "items failed").c_str());
    return Failed == 0 ? kExitSuccess : kExitItemsFailed;
}

} // namespace gcf::tool
