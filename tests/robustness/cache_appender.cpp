// Helper process of the shared-cache test: it reads and grows a cache file
// that the test process holds open. Commands come one a line on stdin:
//   append N   read the whole file, then append N bytes; the byte at file
//              position P is (P * 131 + 17) mod 256. Replies
//              "<bytes read> <FNV-1a of them> <size after>".
//   quit       exit 0.
#include "tests/support/hash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

bool ReadAll(const char* Path, uint64_t& Length, uint64_t& Hash) {
    const int Descriptor = open(Path, O_RDONLY | O_CLOEXEC);
    if (Descriptor < 0) {
        return false;
    }
    Length = 0;
    Hash = gcf::testing::HashBytes(nullptr, 0);
    uint8_t Buffer[65536];
    ssize_t Got = 0;
    while ((Got = read(Descriptor, Buffer, sizeof Buffer)) > 0) {
        Hash = gcf::testing::HashBytes(Buffer, static_cast<size_t>(Got), Hash);
        Length += static_cast<uint64_t>(Got);
    }
    close(Descriptor);
    return Got == 0;
}

bool Append(const char* Path, uint64_t Count, uint64_t& SizeAfter) {
    const int Descriptor = open(Path, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (Descriptor < 0) {
        return false;
    }
    struct stat Status {};
    if (fstat(Descriptor, &Status) != 0) {
        close(Descriptor);
        return false;
    }
    const auto Start = static_cast<uint64_t>(Status.st_size);
    std::vector<uint8_t> Bytes(static_cast<size_t>(Count));
    for (uint64_t I = 0; I < Count; ++I) {
        Bytes[static_cast<size_t>(I)] = static_cast<uint8_t>((Start + I) * 131 + 17);
    }
    const bool Whole =
        write(Descriptor, Bytes.data(), Bytes.size()) == static_cast<ssize_t>(Bytes.size());
    SizeAfter = Start + Count;
    return close(Descriptor) == 0 && Whole;
}

} // namespace

int main(int Count, char** Arguments) {
    if (Count != 2) {
        std::fprintf(stderr, "usage: %s CACHE\n", Arguments[0]);
        return 2;
    }
    char Line[128];
    while (std::fgets(Line, sizeof Line, stdin) != nullptr) {
        uint64_t Bytes = 0;
        if (std::strncmp(Line, "quit", 4) == 0) {
            return 0;
        }
        if (std::sscanf(Line, "append %" SCNu64, &Bytes) != 1) {
            std::fprintf(stderr, "unknown command: %s", Line);
            return 2;
        }
        uint64_t Length = 0;
        uint64_t Hash = 0;
        uint64_t SizeAfter = 0;
        if (!ReadAll(Arguments[1], Length, Hash) || !Append(Arguments[1], Bytes, SizeAfter)) {
            std::perror(Arguments[1]);
            return 1;
        }
        std::printf("%" PRIu64 " %" PRIu64 " %" PRIu64 "\n", Length, Hash, SizeAfter);
        std::fflush(stdout);
    }
    return 1;
}
