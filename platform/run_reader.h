// Random-access reads of a cache's bytes through a descriptor of its own, so
// that a file cut short while it is in use gives a failed read, never a fault
// on a page of a mapped view.
#pragma once

#include "platform/mapped_file.h"

#include <cstddef>
#include <cstdint>

namespace gcf::platform {

class RunReader {
public:
    RunReader() = default;
    ~RunReader();
    RunReader(const RunReader&) = delete;
    RunReader& operator=(const RunReader&) = delete;

    // Opens Path for reading; false unless it is the file Identity describes,
    // so that a file put in its place since it was mapped is not read.
    bool Open(const char* Path, const FileIdentity& Identity);
    void Close();

    // Reads exactly Count bytes at Position. False when the file no longer
    // holds them, before or after the read, or the read fails or comes up short.
    bool ReadExactly(uint64_t Position, size_t Count, uint8_t* Buffer) const;

private:
    bool Holds(uint64_t Position, size_t Count) const;

    int Descriptor = -1;
};

} // namespace gcf::platform
