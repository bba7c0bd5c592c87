// The destination's file system as wcxtool uses it, in paths of narrow text:
// the bytes that a WCX plugin reports and that it takes in DestName. On
// Windows that text is in the system's code page, so only the narrow ("A")
// functions see the same names as the plugin's own file calls; no path
// passes through another encoding.
#pragma once

#include <cstdint>
#include <string>

namespace gcf::tool {

#ifdef _WIN32
inline constexpr char kHostSeparator = '\\';
#else
inline constexpr char kHostSeparator = '/';
#endif

// Folder, the host's separator unless Folder ends in one, then Name.
std::string JoinHostPath(const std::string& Folder, const std::string& Name);

enum class HostPathKind : uint8_t { Missing, Folder, Link, Other };

// What Path names, a symbolic link (on Windows any reparse point) not
// followed.
HostPathKind KindOfHostPath(const std::string& Path);

// Makes the folder Path, whose parent exists; false with Error set when it
// can be neither made nor found as a folder.
bool MakeHostFolder(const std::string& Path, std::string& Error);

// Makes Path and every missing folder above it; true when Path is a folder
// at the end.
bool MakeHostFolders(const std::string& Path);

// The size of the file at Path; false when there is none.
bool HostFileSize(const std::string& Path, uint64_t& Size);

// Why the file at Path cannot be read as an archive, in words ("no such
// file", "it is a folder", "no permission to read it", "the file is empty"),
// or empty when nothing is seen against it. Asked only after a plugin
// refused the file, since another plugin may take what this finds odd.
std::string WhyNotReadable(const std::string& Path);

// Removes the file at Path; true when none is there afterwards.
bool RemoveHostFile(const std::string& Path);

// A folder of the tool's own in the system's folder for temporary files,
// for files that it writes, copies out and removes one by one. The folder is
// removed with the object, and only when empty: nothing of anyone else's
// goes with it.
class TemporaryFolder {
public:
    TemporaryFolder() = default;
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    // Makes the folder; false with Error set when none can be made.
    bool Make(std::string& Error);
    const std::string& Path() const { return Made; }

private:
    std::string Made;
};

// Path made absolute and normalised, without a trailing separator, for
// messages; Path itself when that fails.
std::string AbsoluteHostPath(const std::string& Path);

} // namespace gcf::tool
