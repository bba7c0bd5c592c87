#include "wcx/destination_rule.h"

namespace gcf::wcx {

namespace {

bool IsSeparator(char Character, const PathRule& Rule) {
    return Character == '/' || (Character == '\\' && Rule.BackslashSeparates);
}

bool IsAsciiLetter(char Character) {
    return (Character >= 'A' && Character <= 'Z') || (Character >= 'a' && Character <= 'z');
}

PathRefusal CheckPart(std::string_view Part, const PathRule& Rule) {
    if (Part == "..") {
        return PathRefusal::DotDotPart;
    }
    if (Rule.WindowsFileSystem && Part.find(':') != std::string_view::npos) {
        return PathRefusal::ColonInPart;
    }
    return PathRefusal::None;
}

// Calls Visit on every part of Text, empty ones included, until it returns
// anything but None.
template <typename Visitor>
PathRefusal EachPart(std::string_view Text, const PathRule& Rule, Visitor&& Visit) {
    size_t Start = 0;
    while (Start <= Text.size()) {
        size_t End = Start;
        while (End < Text.size() && !IsSeparator(Text[End], Rule)) {
            ++End;
        }
        const PathRefusal Refusal = Visit(Text.substr(Start, End - Start));
        if (Refusal != PathRefusal::None) {
            return Refusal;
        }
        Start = End + 1;
    }
    return PathRefusal::None;
}

} // namespace

PathRefusal CheckBelowDestination(std::string_view Path, const PathRule& Rule,
                                  std::vector<std::string_view>* Parts) {
    if (Path.empty()) {
        return PathRefusal::None;
    }
    if (IsSeparator(Path.front(), Rule)) {
        return PathRefusal::Absolute;
    }
    if (Path.size() >= 2 && IsAsciiLetter(Path[0]) && Path[1] == ':') {
        return PathRefusal::DrivePrefix;
    }
    const PathRefusal Refusal = EachPart(Path, Rule, [&](std::string_view Part) {
        const PathRefusal Found = CheckPart(Part, Rule);
        if (Found == PathRefusal::None && Parts != nullptr && !Part.empty() && Part != ".") {
            Parts->push_back(Part);
        }
        return Found;
    });
    if (Refusal != PathRefusal::None && Parts != nullptr) {
        Parts->clear();
    }
    return Refusal;
}

PathRefusal CheckParts(std::string_view Text, const PathRule& Rule) {
    // Most names hold neither, and then no part can be refused.
    if (Text.find("..") == std::string_view::npos &&
        (!Rule.WindowsFileSystem || Text.find(':') == std::string_view::npos)) {
        return PathRefusal::None;
    }
    return EachPart(Text, Rule, [&](std::string_view Part) { return CheckPart(Part, Rule); });
}

const char* RefusalText(PathRefusal Refusal) {
    switch (Refusal) {
    case PathRefusal::None:
        return "";
    case PathRefusal::Absolute:
        return "it is an absolute path";
    case PathRefusal::DrivePrefix:
        return "it starts with a drive prefix";
    case PathRefusal::DotDotPart:
        return "it has a \"..\" part";
    case PathRefusal::ColonInPart:
        return "it has a ':' in a part";
    }
    return "";
}

} // namespace gcf::wcx
