// Memory for the few large arrays that an open fills at once (an archive's
// item list and its names). Where the system can, a block of 2 MiB and more
// is backed by huge pages (a block from 1 MiB on is rounded up to them): filling it then takes a
// fault per 2 MiB rather than per 4 KiB page, which is much of what opening a large cache costs.
#pragma once

#include <cstddef>
#include <new>
#include <utility>

namespace gcf::platform {

// Bytes, never null; throws std::bad_alloc when the memory cannot be had.
void* AllocateBulk(size_t Bytes);
// Frees a block of AllocateBulk with the same Bytes.
void FreeBulk(void* Block, size_t Bytes) noexcept;

// The members' names are the ones std::vector asks an allocator for.
// NOLINTBEGIN(readability-identifier-naming)
template <typename T> struct BulkAllocator {
    using value_type = T;

    BulkAllocator() = default;
    template <typename U> explicit BulkAllocator(const BulkAllocator<U>& /*Other*/) {}

    T* allocate(size_t Count) {
        if (Count > static_cast<size_t>(-1) / sizeof(T)) {
            throw std::bad_alloc();
        }
        return static_cast<T*>(AllocateBulk(Count * sizeof(T)));
    }
    void deallocate(T* Block, size_t Count) noexcept { FreeBulk(Block, Count * sizeof(T)); }

    // Elements made by growing a vector are left uninitialised, as they are
    // written at once; copies are made as usual.
    template <typename U> void construct(U* Place) noexcept { ::new (static_cast<void*>(Place)) U; }
    template <typename U, typename... Args> void construct(U* Place, Args&&... Values) {
        ::new (static_cast<void*>(Place)) U(std::forward<Args>(Values)...);
    }

    bool operator==(const BulkAllocator& /*Other*/) const { return true; }
    bool operator!=(const BulkAllocator& /*Other*/) const { return false; }
};
// NOLINTEND(readability-identifier-naming)

} // namespace gcf::platform
