/*
 * Judges an item path by its text alone, without touching the file system. The checks on the whole
 * path, for a leading separator and a drive prefix, come first; then the path is cut at its
 * separators and the first refused part decides the answer.
 */
#include "wcx/destination_rule.h"

namespace gcf::wcx {

namespace {

bool IsSeparator(char Character, const PathRule& Rule) {
    return Character == '/' || (Character == '\\' && Rule.BackslashSeparates);
}

bool IsAsciiLetter(char Character) {
    return (Character >= 'A' && Character <= 'Z') || (Character >= 'a' && Character <= 'z');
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
    // Checked under both kinds of file system, so "c:x" is refused even when WindowsFileSystem is
    // false.
    if (Path.size() >= 2 && IsAsciiLetter(Path[0]) && Path[1] == ':') {
        return PathRefusal::DrivePrefix;
    }
    size_t Start = 0;
    // With <= a trailing separator still yields its empty last part: "a/" gives "a" and "".
    while (Start <= Path.size()) {
        size_t End = Start;
        while (End < Path.size() && !IsSeparator(Path[End], Rule)) {
            ++End;
        }
        const std::string_view Part = Path.substr(Start, End - Start);
        PathRefusal Refusal = PathRefusal::None;
        // The whole part has to match, so "..." and "a..b" pass.
        if (Part == "..") {
            Refusal = PathRefusal::DotDotPart;
        } else if (Rule.WindowsFileSystem && Part.find(':') != std::string_view::npos) {
            Refusal = PathRefusal::ColonInPart;
        }
        if (Refusal != PathRefusal::None) {
            if (Parts != nullptr) {
                // For "a/../b" the "a" was already stored; a refused path leaves no parts behind.
                Parts->clear();
            }
            return Refusal;
        }
        if (Parts != nullptr && !Part.empty() && Part != ".") {
            // The views point into the caller's text, which has to outlive them.
            Parts->push_back(Part);
        }
        Start = End + 1;
    }
    return PathRefusal::None;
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
