/*
 * Turns a plugin's header record into a ReportedItem, its name into checked path parts, and
 * decides which paths a selection or wildcard pattern covers. CheckReportedPath leaves the
 * splitting and refusing to the shared destination rule and copies out the parts, which JoinParts
 * makes into a path with '/'. NormaliseSelection brings a typed name into that same form, so that
 * IsSelectedBy can compare the two byte by byte.
 */
#include "tools/reported_item.h"

#include "wcx/destination_rule.h"

#include <cstring>

namespace gcf::tool {

ReportedItem ReadReportedItem(const tHeaderData& Header) {
    ReportedItem Item;
    ReadReportedItem(Header, Item);
    return Item;
}

void ReadReportedItem(const tHeaderData& Header, ReportedItem& Item) {
    Item.Name.assign(ReportedName(Header));
    ReadReportedFields(Header, Item);
}

std::string DisplayName(const ReportedItem& Item) {
    std::string Name;
    AssignDisplayName(Name, Item);
    return Name;
}

void AssignDisplayName(std::string& Out, const ReportedItem& Item) {
    Out = Item.Name;
    // Only Windows-style names are changed: in a Unix-style name '\' is an ordinary byte and must
    // stay.
    if (Item.Style == Convention::Windows) {
        for (char& C : Out) {
            if (C == '\\') {
                C = '/';
            }
        }
    }
}

// Safe is set only at the very end, so every early return leaves it false with Refusal saying why.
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
    // Runs one step past the last byte so that the final part is stored without a separator after
    // it. "a\b/./c/" becomes "a/b/c"; a ".." is kept as a part.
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
    // The byte after the prefix must be '/': "maps" selects "maps/a" but not "maps2/a".
    return Path.size() > Selection.size() && Path.compare(0, Selection.size(), Selection) == 0 &&
           Path[Selection.size()] == '/';
}

bool MayBePattern(const std::string& Name) {
    return Name.find_first_of("*?[") != std::string::npos;
}

namespace {

// The class that opens at Pattern[At], a '[': its length, and in In whether
// Byte is one of it; 0 when no ']' closes it.
size_t MatchClass(std::string_view Pattern, size_t At, char Byte, bool& In) {
    size_t I = At + 1;
    const bool Negated = I < Pattern.size() && (Pattern[I] == '!' || Pattern[I] == '^');
    I += Negated ? 1 : 0;
    // Compared as unsigned, so that bytes from 0x80 up sort above ASCII in a range whatever the
    // sign of char.
    const auto Value = static_cast<unsigned char>(Byte);
    bool Found = false;
    // First lets a ']' directly after the '[' or the negation count as a member instead of closing
    // the class.
    for (bool First = true; I < Pattern.size() && (First || Pattern[I] != ']'); First = false) {
        const auto Low = static_cast<unsigned char>(Pattern[I]);
        // A '-' makes a range only with a member after it; in "[a-]" it stands for itself.
        if (I + 2 < Pattern.size() && Pattern[I + 1] == '-' && Pattern[I + 2] != ']') {
            const auto High = static_cast<unsigned char>(Pattern[I + 2]);
            Found = Found || (Low <= Value && Value <= High);
            I += 3;
        } else {
            Found = Found || Low == Value;
            ++I;
        }
    }
    if (I >= Pattern.size()) {
        return 0;
    }
    In = Found != Negated;
    return I + 1 - At;
}

// The length of Pattern at P that matches the one byte Byte, or 0.
size_t MatchOne(std::string_view Pattern, size_t P, char Byte) {
    const char Wanted = Pattern[P];
    if (Wanted == '?') {
        return 1;
    }
    if (Wanted == '[') {
        bool In = false;
        const size_t Length = MatchClass(Pattern, P, Byte, In);
        // Length 0 means an unclosed class, which falls through to be compared as a plain '['.
        if (Length != 0) {
            return In ? Length : 0;
        }
    }
    return Wanted == Byte ? 1 : 0;
}

} // namespace

// The usual walk with one step back: on a mismatch the last '*' takes one
// byte more, so the time is bounded by the product of the two lengths.
bool MatchesPattern(std::string_view Path, std::string_view Pattern) {
    size_t T = 0;
    size_t P = 0;
    size_t Star = std::string_view::npos;
    size_t StarAt = 0;
    while (T < Path.size()) {
        if (P < Pattern.size() && Pattern[P] == '*') {
            Star = P++;
            StarAt = T;
            continue;
        }
        // A used-up pattern with path bytes left also gives 0, and so goes back to the last '*'
        // like a mismatch.
        const size_t Step = P < Pattern.size() ? MatchOne(Pattern, P, Path[T]) : 0;
        if (Step != 0) {
            P += Step;
            ++T;
        } else if (Star != std::string_view::npos) {
            // With "*ab" on "aab" the star first takes nothing, 'a' matches and 'b' fails on the
            // second 'a'; the star then takes one byte, T returns to 1 and "ab" matches.
            P = Star + 1;
            T = ++StarAt;
        } else {
            return false;
        }
    }
    // Stars left at the end match an empty run.
    while (P < Pattern.size() && Pattern[P] == '*') {
        ++P;
    }
    return P == Pattern.size();
}

bool IsSelectedByPattern(const std::string& Path, const std::string& Pattern) {
    // Tries each folder above the item, outermost first: for "a/b/c" these are "a" and "a/b", and
    // then the whole path below.
    for (size_t End = Path.find('/'); End != std::string::npos; End = Path.find('/', End + 1)) {
        if (MatchesPattern(std::string_view(Path).substr(0, End), Pattern)) {
            return true;
        }
    }
    return MatchesPattern(Path, Pattern);
}

} // namespace gcf::tool
