#include "cache/chunk_checksum.h"

#include "cache/byte_view.h"

#include <libdeflate.h>

#include <algorithm>

namespace gcf {

uint32_t ChunkChecksum(const uint8_t* Bytes, size_t Size) {
    // libdeflate answers a null buffer with the usual start value 1 of
    // Adler-32, not with the start value passed; no bytes leave both sums at 0.
    if (Size == 0) {
        return 0;
    }
    return libdeflate_adler32(0, Bytes, Size) ^ libdeflate_crc32(0, Bytes, Size);
}

void ChunkChecksumStream::Add(const uint8_t* Bytes, size_t Size, std::vector<uint32_t>& Checksums) {
    const ByteView Stretch(Bytes, Size);
    for (uint64_t Done = 0; Done < Stretch.Size();) {
        const uint64_t Take = std::min(Stretch.Size() - Done, kChecksumChunkSize - Taken);
        const uint8_t* Part = Stretch.Run(Done, Take);
        Adler = libdeflate_adler32(Adler, Part, static_cast<size_t>(Take));
        Crc = libdeflate_crc32(Crc, Part, static_cast<size_t>(Take));
        Taken += Take;
        Done += Take;
        if (Taken == kChecksumChunkSize) {
            Finish(Checksums);
        }
    }
}

void ChunkChecksumStream::Finish(std::vector<uint32_t>& Checksums) {
    if (Taken != 0) {
        Checksums.push_back(Adler ^ Crc);
    }
    Adler = 0;
    Crc = 0;
    Taken = 0;
}

} // namespace gcf
