// Text forms for the terminal and for scripts.
#pragma once

#include <cstdint>
#include <string>

namespace gcf::tool {

// How a terminal reads bytes of 0x80 and above: as UTF-8, or one character
// per byte, where 0x80 to 0x9F are control characters.
enum class TerminalText : uint8_t { Utf8, SingleByte };

// The reading of the current LC_CTYPE locale (or, on Windows, the console's
// code page).
TerminalText TerminalTextOfLocale();

// A name made safe for one terminal line: control characters (C0, DEL and
// C1) become '?', and so does every byte that is not valid UTF-8 on a UTF-8
// terminal.
std::string PrintableName(const std::string& Name, TerminalText Terminal);

// A JSON string literal, quotes included. Valid UTF-8 passes unchanged;
// every byte that is not part of valid UTF-8 becomes \u00XX, its Latin-1
// reading, so that any 8-bit name still gives a valid document.
std::string JsonString(const std::string& Text);

// "1.5 MiB", "12 bytes": for progress, not for listings.
std::string ShortByteCount(uint64_t Bytes);

} // namespace gcf::tool
