// A bounds-checked window on the bytes of a cache image. Every read of cache
// data goes through it, so no count or offset taken from the file can carry a
// read outside the image.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gcf {

class ByteView {
public:
    ByteView() = default;
    ByteView(const uint8_t* Data, uint64_t Size) : Bytes(Data), Length(Data ? Size : 0) {}

    uint64_t Size() const { return Length; }
    bool Empty() const { return Bytes == nullptr; }

    // True when the Count bytes at Position lie inside the image. Written so
    // that no sum can wrap, whatever the two values are.
    bool Contains(uint64_t Position, uint64_t Count) const {
        return Position <= Length && Count <= Length - Position;
    }

    // The one place that forms addresses inside the image: each is checked
    // by Contains first, so the pointer arithmetic below stays in bounds.
    // NOLINTBEGIN(cppcoreguidelines-pro-bounds-pointer-arithmetic)

    // Reads the 32-bit little-endian word at Position; false when any of its
    // four bytes lies outside the image.
    bool ReadU32LittleEndian(uint64_t Position, uint32_t& Word) const {
        if (!Contains(Position, 4)) {
            return false;
        }
        const uint8_t* At = Bytes + Position;
        Word = static_cast<uint32_t>(At[0]) | static_cast<uint32_t>(At[1]) << 8 |
               static_cast<uint32_t>(At[2]) << 16 | static_cast<uint32_t>(At[3]) << 24;
        return true;
    }

    // Reads Count consecutive 32-bit little-endian words from Position, for
    // a record read whole with one check; false, with Words untouched, when
    // any byte of them lies outside the image.
    template <size_t Count>
    bool ReadU32sLittleEndian(uint64_t Position, uint32_t (&Words)[Count]) const {
        if (!Contains(Position, 4 * uint64_t{Count})) {
            return false;
        }
        for (size_t Index = 0; Index < Count; ++Index) {
            const uint8_t* At = Bytes + Position + 4 * Index;
            Words[Index] = static_cast<uint32_t>(At[0]) | static_cast<uint32_t>(At[1]) << 8 |
                           static_cast<uint32_t>(At[2]) << 16 | static_cast<uint32_t>(At[3]) << 24;
        }
        return true;
    }

    // Asks for the bytes at Position ahead of their read, for walks whose
    // reads jump about the image; nothing is read, and outside the image
    // nothing is asked.
    void Prefetch(uint64_t Position) const {
        if (Position < Length) {
            __builtin_prefetch(Bytes + Position);
        }
    }

    // The address of a run that lies wholly inside the image, or null.
    const uint8_t* Run(uint64_t Position, uint64_t Count) const {
        return Contains(Position, Count) ? Bytes + Position : nullptr;
    }

    // NOLINTEND(cppcoreguidelines-pro-bounds-pointer-arithmetic)

    // Length of the NUL-terminated text at Position when its NUL lies inside
    // the image within MaxLength + 1 bytes; false otherwise.
    bool TextLength(uint64_t Position, uint64_t MaxLength, uint64_t& TextSize) const;

private:
    const uint8_t* Bytes = nullptr;
    uint64_t Length = 0;
};

} // namespace gcf
