// A WCX plugin loaded by path (dlopen or LoadLibrary), with the exports a
// host calls.
#pragma once

#include "wcx/wcx_interface.h"

#include <string>

namespace gcf::wcx {

#ifdef _WIN32
// The system's words for an error code, without their line end; empty when
// the system has none.
std::string SystemMessage(unsigned long Code);
#endif

class WcxLibrary {
public:
    WcxLibrary() = default;
    ~WcxLibrary();
    WcxLibrary(const WcxLibrary&) = delete;
    WcxLibrary& operator=(const WcxLibrary&) = delete;

    // Loads the plugin at Path, never one found on a search path. False with
    // Error set when it cannot be loaded or lacks one of the four exports.
    bool Load(const std::string& Path, std::string& Error);

    const WcxExports& Exports() const { return Functions; }

private:
    void* Module = nullptr;
    WcxExports Functions;
};

// The plugin built beside this program: gcf.wcx, or gcf.wcx64 for a 64-bit
// Windows program.
std::string DefaultPluginPath(const char* Argv0);

} // namespace gcf::wcx
