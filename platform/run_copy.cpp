// Reading and copying runs of an open cache file by position, the same on
// every platform: each platform gives only the read at a position, the
// file's current size and, where it has one, a copy inside the kernel.
#include "platform/mapped_file.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace gcf::platform {

namespace {
// The buffer on the stack for copies that cannot have a larger one: large
// enough that the calls cost little beside the copy, small enough for any
// host thread's stack.
constexpr size_t kChunkSize = size_t{64} * 1024;
// The buffer of a long copy: a megabyte a read and a write.
constexpr size_t kLargeBuffer = size_t{1} << 20;
} // namespace

// Through the stream, as any writer of it would: what a full disk or a
// failing device reports, and when, stays what the stream makes of it.
CopyResult CopyThroughBuffer(const FileSource& Source, uint64_t Position, uint64_t Length,
                             std::FILE* Stream, uint8_t* Buffer, size_t BufferSize) {
    while (Length > 0) {
        const size_t Count = Length < BufferSize ? static_cast<size_t>(Length) : BufferSize;
        if (!ReadAt(Source, Position, Count, Buffer)) {
            return CopyResult::ReadFailed;
        }
        if (std::fwrite(Buffer, 1, Count, Stream) != Count) {
            return CopyResult::WriteFailed;
        }
        Position += Count;
        Length -= Count;
    }
    return CopyResult::Copied;
}

// A run that the file does not hold fails its read, and a read that comes
// back whole brought bytes that the file held. The kernel's copy gives no
// such word, so after it the size is checked again: a cut during the copy
// fails it even where the calls came back whole. It writes past the stream,
// so the stream is emptied first.
CopyResult CopyRun(const FileSource& Source, uint64_t Position, uint64_t Length,
                   std::FILE* Stream) {
    uint64_t From = Position;
    uint64_t Left = Length;
    CopyResult Result = CopyResult::Copied;
    if (std::fflush(Stream) != 0 || !CopyInKernel(Source, From, Left, Stream)) {
        // A megabyte a round where memory allows, the stack's chunk otherwise.
        const size_t Wanted = Left < kLargeBuffer ? static_cast<size_t>(Left) : kLargeBuffer;
        std::unique_ptr<uint8_t[]> Large;
        if (Wanted > kChunkSize) {
            Large.reset(new (std::nothrow) uint8_t[Wanted]);
        }
        uint8_t Chunk[kChunkSize];
        Result = Large ? CopyThroughBuffer(Source, From, Left, Stream, Large.get(), Wanted)
                       : CopyThroughBuffer(Source, From, Left, Stream, Chunk, sizeof Chunk);
    }
    const bool CopiedInKernel = From != Position;
    if (Result == CopyResult::Copied && CopiedInKernel &&
        !RunLiesInFile(Source, Position, Length)) {
        return CopyResult::ReadFailed;
    }
    return Result;
}

// The same check as CopyRun's, since a cut during the read can leave bytes
// that the file no longer holds.
bool ReadRun(const FileSource& Source, uint64_t Position, size_t Length, uint8_t* Buffer) {
    return ReadAt(Source, Position, Length, Buffer) && RunLiesInFile(Source, Position, Length);
}

} // namespace gcf::platform
