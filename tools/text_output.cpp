/*
 * Turns names, byte strings and counts into text for a terminal line, a JSON document or a hex
 * field, and reads hex back into bytes. TerminalTextOfLocale finds out once how the terminal reads
 * bytes of 0x80 and above, and the name printers take that result as an argument.
 * Utf8SequenceLength is the one judge of UTF-8 here: the name printer, the JSON writer and the
 * validity check step through text by the length it returns, and each decides for itself what a 0
 * means. The Append forms add to the caller's string without clearing it.
 */
#include "tools/text_output.h"

#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <langinfo.h>
#endif

namespace gcf::tool {

namespace {

// Length of the valid UTF-8 sequence at Text[At], or 0.
size_t Utf8SequenceLength(const std::string& Text, size_t At) {
    const auto Lead = static_cast<unsigned char>(Text[At]);
    size_t Length = 0;
    // The smallest code point that needs this many bytes. E0 80 AF decodes to 0x2F, below 0x800,
    // so it is refused as overlong.
    uint32_t Lowest = 0;
    uint32_t Code = 0;
    // C0 and C1 could only begin overlong forms, and F5 and above only code points past U+10FFFF,
    // so neither counts as a lead byte.
    if (Lead >= 0xC2 && Lead <= 0xDF) {
        Length = 2;
        Lowest = 0x80;
        Code = Lead & 0x1Fu;
    } else if (Lead >= 0xE0 && Lead <= 0xEF) {
        Length = 3;
        Lowest = 0x800;
        Code = Lead & 0x0Fu;
    } else if (Lead >= 0xF0 && Lead <= 0xF4) {
        Length = 4;
        Lowest = 0x10000;
        Code = Lead & 0x07u;
    } else {
        return 0;
    }
    // At must lie inside Text, or this unsigned subtraction would wrap.
    if (Text.size() - At < Length) {
        return 0;
    }
    for (size_t I = 1; I < Length; ++I) {
        const auto Next = static_cast<unsigned char>(Text[At + I]);
        if ((Next & 0xC0u) != 0x80u) {
            return 0;
        }
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        Code = Code << 6 | (Next & 0x3Fu);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
    if (Code < Lowest || (Code >= 0xD800 && Code <= 0xDFFF) || Code > 0x10FFFF) {
        return 0;
    }
    return Length;
}

void AppendEscape(std::string& Out, unsigned Value) {
    // Backslash, 'u', four digits and the terminating zero take seven bytes; the callers pass
    // nothing above 0xFFFD.
    char Escape[8];
    std::snprintf(Escape, sizeof Escape, "\\u%04X", Value);
    Out += Escape;
}

} // namespace

TerminalText TerminalTextOfLocale() {
#ifdef _WIN32
    UINT CodePage = GetConsoleOutputCP();
    if (CodePage == 0) {
        CodePage = GetACP();
    }
    if (CodePage == CP_UTF8) {
        return TerminalText::Utf8();
    }
    // A byte is shown when the code page has a character for it on its own
    // that is not a control; a lead byte of a double-byte code page is not.
    std::bitset<128> Shown;
    for (unsigned Byte = 0x80; Byte <= 0xFF; ++Byte) {
        const char Narrow = static_cast<char>(Byte);
        wchar_t Wide[2] = {};
        // The flag makes an invalid byte fail with length 0 instead of turning into a substitute
        // character. Wide starts as zeros, so its test below is defined after a failure too.
        const int Length = MultiByteToWideChar(CodePage, MB_ERR_INVALID_CHARS, &Narrow, 1, Wide, 2);
        const bool Printable =
            (Wide[0] >= 0x20 && Wide[0] < 0x7F) || (Wide[0] >= 0xA0 && Wide[0] != 0xFFFD);
        Shown[Byte - 0x80] = Length == 1 && Printable;
    }
    return TerminalText::SingleByteShowing(Shown);
#else
    // Answers for the locale now in force, so setlocale has to run first; until then a program is
    // in the "C" locale.
    const char* CodeSet = nl_langinfo(CODESET);
    return CodeSet != nullptr && std::strcmp(CodeSet, "UTF-8") == 0 ? TerminalText::Utf8()
                                                                    : TerminalText::SingleByte();
#endif
}

std::string PrintableName(const std::string& Name, const TerminalText& Terminal) {
    std::string Out;
    // The result is never longer than Name, since a '?' stands for one or two bytes and the rest
    // is copied. TextBlock in wcxtool.cpp sizes its lines by this.
    Out.reserve(Name.size());
    AppendPrintableName(Out, Name, Terminal);
    return Out;
}

void AppendPrintableName(std::string& Out, const std::string& Name, const TerminalText& Terminal) {
    for (size_t I = 0; I < Name.size();) {
        // Printable ASCII, most names, goes over in runs.
        size_t Plain = I;
        while (Plain < Name.size() && static_cast<unsigned char>(Name[Plain]) >= 0x20 &&
               static_cast<unsigned char>(Name[Plain]) < 0x7F) {
            ++Plain;
        }
        if (Plain != I) {
            Out.append(Name, I, Plain - I);
            I = Plain;
            continue;
        }
        const auto Byte = static_cast<unsigned char>(Name[I]);
        if (Byte < 0x20 || Byte == 0x7F) {
            Out += '?';
            ++I;
        } else if (Byte < 0x80) {
            Out += Name[I];
            ++I;
        } else if (!Terminal.IsUtf8()) {
            Out += Terminal.Shows(Byte) ? Name[I] : '?';
            ++I;
        } else {
            // U+0080 to U+009F are the C1 controls, spelt C2 80 to C2 9F.
            const size_t Length = Utf8SequenceLength(Name, I);
            // The length test comes first, so Name[I + 1] is known to exist.
            const bool Control =
                Length == 2 && Byte == 0xC2 && static_cast<unsigned char>(Name[I + 1]) <= 0x9F;
            if (Length == 0 || Control) {
                Out += '?';
                // A malformed byte is passed alone, so that good text right after it survives: E2
                // 41 gives "?A". A C1 control is passed whole and leaves one '?', not two.
                I += Length == 0 ? 1 : Length;
            } else {
                Out.append(Name, I, Length);
                I += Length;
            }
        }
    }
}

std::string JsonString(const std::string& Text) {
    std::string Out;
    AppendJsonString(Out, Text);
    return Out;
}

void AppendJsonString(std::string& Out, const std::string& Text) {
    Out += '"';
    for (size_t I = 0; I < Text.size();) {
        const auto Byte = static_cast<unsigned char>(Text[I]);
        if (Byte >= 0x80) {
            const size_t Length = Utf8SequenceLength(Text, I);
            if (Length == 0) {
                // One escape per bad byte: a cut-off E2 82 gives two.
                AppendEscape(Out, 0xFFFD);
                ++I;
            } else {
                Out.append(Text, I, Length);
                I += Length;
            }
            continue;
        }
        switch (Byte) {
        case '"':
            Out += "\\\"";
            break;
        case '\\':
            Out += "\\\\";
            break;
        case '\n':
            Out += "\\n";
            break;
        case '\r':
            Out += "\\r";
            break;
        case '\t':
            Out += "\\t";
            break;
        default:
            // JSON demands escapes only below 0x20; DEL is escaped as well.
            if (Byte < 0x20 || Byte == 0x7F) {
                AppendEscape(Out, Byte);
            } else {
                Out += static_cast<char>(Byte);
            }
        }
        ++I;
    }
    Out += '"';
}

std::string Grouped(uint64_t Number) {
    std::string Digits = std::to_string(Number);
    // Works from the right, so a comma put in never shifts the places still to come: 1234567
    // becomes 1234,567, then 1,234,567. Three digits or fewer stay as they are.
    for (size_t At = Digits.size(); At > 3; At -= 3) {
        Digits.insert(At - 3, 1, ',');
    }
    return Digits;
}

// Empty text counts as valid, and control characters are not refused.
bool IsValidUtf8(const std::string& Text) {
    for (size_t I = 0; I < Text.size();) {
        if (static_cast<unsigned char>(Text[I]) < 0x80) {
            ++I;
            continue;
        }
        const size_t Length = Utf8SequenceLength(Text, I);
        if (Length == 0) {
            return false;
        }
        I += Length;
    }
    return true;
}

std::string HexBytes(const std::string& Text) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string Hex;
    Hex.reserve(Text.size() * 2);
    for (const char Character : Text) {
        // Where char is signed, a byte such as 0xE9 would be negative and index outside kDigits.
        const auto Byte = static_cast<unsigned char>(Character);
        Hex += kDigits[Byte >> 4];
        Hex += kDigits[Byte & 0x0Fu];
    }
    return Hex;
}

// Use Bytes only after true: an odd length leaves its old content, a bad digit leaves the bytes
// decoded before it. An empty Hex succeeds with no bytes. The two arguments must be different
// strings, as Bytes is cleared before Hex is read.
bool BytesOfHex(const std::string& Hex, std::string& Bytes) {
    const auto Digit = [](char Character) {
        if (Character >= '0' && Character <= '9') {
            return Character - '0';
        }
        if (Character >= 'a' && Character <= 'f') {
            return Character - 'a' + 10;
        }
        return Character >= 'A' && Character <= 'F' ? Character - 'A' + 10 : -1;
    };
    if (Hex.size() % 2 != 0) {
        return false;
    }
    Bytes.clear();
    for (size_t I = 0; I < Hex.size(); I += 2) {
        const int High = Digit(Hex[I]);
        const int Low = Digit(Hex[I + 1]);
        if (High < 0 || Low < 0) {
            return false;
        }
        // "e9" gives 14 << 4 | 9, which is 0xE9.
        Bytes += static_cast<char>(High << 4 | Low);
    }
    return true;
}

std::string ShortByteCount(uint64_t Bytes) {
    static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
    if (Bytes < 1024) {
        return std::to_string(Bytes) + (Bytes == 1 ? " byte" : " bytes");
    }
    double Value = static_cast<double>(Bytes) / 1024.0;
    size_t Unit = 0;
    // 1572864 bytes are 1536.0 KiB, then 1.5 MiB. The second test stops at the last unit, so 2^50
    // bytes read "1024.0 TiB".
    while (Value >= 1024.0 && Unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
        Value /= 1024.0;
        ++Unit;
    }
    // The largest count gives "16777216.0 TiB", well within the buffer.
    char Text[32];
    std::snprintf(Text, sizeof Text, "%.1f %s", Value, kUnits[Unit]);
    return Text;
}

} // namespace gcf::tool
