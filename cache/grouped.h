// Counts and byte positions in the reader's messages, written as a person
// reads them.
#pragma once

#include <cstdint>
#include <string>

namespace gcf {

// 1234567 as "1,234,567".
inline std::string Grouped(uint64_t Number) {
    std::string Digits = std::to_string(Number);
    for (size_t At = Digits.size(); At > 3; At -= 3) {
        Digits.insert(At - 3, 1, ',');
    }
    return Digits;
}

} // namespace gcf
