#include "platform/mapped_file.h"

#include <windows.h>

namespace gcf::platform {

bool MapWholeFile(const char* Path, MappedView& View) {
    UnmapWholeFile(View);
    if (Path == nullptr) {
        return false;
    }
    // Read and write sharing: other programs may go on using the cache while
    // it is browsed. OPEN_EXISTING never creates or truncates a file.
    HANDLE File = CreateFileA(Path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (File == INVALID_HANDLE_VALUE) {
        return false;
    }
    // The high part is asked for only to refuse a file whose length would
    // not fit the cache's 32-bit positions, rather than cut it silently. A
    // low part of INVALID_FILE_SIZE cannot be told from a failure, so a file
    // of exactly that length is refused too. A file of length 0 is refused
    // by the mapping call below.
    DWORD SizeHigh = 0;
    const DWORD SizeLow = GetFileSize(File, &SizeHigh);
    if (SizeHigh != 0 || SizeLow == INVALID_FILE_SIZE) {
        CloseHandle(File);
        return false;
    }
    HANDLE Mapping = CreateFileMappingA(File, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (Mapping == nullptr) {
        CloseHandle(File);
        return false;
    }
    const void* Address = MapViewOfFile(Mapping, FILE_MAP_READ, 0, 0, 0);
    CloseHandle(File);
    CloseHandle(Mapping);
    if (Address == nullptr) {
        return false;
    }
    View.Data = static_cast<const uint8_t*>(Address);
    View.Size = SizeLow;
    return true;
}

void UnmapWholeFile(MappedView& View) {
    if (View.Data != nullptr) {
        UnmapViewOfFile(View.Data);
    }
    View = MappedView{};
}

// Windows itself refuses to truncate a file that is mapped, so a destination
// that is the open cache fails to open without a check of ours.
bool IsSameFile(const char* /*Path*/, const FileIdentity& /*Identity*/) {
    return false;
}

} // namespace gcf::platform
