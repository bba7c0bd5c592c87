/*
 * Binds a descriptor to a file already identified by device and inode, then serves positioned
 * reads from it. Until Open succeeds, and again after Close, ReadExactly returns false. pread
 * takes its own offset, so one read leaves no file position behind for the next.
 */
#include "platform/run_reader.h"

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace gcf::platform {

RunReader::~RunReader() {
    Close();
}

bool RunReader::Open(const char* Path, const FileIdentity& Identity) {
    // Dropping the old descriptor first means a failed Open leaves the reader closed, not on the
    // previous file.
    Close();
    if (Path == nullptr || !Identity.Known) {
        return false;
    }
    const int Opened = open(Path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (Opened < 0) {
        return false;
    }
    struct stat Status {};
    // Asking the descriptor, not the path, ties the answer to the file that will be read, even if
    // the path is renamed meanwhile.
    if (fstat(Opened, &Status) != 0 || static_cast<uint64_t>(Status.st_dev) != Identity.Device ||
        static_cast<uint64_t>(Status.st_ino) != Identity.Inode) {
        close(Opened);
        return false;
    }
    Descriptor = Opened;
    return true;
}

void RunReader::Close() {
    if (Descriptor >= 0) {
        close(Descriptor);
        // Keeps the destructor from closing a number the system may have reused.
        Descriptor = -1;
    }
}

bool RunReader::Holds(uint64_t Position, size_t Count) const {
    struct stat Status {};
    if (fstat(Descriptor, &Status) != 0 || Status.st_size < 0) {
        return false;
    }
    const auto Size = static_cast<uint64_t>(Status.st_size);
    // Subtracting avoids a wrapping sum: with Size 100, Position 90 and Count 20, 20 <= 10 fails.
    return Position <= Size && Count <= Size - Position;
}

bool RunReader::ReadExactly(uint64_t Position, size_t Count, uint8_t* Buffer) const {
    constexpr auto kLargestOffset = static_cast<uint64_t>(std::numeric_limits<off_t>::max());
    if (Descriptor < 0 || Position > kLargestOffset || !Holds(Position, Count)) {
        return false;
    }
    size_t Done = 0;
    // NOLINTBEGIN(cppcoreguidelines-pro-bounds-pointer-arithmetic): Done < Count, inside Buffer.
    while (Done < Count) {
        // pread may return fewer bytes than asked, so each pass resumes at Done.
        const ssize_t Got =
            pread(Descriptor, &Buffer[Done], Count - Done, static_cast<off_t>(Position + Done));
        if (Got < 0 && errno == EINTR) {
            continue;
        }
        if (Got <= 0) {
            return false; // an error, or the end of a file cut during the read
        }
        Done += static_cast<size_t>(Got);
    }
    // NOLINTEND(cppcoreguidelines-pro-bounds-pointer-arithmetic)
    // A cut after the read began may have left bytes that the file no longer holds.
    return Holds(Position, Count);
}

} // namespace gcf::platform
