// The one destination rule under the settings its two users give it: the
// plugin's list ('\' separates, no Windows file-system clause) and wcxtool
// on Windows (both clauses), and wcxtool reading a Unix-style plugin on Linux.
#include "wcx/destination_rule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using gcf::wcx::CheckBelowDestination;
using gcf::wcx::PathRefusal;
using gcf::wcx::PathRule;

namespace {

constexpr PathRule kPluginList{true, false};
constexpr PathRule kWindowsHost{true, true};
constexpr PathRule kUnixStyleOnLinux{false, false};

std::string Joined(const std::vector<std::string_view>& Parts) {
    std::string Text;
    for (const std::string_view Part : Parts) {
        Text += Text.empty() ? "" : "|";
        Text += Part;
    }
    return Text;
}

} // namespace

TEST(DestinationRule, RefusesWhatLeadsOutUnderEachSetting) {
    struct Case {
        const char* Path;
        PathRule Rule;
        PathRefusal Expected;
        const char* Parts; // '|' between the parts kept, when not refused
    };
    const Case Cases[] = {
        {"", kPluginList, PathRefusal::None, ""},
        {"a\\b/c", kPluginList, PathRefusal::None, "a|b|c"},
        {"a//./b", kPluginList, PathRefusal::None, "a|b"},
        {".", kPluginList, PathRefusal::None, ""},
        {"\\x", kPluginList, PathRefusal::Absolute, ""},
        {"/x", kPluginList, PathRefusal::Absolute, ""},
        {"C:x", kPluginList, PathRefusal::DrivePrefix, ""},
        {"a\\..\\b", kPluginList, PathRefusal::DotDotPart, ""},
        {"a/..", kPluginList, PathRefusal::DotDotPart, ""},
        {"..a/b..", kPluginList, PathRefusal::None, "..a|b.."},
        // The plugin keeps ':' inside a part; wcxtool on Windows refuses it.
        {"a/b:c", kPluginList, PathRefusal::None, "a|b:c"},
        {"a/b:c", kWindowsHost, PathRefusal::ColonInPart, ""},
        {"1:", kWindowsHost, PathRefusal::ColonInPart, ""},
        {"C:x", kWindowsHost, PathRefusal::DrivePrefix, ""},
        // A Unix-style name keeps '\' as a character on Linux.
        {"a\\..\\b", kUnixStyleOnLinux, PathRefusal::None, "a\\..\\b"},
        {"\\x", kUnixStyleOnLinux, PathRefusal::None, "\\x"},
        {"a/../b", kUnixStyleOnLinux, PathRefusal::DotDotPart, ""},
    };
    for (const Case& Each : Cases) {
        SCOPED_TRACE(Each.Path);
        std::vector<std::string_view> Parts;
        EXPECT_EQ(CheckBelowDestination(Each.Path, Each.Rule, &Parts), Each.Expected);
        EXPECT_EQ(Joined(Parts), Each.Parts);
        // Without a place for the parts the answer is the same.
        EXPECT_EQ(CheckBelowDestination(Each.Path, Each.Rule), Each.Expected);
    }
}
