/*
 * Reads a plugin's record into an item, whose name then goes one of two ways. For display it has
 * its separators changed to '/' and is not checked; for a path on disk it is split into parts by
 * the shared destination rule. Joined parts and normalised selections have the same '/' form, so
 * IsSelectedBy can compare them byte by byte.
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
    // Both conventions write all the other fields, so an Item used again keeps nothing of the
    // record before.
    ReadReportedFields(Header, Item);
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
    // The views become strings of their own, so the result does not depend on how long Item lives.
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
    // The '/' test keeps "maps" from selecting "maps2/x", while "maps/x" is selected. Case counts.
    return Path.size() > Selection.size() && Path.compare(0, Selection.size(), Selection) == 0 &&
           Path[Selection.size()] == '/';
}

} // namespace gcf::tool
