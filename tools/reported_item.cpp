#include "tools/reported_item.h"

#include "wcx/destination_rule.h"

#include <cstring>

namespace gcf::tool {

namespace {

constexpr int kUnixTypeMask = 0170000;
constexpr int kUnixDirectory = 0040000;
constexpr int kUnixRegular = 0100000;
constexpr int kUnixLink = 0120000;
constexpr int kUnixModeBits = 0177777;
constexpr int kUnixWriteBits = 0222;

constexpr int kWindowsReadOnly = 0x01;
constexpr int kWindowsHidden = 0x02;
constexpr int kWindowsSystem = 0x04;
constexpr int kWindowsDirectory = 0x10;
constexpr int kWindowsArchive = 0x20;

} // namespace

Convention ConventionOf(int Attributes) {
    if ((Attributes & ~kUnixModeBits) != 0) {
        return Convention::Windows;
    }
    const int Type = Attributes & kUnixTypeMask;
    return Type == kUnixDirectory || Type == kUnixRegular || Type == kUnixLink
               ? Convention::Unix
               : Convention::Windows;
}

ReportedItem ReadReportedItem(const tHeaderData& Header) {
    ReportedItem Item;
    ReadReportedItem(Header, Item);
    return Item;
}

std::string_view ReportedName(const tHeaderData& Header) {
    const void* End = std::memchr(Header.FileName, '\0', sizeof Header.FileName);
    const size_t Length = End != nullptr
                              ? static_cast<size_t>(static_cast<const char*>(End) - Header.FileName)
                              : sizeof Header.FileName;
    return {Header.FileName, Length};
}

void ReadReportedItem(const tHeaderData& Header, ReportedItem& Item) {
    Item.Name.assign(ReportedName(Header));
    ReadReportedFields(Header, Item);
}

void ReadReportedFields(const tHeaderData& Header, ReportedItem& Item) {
    Item.Attributes = Header.FileAttr;
    Item.Size = static_cast<uint32_t>(Header.UnpSize);
    Item.Style = ConventionOf(Header.FileAttr);
    if (Item.Style == Convention::Unix) {
        const int Type = Header.FileAttr & kUnixTypeMask;
        Item.IsDirectory = Type == kUnixDirectory;
        Item.IsLink = Type == kUnixLink;
        Item.IsReadOnly = (Header.FileAttr & kUnixWriteBits) == 0;
    } else {
        Item.IsDirectory = (Header.FileAttr & kWindowsDirectory) != 0;
        Item.IsReadOnly = (Header.FileAttr & kWindowsReadOnly) != 0;
        Item.IsLink = false;
    }
}

std::string DisplayName(const ReportedItem& Item) {
    std::string Name;
    AssignDisplayName(Name, Item);
    return Name;
}

void AssignDisplayName(std::string& Out, const ReportedItem& Item) {
    Out = Item.Name;
    if (Item.Style == Convention::Windows) {
        for (char& C : Out) {
            if (C == '\\') {
                C = '/';
            }
        }
    }
}

std::string AttributeLetters(const ReportedItem& Item) {
    std::string Letters;
    AppendAttributeLetters(Letters, Item);
    return Letters;
}

void AppendAttributeLetters(std::string& Out, const ReportedItem& Item) {
    char Letters[5];
    WriteAttributeLetters(Letters, Item);
    Out.append(Letters, sizeof Letters);
}

void WriteAttributeLetters(char (&Out)[5], const ReportedItem& Item) {
    Out[0] = Item.IsLink ? 'L' : (Item.IsDirectory ? 'D' : '-');
    Out[1] = Item.IsReadOnly ? 'R' : '-';
    const bool Windows = Item.Style == Convention::Windows;
    Out[2] = Windows && (Item.Attributes & kWindowsHidden) != 0 ? 'H' : '-';
    Out[3] = Windows && (Item.Attributes & kWindowsSystem) != 0 ? 'S' : '-';
    Out[4] = Windows && (Item.Attributes & kWindowsArchive) != 0 ? 'A' : '-';
}

RelativePath CheckReportedPath(const ReportedItem& Item) {
    RelativePath Result;
    if (Item.Name.empty()) {
        Result.Refusal = "the name is empty";
        return Result;
    }
    wcx::PathRule Rule;
#ifdef _WIN32
    // The file system splits at '\' whatever the plugin meant by it.
    Rule.BackslashSeparates = true;
    Rule.WindowsFileSystem = true;
#else
    Rule.BackslashSeparates = Item.Style == Convention::Windows;
#endif
    std::vector<std::string_view> Parts;
    const wcx::PathRefusal Refusal = wcx::CheckBelowDestination(Item.Name, Rule, &Parts);
    if (Refusal != wcx::PathRefusal::None) {
        Result.Refusal = wcx::RefusalText(Refusal);
        return Result;
    }
    for (const std::string_view Part : Parts) {
        Result.Parts.emplace_back(Part);
    }
    if (Result.Parts.empty()) {
        Result.Refusal = "the name has no parts";
        return Result;
    }
    Result.Safe = true;
    return Result;
}

std::string JoinParts(const std::vector<std::string>& Parts) {
    std::string Joined;
    for (const std::string& Part : Parts) {
        if (!Joined.empty()) {
            Joined += '/';
        }
        Joined += Part;
    }
    return Joined;
}

std::string NormaliseSelection(const std::string& Name) {
    std::vector<std::string> Parts;
    std::string Part;
    for (size_t I = 0; I <= Name.size(); ++I) {
        if (I == Name.size() || Name[I] == '/' || Name[I] == '\\') {
            if (!Part.empty() && Part != ".") {
                Parts.push_back(Part);
            }
            Part.clear();
        } else {
            Part += Name[I];
        }
    }
    return JoinParts(Parts);
}

bool IsSelectedBy(const std::string& Path, const std::string& Selection) {
    if (Selection.empty() || Path == Selection) {
        return true;
    }
    return Path.size() > Selection.size() && Path.compare(0, Selection.size(), Selection) == 0 &&
           Path[Selection.size()] == '/';
}

} // namespace gcf::tool
