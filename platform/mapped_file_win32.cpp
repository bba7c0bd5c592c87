#include "platform/mapped_file.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace gcf::platform {

namespace {

HANDLE HandleOf(const FileSource& Source) {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the handle was stored as an integer.
    return reinterpret_cast<HANDLE>(Source.Handle);
}

bool Holds(const FileSource& Source) {
    return HandleOf(Source) != INVALID_HANDLE_VALUE;
}

bool CurrentSize(const FileSource& Source, uint64_t& Size) {
    LARGE_INTEGER Length;
    if (!Holds(Source) || GetFileSizeEx(HandleOf(Source), &Length) == 0 || Length.QuadPart < 0) {
        return false;
    }
    Size = static_cast<uint64_t>(Length.QuadPart);
    return true;
}

// The largest read handed to ReadFile at once, whose count is a DWORD.
constexpr size_t kLargestRead = size_t{1} << 30;

} // namespace

bool OpenSource(const char* Path, FileSource& Source) {
    CloseSource(Source);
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
    Source.Handle = reinterpret_cast<intptr_t>(File);
    uint64_t Size = 0;
    if (GetFileType(File) != FILE_TYPE_DISK || !CurrentSize(Source, Size) || Size == 0) {
        CloseSource(Source);
        return false;
    }
    Source.Size = Size;
    return true;
}

void CloseSource(FileSource& Source) {
    if (Holds(Source)) {
        CloseHandle(HandleOf(Source));
    }
    Source = FileSource{};
}

// The mapping object is closed at once: the view keeps it alive, and
// nothing else needs it.
bool MapLeadingBytes(const FileSource& Source, uint64_t Length, MappedView& View) {
    UnmapView(View);
    if (!Holds(Source) || Length == 0 || Length > Source.Size || Length > SIZE_MAX) {
        return false;
    }
    HANDLE Mapping =
        CreateFileMappingA(HandleOf(Source), nullptr, PAGE_READONLY,
                           static_cast<DWORD>(Length >> 32), static_cast<DWORD>(Length), nullptr);
    if (Mapping == nullptr) {
        return false;
    }
    const void* Address = MapViewOfFile(Mapping, FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(Length));
    CloseHandle(Mapping);
    if (Address == nullptr) {
        return false;
    }
    View.Data = static_cast<const uint8_t*>(Address);
    View.Size = Length;
    return true;
}

void UnmapView(MappedView& View) {
    if (View.Data != nullptr) {
        UnmapViewOfFile(View.Data);
    }
    View = MappedView{};
}

// Windows has no call that drops a file view's pages from the working set
// without unmapping them; the view is small, the directory alone.
void ReleaseTouchedPages(const MappedView& /*View*/) {}

bool IdentifyFile(const char* /*Path*/, FileIdentity& /*Identity*/) {
    return false;
}

// Windows refuses to cut a file that has a view, whoever asks: the first
// byte's page keeps every destination, this archive's or another's, from
// cutting the cache, at the cost of one page of the address space.
bool GuardAgainstCuts(const FileSource& Source, MappedView& Guard) {
    return MapLeadingBytes(Source, 1, Guard);
}

bool RunLiesInFile(const FileSource& Source, uint64_t Position, uint64_t Length) {
    uint64_t Size = 0;
    return CurrentSize(Source, Size) && Position <= Size && Length <= Size - Position;
}

// ReadFile at an offset, never a read of a view: a view of a file cut short
// by another program raises an exception on first touch of a page past the
// end, which nothing in a host's process may be left to catch; a read only
// comes back short. The offset is set on the handle rather than passed in an
// OVERLAPPED record, which costs Wine a round to its server on every read
// (48 us against 2 us for 10 KB); the handle is this archive's alone, and
// its calls come one after another.
bool ReadAt(const FileSource& Source, uint64_t Position, size_t Length, uint8_t* Buffer) {
    LARGE_INTEGER At;
    At.QuadPart = static_cast<LONGLONG>(Position);
    if (!Holds(Source) || Position > static_cast<uint64_t>(INT64_MAX) ||
        SetFilePointerEx(HandleOf(Source), At, nullptr, FILE_BEGIN) == 0) {
        return false;
    }
    size_t Done = 0;
    while (Done < Length) {
        const size_t Count = Length - Done < kLargestRead ? Length - Done : kLargestRead;
        DWORD Got = 0;
        // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic): Done < Length.
        if (ReadFile(HandleOf(Source), Buffer + Done, static_cast<DWORD>(Count), &Got, nullptr) ==
                0 ||
            Got == 0) {
            return false;
        }
        Done += Got;
    }
    return true;
}

bool CopyInKernel(const FileSource& /*Source*/, uint64_t& /*Position*/, uint64_t& Length,
                  std::FILE* /*Stream*/) {
    return Length == 0;
}

} // namespace gcf::platform
