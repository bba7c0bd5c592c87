/*
 * Answers questions about paths on the destination's file system and makes or removes folders and
 * files there, with one set of bodies over the Win32 narrow calls and one over POSIX and
 * std::filesystem, picked by _WIN32. A change to what a function promises has to be made in both
 * halves. JoinHostPath is common to the two and builds the temporary folder's name, while
 * KindOfHostPath settles whether a failed creation still left a usable folder. Failures come back
 * as return values, some with a text taken from GetLastError, errno or an error_code. The first
 * two hold only the latest failure, so they are read before another system call can replace it.
 */
#include "tools/host_paths.h"

#include "wcx/wcx_library.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#endif

namespace gcf::tool {

namespace {

bool EndsInSeparator(const std::string& Path) {
#ifdef _WIN32
    return !Path.empty() && (Path.back() == '\\' || Path.back() == '/');
#else
    return !Path.empty() && Path.back() == '/';
#endif
}

#ifdef _WIN32
// The code is fetched before SystemMessage runs, since calls made there could replace it. A code
// without a text still gives something to show, such as "error 1234".
std::string LastErrorText() {
    const unsigned long Code = GetLastError();
    const std::string Message = wcx::SystemMessage(Code);
    return Message.empty() ? "error " + std::to_string(Code) : Message;
}
#endif

} // namespace

// An empty Folder gives Name alone, because a separator put before it would turn a relative name
// into one at the root. On POSIX "out" and "a" give "out/a", and "/" and "a" give "/a".
std::string JoinHostPath(const std::string& Folder, const std::string& Name) {
    if (Folder.empty() || EndsInSeparator(Folder)) {
        return Folder + Name;
    }
    return Folder + kHostSeparator + Name;
}

#ifdef _WIN32

// Any failure to read the attributes counts as Missing, not just absence. The reparse test comes
// before the folder test because a junction carries the directory attribute too and would
// otherwise pass for a Folder.
HostPathKind KindOfHostPath(const std::string& Path) {
    const DWORD Attributes = GetFileAttributesA(Path.c_str());
    if (Attributes == INVALID_FILE_ATTRIBUTES) {
        return HostPathKind::Missing;
    }
    if ((Attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        // Symbolic links and junctions lead elsewhere; other reparse points
        // (placeholders of synchronised folders) are what they say.
        WIN32_FIND_DATAA Found;
        // The attributes tell only that there is a reparse point; its tag comes from the find
        // data, in dwReserved0. If that can't be had, Link is the answer.
        HANDLE Search = FindFirstFileA(Path.c_str(), &Found);
        if (Search == INVALID_HANDLE_VALUE) {
            return HostPathKind::Link;
        }
        FindClose(Search);
        if (Found.dwReserved0 == IO_REPARSE_TAG_SYMLINK ||
            Found.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT) {
            return HostPathKind::Link;
        }
    }
    return (Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? HostPathKind::Folder
                                                        : HostPathKind::Other;
}

bool MakeHostFolder(const std::string& Path, std::string& Error) {
    if (CreateDirectoryA(Path.c_str(), nullptr) != 0) {
        return true;
    }
    // Taken before KindOfHostPath, whose own system calls would overwrite the last error.
    const std::string Text = LastErrorText();
    // Made meanwhile by someone else is as good.
    if (KindOfHostPath(Path) == HostPathKind::Folder) {
        return true;
    }
    Error = Text;
    return false;
}

// Works upwards by recursion, then makes folders on the way back. For "C:\a\b" it calls itself
// with "C:\a" and that with "C:". Results on the way are ignored, as the check of Path at the end
// decides.
bool MakeHostFolders(const std::string& Path) {
    if (Path.empty()) {
        return false;
    }
    if (KindOfHostPath(Path) == HostPathKind::Folder) {
        return true;
    }
    std::string Trimmed = Path;
    while (EndsInSeparator(Trimmed)) {
        Trimmed.pop_back();
    }
    // Trailing separators are gone by now, so the cut drops a real name and each call gets a
    // shorter path. Last is 0 for "\a", where nothing is left above to make.
    const size_t Last = Trimmed.find_last_of("\\/");
    if (Last != std::string::npos && Last != 0) {
        // A drive's root ("C:") or a share's is there or not; it is never made.
        (void)MakeHostFolders(Trimmed.substr(0, Last));
    }
    (void)CreateDirectoryA(Path.c_str(), nullptr);
    return KindOfHostPath(Path) == HostPathKind::Folder;
}

bool HostFileSize(const std::string& Path, uint64_t& Size) {
    WIN32_FILE_ATTRIBUTE_DATA Data;
    if (GetFileAttributesExA(Path.c_str(), GetFileExInfoStandard, &Data) == 0 ||
        (Data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return false;
    }
    // Widened before the shift, which would not fit in 32 bits: high 1 and low 5 give 4294967301.
    Size = uint64_t{Data.nFileSizeHigh} << 32 | Data.nFileSizeLow;
    return true;
}

std::string WhyNotReadable(const std::string& Path) {
    const DWORD Attributes = GetFileAttributesA(Path.c_str());
    if (Attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD Code = GetLastError();
        return Code == ERROR_FILE_NOT_FOUND || Code == ERROR_PATH_NOT_FOUND ? "no such file"
                                                                            : LastErrorText();
    }
    if ((Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return "it is a folder";
    }
    // All three share modes are granted, so that a handle another program holds for writing or
    // deleting does not by itself make this open fail.
    HANDLE File = CreateFileA(Path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (File == INVALID_HANDLE_VALUE) {
        return GetLastError() == ERROR_ACCESS_DENIED ? "no permission to read it" : LastErrorText();
    }
    LARGE_INTEGER Size{};
    const bool Empty = GetFileSizeEx(File, &Size) != 0 && Size.QuadPart == 0;
    CloseHandle(File);
    return Empty ? "the file is empty" : std::string();
}

bool RemoveHostFile(const std::string& Path) {
    return DeleteFileA(Path.c_str()) != 0 || GetLastError() == ERROR_FILE_NOT_FOUND;
}

TemporaryFolder::~TemporaryFolder() {
    if (!Made.empty()) {
        (void)RemoveDirectoryA(Made.c_str());
    }
}

// Call it once per object: Made holds one folder, and the destructor removes only that one.
bool TemporaryFolder::Make(std::string& Error) {
    char Base[MAX_PATH + 1] = {};
    const DWORD Length = GetTempPathA(sizeof Base, Base);
    if (Length == 0 || Length > MAX_PATH) {
        Error = "no folder for temporary files: " + LastErrorText();
        return false;
    }
    // A name of this process's that no one else holds yet.
    for (unsigned Attempt = 0; Attempt < 1000; ++Attempt) {
        const std::string Name =
            JoinHostPath(Base, "wcxtool-" + std::to_string(GetCurrentProcessId()) + "-" +
                                   std::to_string(Attempt));
        if (CreateDirectoryA(Name.c_str(), nullptr) != 0) {
            Made = Name;
            return true;
        }
        // Only a name already taken is worth another number; process 4242 tries "wcxtool-4242-0",
        // then "wcxtool-4242-1". Other errors end the search.
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            break;
        }
    }
    Error = "cannot create a temporary folder in " + std::string(Base) + ": " + LastErrorText();
    return false;
}

std::string AbsoluteHostPath(const std::string& Path) {
    std::string Full(MAX_PATH, '\0');
    for (;;) {
        const DWORD Length =
            GetFullPathNameA(Path.c_str(), static_cast<DWORD>(Full.size()), Full.data(), nullptr);
        if (Length == 0) {
            return Path;
        }
        // On success Length leaves out the closing null and so is below the buffer's size;
        // otherwise it is the size needed, null included. A result of 300 characters first returns
        // 301, and the second round returns 300.
        if (Length < Full.size()) {
            Full.resize(Length);
            break;
        }
        Full.resize(Length);
    }
    // "C:\" keeps its separator; "C:\out\" loses it.
    while (Full.size() > 3 && EndsInSeparator(Full)) {
        Full.pop_back();
    }
    return Full;
}

#else

namespace fs = std::filesystem;

HostPathKind KindOfHostPath(const std::string& Path) {
    std::error_code Failure;
    const fs::file_status Status = fs::symlink_status(Path, Failure);
    if (fs::is_symlink(Status)) {
        return HostPathKind::Link;
    }
    if (fs::is_directory(Status)) {
        return HostPathKind::Folder;
    }
    // A status that could not be read, for instance for lack of permission on a folder above, does
    // not count as existing and gives Missing.
    return fs::exists(Status) ? HostPathKind::Other : HostPathKind::Missing;
}

bool MakeHostFolder(const std::string& Path, std::string& Error) {
    std::error_code Failure;
    if (fs::create_directory(Path, Failure)) {
        return true;
    }
    if (KindOfHostPath(Path) == HostPathKind::Folder) {
        return true;
    }
    // create_directory can return false without an error when it finds a folder through a symbolic
    // link, which KindOfHostPath calls a Link; the fixed text covers that case.
    Error = Failure ? Failure.message() : std::string("it exists and is not a folder");
    return false;
}

bool MakeHostFolders(const std::string& Path) {
    if (Path.empty()) {
        return false;
    }
    std::error_code Failure;
    fs::create_directories(Path, Failure);
    // Judged by the outcome, not by create_directories' result, which is false when nothing had to
    // be made. Links are followed here.
    return fs::is_directory(Path, Failure);
}

bool HostFileSize(const std::string& Path, uint64_t& Size) {
    std::error_code Failure;
    const uintmax_t Found = fs::file_size(Path, Failure);
    if (Failure) {
        return false;
    }
    Size = Found;
    return true;
}

std::string WhyNotReadable(const std::string& Path) {
    struct stat Status {};
    if (stat(Path.c_str(), &Status) != 0) {
        return errno == ENOENT ? "no such file" : std::strerror(errno);
    }
    if (S_ISDIR(Status.st_mode)) {
        return "it is a folder";
    }
    // Opened for the answer only: the permission is the caller's, which a
    // look at the mode bits would not tell (root, access lists).
    const int File = open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    // O_NONBLOCK keeps the open from waiting for a writer when Path is a named pipe.
    if (File < 0) {
        return errno == EACCES ? "no permission to read it" : std::strerror(errno);
    }
    (void)close(File);
    // Size 0 means empty only for a regular file; pipes and devices can report 0 and still give
    // data.
    return S_ISREG(Status.st_mode) && Status.st_size == 0 ? "the file is empty" : std::string();
}

bool RemoveHostFile(const std::string& Path) {
    return unlink(Path.c_str()) == 0 || errno == ENOENT;
}

// Made is set only after mkdtemp succeeded, so an object without a folder removes nothing.
TemporaryFolder::~TemporaryFolder() {
    if (!Made.empty()) {
        (void)rmdir(Made.c_str());
    }
}

bool TemporaryFolder::Make(std::string& Error) {
    const char* Base = std::getenv("TMPDIR");
    std::string Template =
        JoinHostPath(Base != nullptr && *Base != '\0' ? Base : "/tmp", "wcxtool-XXXXXX");
    // mkdtemp replaces the six X's in Template's own buffer, so afterwards Template is the
    // folder's real name. An empty TMPDIR counts as unset.
    if (mkdtemp(Template.data()) == nullptr) {
        Error = "cannot create a temporary folder " + Template + ": " + std::strerror(errno);
        return false;
    }
    Made = Template;
    return true;
}

std::string AbsoluteHostPath(const std::string& Path) {
    std::error_code Failure;
    fs::path Full = fs::absolute(Path, Failure).lexically_normal();
    if (Failure) {
        return Path;
    }
    // A trailing separator shows as a missing file name: "/out/" becomes "/out". The root has no
    // relative part and keeps its "/".
    if (!Full.has_filename() && Full.has_relative_path()) {
        Full = Full.parent_path();
    }
    return Full.string();
}

#endif

} // namespace gcf::tool
