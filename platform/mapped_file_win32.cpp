#include "platform/mapped_file.h"

#include <windows.h>

#include <cstring>

namespace gcf::platform {

namespace {
// The largest view the address space can take in one piece: in a 32-bit
// process no file of 4 GiB or more can be mapped whole.
constexpr uint64_t kLargestMappableFile = sizeof(void*) == 4 ? 0xFFFFFFFFull : ~0ull;
} // namespace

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
    // A low part of INVALID_FILE_SIZE is a failure only when GetLastError
    // says so; otherwise it is the length of a file of 2^32 - 1 bytes (or
    // more, with the high part). A file of length 0 is refused by the mapping
    // call below.
    DWORD SizeHigh = 0;
    const DWORD SizeLow = GetFileSize(File, &SizeHigh);
    if (SizeLow == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) {
        CloseHandle(File);
        return false;
    }
    const uint64_t Size = static_cast<uint64_t>(SizeHigh) << 32 | SizeLow;
    if (Size > kLargestMappableFile) {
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
    View.Size = Size;
    return true;
}

void UnmapWholeFile(MappedView& View) {
    if (View.Data != nullptr) {
        UnmapViewOfFile(View.Data);
    }
    View = MappedView{};
}

// Windows itself refuses to truncate a file that is mapped, so a destination
// that is an open cache fails to open without a check of ours, and a run
// found inside the view stays there.
void ReleaseTouchedPages(const MappedView& /*View*/) {}

bool IdentifyFile(const char* /*Path*/, FileIdentity& /*Identity*/) {
    return false;
}

bool RunLiesInFile(const MappedView& View, uint64_t Position, uint64_t Length) {
    return Position <= View.Size && Length <= View.Size - Position;
}

CopyResult CopyRun(const MappedView& View, uint64_t Position, uint64_t Length, std::FILE* Stream) {
    if (View.Data == nullptr || !RunLiesInFile(View, Position, Length)) {
        return CopyResult::ReadFailed;
    }
    // The whole run in one write, straight from the view.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic): checked just above.
    const uint8_t* Run = View.Data + Position;
    return std::fwrite(Run, static_cast<size_t>(Length), 1, Stream) == 1 ? CopyResult::Copied
                                                                         : CopyResult::WriteFailed;
}

bool ReadRun(const MappedView& View, uint64_t Position, size_t Length, uint8_t* Buffer) {
    if (View.Data == nullptr || !RunLiesInFile(View, Position, Length)) {
        return false;
    }
    // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic): checked just above.
    std::memcpy(Buffer, View.Data + Position, Length);
    return true;
}

bool ReadAt(const MappedView& View, uint64_t Position, size_t Length, uint8_t* Buffer) {
    return ReadRun(View, Position, Length, Buffer);
}

} // namespace gcf::platform
