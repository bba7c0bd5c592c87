// The least a WCX host can do to list an archive: OpenArchive, the ReadHeader
// loop with PK_SKIP after each item, CloseArchive, and no output. Timing it
// beside `wcxtool list` shows what wcxtool itself adds per item.
//
//   gcf_bare_host PLUGIN ARCHIVE
//
// Exit 0 when the list ends with E_END_ARCHIVE, 3 when the plugin cannot be
// loaded, 4 when the archive cannot be opened or the list ends with another
// code (as wcxtool's exit codes).
#include "wcx/wcx_interface.h"
#include "wcx/wcx_library.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int Argc, char** Argv) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic): the one view of argv.
    std::vector<std::string> Args(Argv, Argv + Argc);
    if (Args.size() != 3) {
        std::fprintf(stderr, "usage: gcf_bare_host PLUGIN ARCHIVE\n");
        return 2;
    }
    gcf::wcx::WcxLibrary Plugin;
    std::string Error;
    if (!Plugin.Load(Args[1], Error)) {
        std::fprintf(stderr, "gcf_bare_host: %s\n", Error.c_str());
        return 3;
    }
    const WcxExports& Exports = Plugin.Exports();

    tOpenArchiveData Open{};
    Open.ArcName = Args[2].data();
    Open.OpenMode = PK_OM_LIST;
    HANDLE Archive = Exports.OpenArchive(&Open);
    if (Archive == nullptr) {
        std::fprintf(stderr, "gcf_bare_host: cannot open %s (%d)\n", Args[2].c_str(),
                     Open.OpenResult);
        return 4;
    }
    tHeaderData Header{};
    int Code = 0;
    while ((Code = Exports.ReadHeader(Archive, &Header)) == E_SUCCESS) {
        Exports.ProcessFile(Archive, PK_SKIP, nullptr, nullptr);
    }
    Exports.CloseArchive(Archive);
    if (Code != E_END_ARCHIVE) {
        std::fprintf(stderr, "gcf_bare_host: the list ended with %d\n", Code);
        return 4;
    }
    return 0;
}
