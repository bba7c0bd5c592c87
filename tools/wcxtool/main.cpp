// wcxtool: a command-line WCX host. It loads a packer plugin and drives it
// the way a twin-panel file manager does, to list, extract and test the
// items of an archive.
#include "tools/text_output.h"
#include "tools/wcxtool/command_line.h"
#include "tools/wcxtool/commands.h"
#include "tools/wcxtool/console.h"
#include "wcx/wcx_library.h"

#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

using namespace gcf::tool;

int main(int Argc, char** Argv) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic): the one view of argv.
    const std::vector<std::string> Args(Argv, Argv + Argc);
    // Only the character set is taken, to tell how the terminal shows names.
    std::setlocale(LC_CTYPE, "");
    Console Out(TerminalTextOfLocale());
    Options Opts;
    bool Done = false;
    if (!ParseOptions(Args, Out, Opts, Done)) {
        std::fputs(UsageText(), stderr);
        return kExitUsage;
    }
    if (Done) {
        return Out.Finish(kExitSuccess);
    }
    if (Opts.Plugin.empty()) {
        Opts.Plugin = gcf::wcx::DefaultPluginPath(Args.empty() ? nullptr : Args[0].c_str());
    }
    Out.KeepStandardOutputForTheTool();
    gcf::wcx::WcxLibrary Library;
    std::string Error;
    if (!Library.Load(Opts.Plugin, Error)) {
        Out.Message(Out.Printable(Error));
        return kExitPlugin;
    }
    const WcxExports& Plugin = Library.Exports();
    // Hosts ask for the capabilities first; a packer that can only read
    // needs nothing from the answer.
    if (Plugin.GetPackerCaps != nullptr) {
        Plugin.GetPackerCaps();
    }
    if (Opts.Command == "list") {
        return Out.Finish(RunList(Plugin, Opts, Out));
    }
    if (Opts.Command == "extract") {
        return Out.Finish(RunExtract(Plugin, Opts, Out));
    }
    return Out.Finish(RunTest(Plugin, Opts, Out));
}
