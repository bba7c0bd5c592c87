/*
 * Loads a plugin from a file path and fills a table of function pointers with its exports. Load
 * first makes sure that a file is there, then loads it, looks up seven names and fails when one of
 * the four required ones is missing. The pointers stay good only while the WcxLibrary lives,
 * because its destructor unloads the module. Load is for one call per object, as it overwrites
 * Module.
 */
#include "wcx/wcx_library.h"

#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace gcf::wcx {

namespace {

#ifdef _WIN32
using RawSymbol = FARPROC;

std::string LastSystemError() {
    // Read before anything else, because later system calls can replace the code.
    const unsigned long Code = GetLastError();
    return SystemMessage(Code) + " (error " + std::to_string(Code) + ")";
}
#else
using RawSymbol = void*;
#endif

RawSymbol FindSymbol(void* Module, const char* Name) {
#ifdef _WIN32
    return GetProcAddress(static_cast<HMODULE>(Module), Name);
#else
    return dlsym(Module, Name);
#endif
}

// Through void(*)(), the one function type that converts to any other
// without a cast-function-type warning.
template <typename Function> void Resolve(void* Module, const char* Name, Function& Out) {
    // A missing export leaves Out null, which Load tests for the required four and a host tests
    // before it calls an optional one.
    RawSymbol Symbol = FindSymbol(Module, Name);
    Out = Symbol == nullptr ? nullptr
                            : reinterpret_cast<Function>(reinterpret_cast<void (*)()>(Symbol));
}

} // namespace

#ifdef _WIN32
std::string SystemMessage(unsigned long Code) {
    char Text[512] = {};
    // No insert arguments are passed, so IGNORE_INSERTS leaves sequences such as %1 as they are. A
    // failed call returns 0, which makes the message empty.
    const DWORD Length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, Code, 0, Text, sizeof Text, nullptr);
    std::string Message(Text, Length);
    while (!Message.empty() && (Message.back() == '\n' || Message.back() == '\r')) {
        Message.pop_back();
    }
    return Message;
}
#endif

// Sessions that use these exports have to be closed before this runs, since their CloseArchive
// lies in the module.
WcxLibrary::~WcxLibrary() {
    if (Module != nullptr) {
#ifdef _WIN32
        FreeLibrary(static_cast<HMODULE>(Module));
#else
        dlclose(Module);
#endif
    }
}

bool WcxLibrary::Load(const std::string& Path, std::string& Error) {
#ifdef _WIN32
    // Narrow text in the system's code page throughout, as the caller gave
    // it: std::filesystem would hand the name back in UTF-8.
    char Full[MAX_PATH * 4] = {};
    const DWORD Length = GetFullPathNameA(Path.c_str(), sizeof Full, Full, nullptr);
    // GetFullPathNameA returns 0 on failure and the size it needs when the buffer is too small;
    // both end as INVALID_FILE_ATTRIBUTES and so as a missing file.
    const DWORD Attributes =
        Length > 0 && Length < sizeof Full ? GetFileAttributesA(Full) : INVALID_FILE_ATTRIBUTES;
    if (Attributes == INVALID_FILE_ATTRIBUTES || (Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        Error = "no plugin file at " + Path;
        return false;
    }
    // The altered search path lets the plugin find libraries beside itself.
    Module = LoadLibraryExA(Full, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (Module == nullptr) {
        Error = "cannot load " + Path + ": " + LastSystemError();
        return false;
    }
#else
    std::error_code Failure;
    // The error_code overloads report failure through Failure instead of throwing.
    const std::filesystem::path Full = std::filesystem::absolute(Path, Failure);
    if (Failure || !std::filesystem::is_regular_file(Full, Failure)) {
        Error = "no plugin file at " + Path;
        return false;
    }
    // An absolute path keeps dlopen from searching the library path.
    Module = dlopen(Full.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (Module == nullptr) {
        // dlerror may return null, which must not reach the string concatenation.
        const char* Text = dlerror();
        Error = "cannot load " + Path + ": " + (Text != nullptr ? Text : "unknown error");
        return false;
    }
#endif
    Resolve(Module, "OpenArchive", Functions.OpenArchive);
    Resolve(Module, "ReadHeader", Functions.ReadHeader);
    Resolve(Module, "ProcessFile", Functions.ProcessFile);
    Resolve(Module, "CloseArchive", Functions.CloseArchive);
    Resolve(Module, "SetChangeVolProc", Functions.SetChangeVolProc);
    Resolve(Module, "SetProcessDataProc", Functions.SetProcessDataProc);
    Resolve(Module, "GetPackerCaps", Functions.GetPackerCaps);
    // Collects every missing name, so that one message can read "ReadHeader, CloseArchive".
    std::string Missing;
    for (const auto& [Name, Present] :
         {std::pair{"OpenArchive", Functions.OpenArchive != nullptr},
          std::pair{"ReadHeader", Functions.ReadHeader != nullptr},
          std::pair{"ProcessFile", Functions.ProcessFile != nullptr},
          std::pair{"CloseArchive", Functions.CloseArchive != nullptr}}) {
        if (!Present) {
            Missing += Missing.empty() ? "" : ", ";
            Missing += Name;
        }
    }
    if (!Missing.empty()) {
        Error = Path + " is not a packer plugin: it does not export " + Missing;
        // Module stays set here, and the destructor unloads it.
        return false;
    }
    return true;
}

std::string DefaultPluginPath(const char* Argv0) {
#if defined(_WIN64)
    const char* const Name = "gcf.wcx64";
#else
    const char* const Name = "gcf.wcx";
#endif
#ifdef _WIN32
    // The folder cut from the narrow path by hand, for the reason in Load.
    std::string Program;
    char Buffer[MAX_PATH * 4] = {};
    const DWORD Length = GetModuleFileNameA(nullptr, Buffer, sizeof Buffer);
    // A path that does not fit is cut and reported with the buffer's full size, so a Length that
    // large counts as failure and Argv0 is used.
    if (Length > 0 && Length < sizeof Buffer) {
        Program.assign(Buffer, Length);
    } else if (Argv0 != nullptr) {
        Program = Argv0;
    }
    const size_t Slash = Program.find_last_of("\\/");
    // In a 64-bit program "C:\tools\wcxtool.exe" gives "C:\tools\gcf.wcx64". Without a separator
    // the bare name is left, which Load takes from the current folder.
    return Slash == std::string::npos ? std::string(Name) : Program.substr(0, Slash + 1) + Name;
#else
    std::error_code Failure;
    // On Linux this link names the running program; where it cannot be read, Argv0 takes its
    // place.
    std::filesystem::path Program = std::filesystem::read_symlink("/proc/self/exe", Failure);
    if (Failure) {
        Program.clear();
    }
    if (Program.empty() && Argv0 != nullptr) {
        Program = Argv0;
    }
    return (Program.parent_path() / Name).string();
#endif
}

} // namespace gcf::wcx
