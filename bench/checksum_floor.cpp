// What one core needs at least to test a file's data: read its bytes into a
// buffer and take the two checksums of each chunk over them in memory. Each
// part is timed on its own, over as many bytes as the file holds, and their
// sum is the floor that a test of the file's data is held against; a last
// pass does all three together, as a reader that checks what it reads would.
//
//   gcf_checksum_floor [--buffer BYTES] FILE
//
// Prints one line, in seconds: "read S crc32 S adler32 S floor S combined S
// bytes N". Run it with the file in the page cache (read once before), as
// the test it is held against finds it.
#include "cache/byte_view.h"
#include "cache/chunk_checksum.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point From) {
    return std::chrono::duration<double>(Clock::now() - From).count();
}

// Reads the whole file through Buffer, handing each stretch read to Take;
// the number of bytes read, or -1 on an error.
template <typename Taker>
int64_t ReadThrough(int File, std::vector<uint8_t>& Buffer, Taker&& Take) {
    int64_t Total = 0;
    for (;;) {
        const ssize_t Got = pread(File, Buffer.data(), Buffer.size(), Total);
        if (Got < 0) {
            return -1;
        }
        if (Got == 0) {
            return Total;
        }
        Take(static_cast<uint64_t>(Got));
        Total += Got;
    }
}

// One of libdeflate's sums over Bytes bytes of the buffer, taken chunk by
// chunk as the cache keeps them, from a buffer that stays in memory; the
// sums are folded into the result so that none is left out.
template <typename Sum>
uint32_t SumOver(const std::vector<uint8_t>& Buffer, uint64_t Bytes, Sum&& Add) {
    const gcf::ByteView Held(Buffer.data(), Buffer.size());
    uint32_t Folded = 0;
    uint64_t Position = 0;
    for (uint64_t Done = 0; Done < Bytes;) {
        uint64_t Take = gcf::kChecksumChunkSize;
        if (Take > Bytes - Done) {
            Take = Bytes - Done;
        }
        if (Position + Take > Held.Size()) {
            Position = 0;
        }
        Folded ^= Add(Held.Run(Position, Take), static_cast<size_t>(Take));
        Position += Take;
        Done += Take;
    }
    return Folded;
}

} // namespace

int main(int Argc, char** Argv) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic): the one view of argv.
    std::vector<std::string> Args(Argv + 1, Argv + Argc);
    size_t BufferSize = size_t{1} << 20;
    if (Args.size() == 3 && Args[0] == "--buffer") {
        BufferSize = std::strtoull(Args[1].c_str(), nullptr, 10);
        Args.erase(Args.begin(), Args.begin() + 2);
    }
    if (Args.size() != 1 || BufferSize < gcf::kChecksumChunkSize) {
        std::fprintf(stderr, "usage: gcf_checksum_floor [--buffer BYTES (32768 or more)] FILE\n");
        return 2;
    }
    const int File = open(Args[0].c_str(), O_RDONLY | O_CLOEXEC);
    if (File < 0) {
        std::perror(Args[0].c_str());
        return 1;
    }
    std::vector<uint8_t> Buffer(BufferSize, 0);

    Clock::time_point Start = Clock::now();
    const int64_t Bytes = ReadThrough(File, Buffer, [](uint64_t) {});
    const double ReadTime = SecondsSince(Start);
    if (Bytes < 0) {
        std::perror(Args[0].c_str());
        return 1;
    }
    const auto Total = static_cast<uint64_t>(Bytes);

    Start = Clock::now();
    const uint32_t Crc = SumOver(Buffer, Total, [](const uint8_t* At, size_t Size) {
        return libdeflate_crc32(0, At, Size);
    });
    const double CrcTime = SecondsSince(Start);
    Start = Clock::now();
    const uint32_t Adler = SumOver(Buffer, Total, [](const uint8_t* At, size_t Size) {
        return libdeflate_adler32(0, At, Size);
    });
    const double AdlerTime = SecondsSince(Start);

    // All three at once: each stretch read is checked chunk by chunk.
    uint32_t Combined = 0;
    Start = Clock::now();
    const int64_t Again = ReadThrough(File, Buffer, [&](uint64_t Got) {
        Combined ^= SumOver(Buffer, Got, [](const uint8_t* At, size_t Size) {
            return gcf::ChunkChecksum(At, Size);
        });
    });
    const double CombinedTime = SecondsSince(Start);
    close(File);
    if (Again != Bytes) {
        std::fprintf(stderr, "gcf_checksum_floor: %s changed between the passes\n",
                     Args[0].c_str());
        return 1;
    }
    std::printf("read %.6f crc32 %.6f adler32 %.6f floor %.6f combined %.6f bytes %llu\n", ReadTime,
                CrcTime, AdlerTime, ReadTime + CrcTime + AdlerTime, CombinedTime,
                static_cast<unsigned long long>(Total));
    // The sums themselves mean nothing here; printed to stderr only when a
    // caller asks, they keep the compiler from leaving any out.
    if (std::getenv("GCF_FLOOR_SUMS") != nullptr) {
        std::fprintf(stderr, "%08x %08x %08x\n", Crc, Adler, Combined);
    }
    return 0;
}
