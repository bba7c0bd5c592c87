#include "cache/chunk_checksum.h"

#include <libdeflate.h>

namespace gcf {

uint32_t ChunkChecksum(const uint8_t* Bytes, size_t Size) {
    // libdeflate answers a null buffer with the usual start value 1 of
    // Adler-32, not with the start value passed; no bytes leave both sums at 0.
    if (Size == 0) {
        return 0;
    }
    return libdeflate_adler32(0, Bytes, Size) ^ libdeflate_crc32(0, Bytes, Size);
}

} // namespace gcf
