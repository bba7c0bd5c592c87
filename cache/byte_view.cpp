#include "cache/byte_view.h"

#include <cstring>

namespace gcf {

bool ByteView::TextLength(uint64_t Position, uint64_t MaxLength, uint64_t& TextSize) const {
    if (Position >= Length) {
        return false;
    }
    // Position and Window were checked against Length above and below.
    // NOLINTBEGIN(cppcoreguidelines-pro-bounds-pointer-arithmetic)
    const uint64_t Available = Length - Position;
    // The scan stops after MaxLength + 1 bytes so a name without its NUL
    // never costs more than a name of the longest usable length.
    const uint64_t Window = Available < MaxLength + 1 ? Available : MaxLength + 1;
    const void* Nul = std::memchr(Bytes + Position, 0, static_cast<size_t>(Window));
    if (Nul == nullptr) {
        return false;
    }
    TextSize = static_cast<uint64_t>(static_cast<const uint8_t*>(Nul) - (Bytes + Position));
    // NOLINTEND(cppcoreguidelines-pro-bounds-pointer-arithmetic)
    return true;
}

} // namespace gcf
