// The checksum that a cache keeps for every chunk of a file's data: chunk j
// is the file's bytes 32,768 j to 32,768 (j + 1) - 1, the last one shorter
// when the length is not a multiple of that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace gcf {

inline constexpr uint64_t kChecksumChunkSize = 32768;

// The number of chunks, so of checksums, that Length bytes of data make.
inline constexpr uint64_t ChunkCount(uint64_t Length) {
    return Length / kChecksumChunkSize + (Length % kChecksumChunkSize != 0 ? 1 : 0);
}

// The length of chunk Chunk of Length bytes of data: kChecksumChunkSize for
// every chunk but a short last one, 0 past the end.
inline constexpr uint64_t ChunkLength(uint64_t Chunk, uint64_t Length) {
    if (Chunk >= ChunkCount(Length)) {
        return 0;
    }
    const uint64_t Start = Chunk * kChecksumChunkSize;
    return Length - Start < kChecksumChunkSize ? Length - Start : kChecksumChunkSize;
}

// The checksum of the Size bytes at Bytes (one chunk, at most
// kChecksumChunkSize of them): their Adler-32 started from 0 rather than the
// usual 1, XOR their CRC-32 as zlib computes it.
uint32_t ChunkChecksum(const uint8_t* Bytes, size_t Size);

// The chunk checksums of data that arrives in stretches of any length, in
// order, as it does when it is copied from its source.
class ChunkChecksumStream {
public:
    // Takes the next Size bytes of the data and appends the checksum of each
    // chunk that they complete.
    void Add(const uint8_t* Bytes, size_t Size, std::vector<uint32_t>& Checksums);
    // Appends the checksum of a short last chunk, if bytes of one were taken,
    // and starts over for the next data.
    void Finish(std::vector<uint32_t>& Checksums);

private:
    uint32_t Adler = 0;
    uint32_t Crc = 0;
    uint64_t Taken = 0; // bytes of the chunk that is open
};

} // namespace gcf
