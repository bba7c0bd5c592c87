/*
 * Takes a stream's device and inode numbers from its open descriptor, and later unlinks a path
 * only if lstat finds the same pair there.
 */
#include "platform/destination_file.h"

#include <sys/stat.h>
#include <unistd.h>

namespace gcf::platform {

bool IdentifyRegularStream(std::FILE* Stream, FileIdentity& Identity) {
    // Cleared first, so that a failure below leaves Known false, which RemoveIfStillFile refuses.
    Identity = FileIdentity{};
    struct stat Status {};
    const int Descriptor = Stream != nullptr ? fileno(Stream) : -1;
    if (Descriptor < 0 || fstat(Descriptor, &Status) != 0 || !S_ISREG(Status.st_mode)) {
        return false;
    }
    Identity.Device = static_cast<uint64_t>(Status.st_dev);
    Identity.Inode = static_cast<uint64_t>(Status.st_ino);
    Identity.Known = true;
    return true;
}

// lstat, so that a symbolic link put at the path names itself, not the file
// it points to.
bool RemoveIfStillFile(const char* Path, const FileIdentity& Identity) {
    struct stat Status {};
    if (!Identity.Known || Path == nullptr || lstat(Path, &Status) != 0 ||
        !S_ISREG(Status.st_mode)) {
        return false;
    }
    // Known is set to true here because FileIdentity's equality fails unless both sides have it.
    const FileIdentity AtPath{static_cast<uint64_t>(Status.st_dev),
                              static_cast<uint64_t>(Status.st_ino), true};
    return AtPath == Identity && unlink(Path) == 0;
}

} // namespace gcf::platform
