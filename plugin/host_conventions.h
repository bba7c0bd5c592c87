// How paths and attributes are reported. Windows-style hosts read '\' between
// names and the platform's attribute bits; Unix-style hosts, chosen when the
// plugin is built, read '/' and a Unix file mode.
#pragma once

namespace gcf {

#ifdef GCF_UNIX_HOST
inline constexpr char kHostSeparator = '/';
// The owner may write into a folder: on Windows the read-only bit of a
// folder does not stop changes inside it, and a Unix host copies the mode.
inline constexpr int kDirectoryAttributes = 0040000 | 0755; // S_IFDIR | rwxr-xr-x
inline constexpr int kFileAttributes = 0100000 | 0444;      // S_IFREG | r-- for all
#else
inline constexpr char kHostSeparator = '\\';
inline constexpr int kDirectoryAttributes = 0x10 | 0x01; // directory, read-only
inline constexpr int kFileAttributes = 0x01;             // read-only
#endif

} // namespace gcf
