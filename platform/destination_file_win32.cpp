#include "platform/destination_file.h"

#include <io.h>
#include <windows.h>

namespace gcf::platform {

namespace {

// The volume's serial number and the file's index name one file on Windows.
bool IdentifyHandle(HANDLE File, FileIdentity& Identity) {
    BY_HANDLE_FILE_INFORMATION Information{};
    if (GetFileType(File) != FILE_TYPE_DISK || !GetFileInformationByHandle(File, &Information) ||
        (Information.dwFileAttributes &
         (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) != 0) {
        return false;
    }
    Identity.Device = Information.dwVolumeSerialNumber;
    Identity.Inode = uint64_t{Information.nFileIndexHigh} << 32 | Information.nFileIndexLow;
    Identity.Known = true;
    return true;
}

} // namespace

bool IdentifyRegularStream(std::FILE* Stream, FileIdentity& Identity) {
    Identity = FileIdentity{};
    const int Descriptor = Stream != nullptr ? _fileno(Stream) : -1;
    const intptr_t Handle = Descriptor >= 0 ? _get_osfhandle(Descriptor) : -1;
    if (Handle == -1) {
        return false;
    }
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the C runtime hands the handle as an integer.
    return IdentifyHandle(reinterpret_cast<HANDLE>(Handle), Identity);
}

// The path is opened without following a reparse point, so that a link put
// there names itself; it is closed again before the delete, which Windows
// refuses while any handle without delete sharing is open.
bool RemoveIfStillFile(const char* Path, const FileIdentity& Identity) {
    if (!Identity.Known || Path == nullptr) {
        return false;
    }
    HANDLE File = CreateFileA(Path, FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (File == INVALID_HANDLE_VALUE) {
        return false;
    }
    FileIdentity AtPath;
    const bool Same = IdentifyHandle(File, AtPath) && AtPath == Identity;
    CloseHandle(File);
    return Same && DeleteFileA(Path) != 0;
}

} // namespace gcf::platform
