// The tests' one hash: FNV-1a, 64 bits, enough to tell files apart and to
// see that a cache was not changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace gcf::testing {

inline constexpr uint64_t kHashStart = 0xCBF29CE484222325ull;

// Hash goes on from an earlier call's result, so a file can be hashed in parts.
inline uint64_t HashBytes(const uint8_t* Data, size_t Length, uint64_t Hash = kHashStart) {
    for (size_t I = 0; I < Length; ++I) {
        Hash = (Hash ^ Data[I]) * 0x100000001B3ull;
    }
    return Hash;
}

inline uint64_t HashBytes(const std::vector<uint8_t>& Data) {
    return HashBytes(Data.data(), Data.size());
}

} // namespace gcf::testing
