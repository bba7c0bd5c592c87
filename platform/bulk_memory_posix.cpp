#include "platform/bulk_memory.h"

#include <sys/mman.h>

namespace gcf::platform {

namespace {

constexpr size_t kHugePage = size_t{2} << 20;
// From half a huge page on, a block is rounded up to whole huge pages: at
// most half of it more stays resident, for a fault per 2 MiB.
constexpr size_t kSmallestBulk = kHugePage / 2;

// A block of whole huge pages, so that its last part can be one too.
size_t MappedLength(size_t Bytes) {
    return (Bytes + kHugePage - 1) / kHugePage * kHugePage;
}

} // namespace

void* AllocateBulk(size_t Bytes) {
    if (Bytes < kSmallestBulk || Bytes > static_cast<size_t>(-1) - kHugePage) {
        return ::operator new(Bytes);
    }
    const size_t Length = MappedLength(Bytes);
    // cppcheck-suppress invalidFunctionArg ; an anonymous mapping takes no descriptor
    void* Block = mmap(nullptr, Length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (Block == MAP_FAILED) {
        throw std::bad_alloc();
    }
#ifdef MADV_HUGEPAGE
    // Only advice: without huge pages the block is plain memory.
    (void)madvise(Block, Length, MADV_HUGEPAGE);
#endif
    return Block;
}

void FreeBulk(void* Block, size_t Bytes) noexcept {
    if (Block == nullptr) {
        return;
    }
    if (Bytes < kSmallestBulk || Bytes > static_cast<size_t>(-1) - kHugePage) {
        ::operator delete(Block);
        return;
    }
    (void)munmap(Block, MappedLength(Bytes));
}

} // namespace gcf::platform
