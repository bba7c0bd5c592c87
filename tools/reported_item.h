// What a WCX plugin reports for one item, read in either of the two
// conventions that hosts meet, and the checks that decide where in the
// destination folder the item may go.
#pragma once

#include "wcx/wcx_interface.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace gcf::tool {

// The bits of the two conventions.
namespace item_bits {

inline constexpr int kUnixTypeMask = 0170000;
inline constexpr int kUnixDirectory = 0040000;
inline constexpr int kUnixRegular = 0100000;
inline constexpr int kUnixLink = 0120000;
inline constexpr int kUnixModeBits = 0177777;
inline constexpr int kUnixWriteBits = 0222;

inline constexpr int kWindowsReadOnly = 0x01;
inline constexpr int kWindowsHidden = 0x02;
inline constexpr int kWindowsSystem = 0x04;
inline constexpr int kWindowsDirectory = 0x10;
inline constexpr int kWindowsArchive = 0x20;

} // namespace item_bits

// Windows-style plugins report attribute bits (0x10 folder, 0x01 read-only)
// and '\' between names; Unix-style plugins report a file mode and '/'.
enum class Convention { Windows, Unix };

struct ReportedItem {
    std::string Name; // as reported, up to the NUL
    int Attributes = 0;
    uint32_t Size = 0;
    Convention Style = Convention::Windows;
    bool IsDirectory = false;
    bool IsReadOnly = false;
    bool IsLink = false;
};

// A Unix mode of an item in an archive carries the file type of a folder, a
// file or a link in bits 12 to 15 and nothing above them; Windows attribute
// values rarely have those bits, and then mostly with other type values
// (0x1000 offline, 0x2000 not indexed) or higher bits. Left ambiguous: a
// Windows value whose only high bits are 0x4000 (encrypted), 0x8000 or 0xA000.
inline Convention ConventionOf(int Attributes) {
    if ((Attributes & ~item_bits::kUnixModeBits) != 0) {
        return Convention::Windows;
    }
    const int Type = Attributes & item_bits::kUnixTypeMask;
    return Type == item_bits::kUnixDirectory || Type == item_bits::kUnixRegular ||
                   Type == item_bits::kUnixLink
               ? Convention::Unix
               : Convention::Windows;
}

// Reads the record that ReadHeader filled. The name ends at the first NUL or
// at the end of the field, whichever comes first.
ReportedItem ReadReportedItem(const tHeaderData& Header);
// The same into Item, whose name's memory is used again.
void ReadReportedItem(const tHeaderData& Header, ReportedItem& Item);
// Everything but the name into Item, for a listing that takes the name
// straight from the record.
inline void ReadReportedFields(const tHeaderData& Header, ReportedItem& Item) {
    Item.Attributes = Header.FileAttr;
    Item.Size = static_cast<uint32_t>(Header.UnpSize);
    Item.Style = ConventionOf(Header.FileAttr);
    if (Item.Style == Convention::Unix) {
        const int Type = Header.FileAttr & item_bits::kUnixTypeMask;
        Item.IsDirectory = Type == item_bits::kUnixDirectory;
        Item.IsLink = Type == item_bits::kUnixLink;
        Item.IsReadOnly = (Header.FileAttr & item_bits::kUnixWriteBits) == 0;
    } else {
        Item.IsDirectory = (Header.FileAttr & item_bits::kWindowsDirectory) != 0;
        Item.IsReadOnly = (Header.FileAttr & item_bits::kWindowsReadOnly) != 0;
        Item.IsLink = false;
    }
}
// The reported name, up to the first NUL or the end of the field.
inline std::string_view ReportedName(const tHeaderData& Header) {
    const void* End = std::memchr(Header.FileName, '\0', sizeof Header.FileName);
    const size_t Length = End != nullptr
                              ? static_cast<size_t>(static_cast<const char*>(End) - Header.FileName)
                              : sizeof Header.FileName;
    return {Header.FileName, Length};
}

// The item's name with '/' between its parts, for every listing.
std::string DisplayName(const ReportedItem& Item);
void AssignDisplayName(std::string& Out, const ReportedItem& Item);

// "DR---": folder (or L, a symbolic link), read-only, hidden, system, archive.
inline void WriteAttributeLetters(char (&Out)[5], const ReportedItem& Item) {
    Out[0] = Item.IsLink ? 'L' : (Item.IsDirectory ? 'D' : '-');
    Out[1] = Item.IsReadOnly ? 'R' : '-';
    const bool Windows = Item.Style == Convention::Windows;
    Out[2] = Windows && (Item.Attributes & item_bits::kWindowsHidden) != 0 ? 'H' : '-';
    Out[3] = Windows && (Item.Attributes & item_bits::kWindowsSystem) != 0 ? 'S' : '-';
    Out[4] = Windows && (Item.Attributes & item_bits::kWindowsArchive) != 0 ? 'A' : '-';
}

struct RelativePath {
    bool Safe = false;
    std::vector<std::string> Parts; // never empty when Safe
    const char* Refusal = "";       // why it is not safe
};

// Splits a reported name into the parts of a path below the destination
// folder by the host side's one destination rule (a ':' in a part is refused
// too when wcxtool runs on Windows), and refuses an empty name or one of no
// parts. Empty and "." parts are dropped.
RelativePath CheckReportedPath(const ReportedItem& Item);

// Parts joined with '/'.
std::string JoinParts(const std::vector<std::string>& Parts);

// A name given on the command line, '/' or '\' between its parts, in the
// form of JoinParts; empty when it names the whole archive.
std::string NormaliseSelection(const std::string& Name);

// True when Path is Selection itself or lies below it.
bool IsSelectedBy(const std::string& Path, const std::string& Selection);

// Whether Name holds a wildcard ('*', '?' or '['), and so may be a pattern.
bool MayBePattern(const std::string& Name);

// Whether all of Path matches Pattern, byte by byte, as unzip matches: '*'
// any run of bytes and '?' any one, '/' included; "[...]" one byte of a
// class ("[a-z]", "[!0-9]" or "[^0-9]" for one outside, "[]x]" with a ']',
// "[*]" a star itself). A '[' that no ']' closes is itself.
bool MatchesPattern(std::string_view Path, std::string_view Pattern);

// True when Pattern matches Path or a folder above it: a folder matched
// brings everything in it.
bool IsSelectedByPattern(const std::string& Path, const std::string& Pattern);

} // namespace gcf::tool
