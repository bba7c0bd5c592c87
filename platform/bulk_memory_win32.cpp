#include "platform/bulk_memory.h"

namespace gcf::platform {

// Large pages need a privilege that a file manager does not hold, so the
// blocks are plain memory here.
void* AllocateBulk(size_t Bytes) {
    return ::operator new(Bytes);
}

void FreeBulk(void* Block, size_t /*Bytes*/) noexcept {
    ::operator delete(Block);
}

} // namespace gcf::platform
