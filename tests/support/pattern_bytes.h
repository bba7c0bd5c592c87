// Test data that is the same on every run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace gcf::testing {

// Deterministic bytes that differ from one seed to the next and from their
// neighbours, so that a shifted or cut copy shows.
inline std::vector<uint8_t> PatternBytes(size_t Length, uint32_t Seed) {
    std::vector<uint8_t> Data(Length);
    uint32_t State = Seed * 2654435761u + 1;
    for (uint8_t& Byte : Data) {
        State = State * 1103515245u + 12345u;
        Byte = static_cast<uint8_t>(State >> 24);
    }
    return Data;
}

} // namespace gcf::testing
