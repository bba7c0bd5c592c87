// Text forms for the terminal and for scripts.
#pragma once

#include <cstdint>
#include <string>

namespace gcf::tool {

// A name made safe for one terminal line: control characters become '?'.
std::string PrintableName(const std::string& Name);

// A JSON string literal, quotes included. Valid UTF-8 passes unchanged;
// every byte that is not part of valid UTF-8 becomes \u00XX, its Latin-1
// reading, so that any 8-bit name still gives a valid document.
std::string JsonString(const std::string& Text);

// "1.5 MiB", "12 bytes": for progress, not for listings.
std::string ShortByteCount(uint64_t Bytes);

} // namespace gcf::tool
