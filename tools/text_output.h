// Text forms for the terminal and for scripts.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>

namespace gcf::tool {

// How a terminal reads bytes of 0x80 and above: as UTF-8, or one character
// per byte, each of which it either shows or takes for a control character.
class TerminalText {
public:
    static TerminalText Utf8() noexcept { return TerminalText(true, {}); }
    // A Unix terminal of one byte a character (Latin-1 and its kin), where
    // 0x80 to 0x9F are the C1 controls.
    static TerminalText SingleByte() noexcept {
        return TerminalText(false, std::bitset<128>().set() << 32);
    }
    // One byte a character, Shown[Byte - 0x80] telling which bytes it shows:
    // a Windows code page, where 0x80 to 0x9F are mostly letters and signs.
    static TerminalText SingleByteShowing(const std::bitset<128>& Shown) noexcept {
        return TerminalText(false, Shown);
    }

    bool IsUtf8() const { return Utf8Text; }
    // For a terminal of one byte a character, whether it shows Byte (0x80 or
    // above) as a character.
    bool Shows(unsigned char Byte) const { return Byte >= 0x80 && High[Byte - 0x80u]; }

private:
    TerminalText(bool IsUtf8, const std::bitset<128>& Shown) noexcept
        : Utf8Text(IsUtf8), High(Shown) {}

    bool Utf8Text;
    std::bitset<128> High; // bit N: byte 0x80 + N
};

// The reading of the current LC_CTYPE locale; on Windows, of the console's
// code page, or of the system's when there is no console (output to a file
// or a pipe).
TerminalText TerminalTextOfLocale();

// A name made safe for one terminal line: control characters (C0, DEL and
// C1) become '?', and so does every byte that is not valid UTF-8 on a UTF-8
// terminal, or that a terminal of one byte a character does not show.
std::string PrintableName(const std::string& Name, const TerminalText& Terminal);
// The same, appended to Out, so that a listing reuses one line's memory.
void AppendPrintableName(std::string& Out, const std::string& Name, const TerminalText& Terminal);

// A JSON string literal, quotes included. Valid UTF-8 passes unchanged;
// every byte that is not part of valid UTF-8 becomes \uFFFD, the
// replacement character, so that any 8-bit name still gives a valid
// document. Such a text is not the name itself: a listing gives its bytes
// beside it (HexBytes).
std::string JsonString(const std::string& Text);
void AppendJsonString(std::string& Out, const std::string& Text);

// 1234567 as "1,234,567", for counts and positions in messages.
std::string Grouped(uint64_t Number);

// Whether Text is valid UTF-8 throughout.
bool IsValidUtf8(const std::string& Text);

// Text's bytes as two lowercase hex digits each: "caf\xE9" gives "636166e9".
std::string HexBytes(const std::string& Text);
// The bytes that Hex spells, either case; false when it spells none.
bool BytesOfHex(const std::string& Hex, std::string& Bytes);

// "1.5 MiB", "12 bytes": for progress, not for listings.
std::string ShortByteCount(uint64_t Bytes);

} // namespace gcf::tool
