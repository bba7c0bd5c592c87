// How wcxtool reads what a plugin reports: the two conventions, the paths it
// refuses, and the texts it prints.
#include "tools/reported_item.h"
#include "tools/text_output.h"

#include <gtest/gtest.h>

#include <bitset>
#include <cstring>
#include <utility>

using namespace gcf::tool;

namespace {

// Fills a header as a plugin would and passes it through ReadReportedItem, so the tests start from
// what a plugin can report. The copy has no bound of its own, so Name and its terminating NUL must
// fit in the FileName field.
ReportedItem Reported(const std::string& Name, int Attributes) {
    tHeaderData Header{};
    std::memcpy(Header.FileName, Name.c_str(), Name.size() + 1);
    Header.FileAttr = Attributes;
    Header.UnpSize = 7;
    return ReadReportedItem(Header);
}

// WriteAttributeLetters fills five characters; the string takes its length from the array and not
// from a NUL, so a comparison covers the five positions, dashes included.
std::string LettersOf(const ReportedItem& Item) {
    char Written[5];
    WriteAttributeLetters(Written, Item);
    return {Written, sizeof Written};
}

} // namespace

TEST(ReportedItem, TellsTheConventionsApartByUnixTypeBits) {
    struct Case {
        int Attributes;
        Convention Style;
        bool Directory;
        bool ReadOnly;
        const char* Letters;
    };
    // 0x16 is 0x10 folder, 0x04 system and 0x02 hidden, hence D-HS-. In a Unix mode the owner's
    // write bit 0200 decides: 0100444 lacks it and is read-only, 0100644 has it. 0x48020 holds
    // 0x8000, the regular-file type 0100000, but also 0x40000 above the sixteen bits of a mode, so
    // it counts as Windows.
    const Case Cases[] = {
        {0x11, Convention::Windows, true, true, "DR---"},
        {0x01, Convention::Windows, false, true, "-R---"},
        {0x20, Convention::Windows, false, false, "----A"},
        {0x16, Convention::Windows, true, false, "D-HS-"},
        {0040555, Convention::Unix, true, true, "DR---"},
        {0100444, Convention::Unix, false, true, "-R---"},
        {0100644, Convention::Unix, false, false, "-----"},
        {0040755, Convention::Unix, true, false, "D----"},
        {0120777, Convention::Unix, false, false, "L----"},
        // Windows bits that overlap the Unix type field without naming a
        // folder, file or link type, or that lie above a Unix mode.
        {0x2010, Convention::Windows, true, false, "D----"},
        {0x2021, Convention::Windows, false, true, "-R--A"},
        {0x1020, Convention::Windows, false, false, "----A"},
        {0x6011, Convention::Windows, true, true, "DR---"},
        {0x48020, Convention::Windows, false, false, "----A"},
    };
    for (const Case& C : Cases) {
        const ReportedItem Item = Reported("a", C.Attributes);
        EXPECT_EQ(Item.Style, C.Style) << std::oct << C.Attributes;
        EXPECT_EQ(Item.IsDirectory, C.Directory) << std::oct << C.Attributes;
        EXPECT_EQ(Item.IsReadOnly, C.ReadOnly) << std::oct << C.Attributes;
        EXPECT_EQ(LettersOf(Item), C.Letters) << std::oct << C.Attributes;
        EXPECT_EQ(Item.Size, 7u);
    }
}

// The field is filled to its last byte, so no NUL ends the name and the reader has to stop at the
// field's size. One that looked further for a NUL would add the 'A' bytes put into Flags.
TEST(ReportedItem, NameWithoutNulEndsWithTheField) {
    tHeaderData Header{};
    std::memset(Header.FileName, 'n', sizeof Header.FileName);
    std::memset(&Header.Flags, 0x41, 4); // bytes after the field must not join the name
    EXPECT_EQ(ReadReportedItem(Header).Name, std::string(sizeof Header.FileName, 'n'));
}

TEST(ReportedItem, ShowsBothConventionsWithSlashes) {
    EXPECT_EQ(DisplayName(Reported("F\\G\\x", 0x01)), "F/G/x");
    EXPECT_EQ(DisplayName(Reported("F/G/x", 0100444)), "F/G/x");
    // A Unix name may hold a backslash as an ordinary character.
    EXPECT_EQ(DisplayName(Reported("F/a\\b", 0100444)), "F/a\\b");
}

TEST(ReportedItem, RefusesEveryPathThatLeavesTheDestination) {
    struct Case {
        const char* Name;
        int Attributes;
        const char* Refusal;
    };
    // One ".." part is enough for a refusal, even in a/../b, which would end up inside the
    // destination. A slash separates in the Windows convention as well, and a drive prefix is
    // refused in a Unix name too. In ./\. both parts are "." and are dropped, which leaves none.
    const Case Cases[] = {
        {"", 0x01, "the name is empty"},
        {"..", 0x11, "it has a \"..\" part"},
        {"..\\evil", 0x01, "it has a \"..\" part"},
        {"../evil", 0x01, "it has a \"..\" part"},
        {"a\\..\\..\\evil", 0x01, "it has a \"..\" part"},
        {"a/../b", 0100444, "it has a \"..\" part"},
        {"a/..", 0040555, "it has a \"..\" part"},
        {"\\evil", 0x01, "it is an absolute path"},
        {"\\\\server\\share\\evil", 0x01, "it is an absolute path"},
        {"/etc/evil", 0x01, "it is an absolute path"},
        {"/etc/evil", 0100444, "it is an absolute path"},
        {"C:\\evil", 0x01, "it starts with a drive prefix"},
        {"c:evil", 0x01, "it starts with a drive prefix"},
        {"C:/evil", 0100444, "it starts with a drive prefix"},
        {"./\\.", 0x01, "the name has no parts"},
    };
    for (const Case& C : Cases) {
        const RelativePath Path = CheckReportedPath(Reported(C.Name, C.Attributes));
        EXPECT_FALSE(Path.Safe) << C.Name;
        EXPECT_TRUE(Path.Parts.empty()) << C.Name;
        EXPECT_STREQ(Path.Refusal, C.Refusal) << C.Name;
    }
}

TEST(ReportedItem, SplitsSafePathsIntoParts) {
    struct Case {
        const char* Name;
        int Attributes;
        std::vector<std::string> Parts;
    };
    const Case Cases[] = {
        {"F\\G\\x.txt", 0x01, {"F", "G", "x.txt"}},
        {"F/G/x.txt", 0x01, {"F", "G", "x.txt"}},
        {"F/G/x.txt", 0100444, {"F", "G", "x.txt"}},
        {"F\\\\.\\x", 0x01, {"F", "x"}},
        {"F\\", 0x11, {"F"}},
        {"..x\\y..", 0x01, {"..x", "y.."}},
        {"a name\\with spaces", 0x01, {"a name", "with spaces"}},
#ifndef _WIN32
        {"F/a\\..\\b", 0100444, {"F", "a\\..\\b"}},
#endif
    };
    for (const Case& C : Cases) {
        const RelativePath Path = CheckReportedPath(Reported(C.Name, C.Attributes));
        EXPECT_TRUE(Path.Safe) << C.Name << ": " << Path.Refusal;
        EXPECT_EQ(Path.Parts, C.Parts) << C.Name;
    }
}

TEST(ReportedItem, SelectsNamedItemsAndWhatLiesBelowThem) {
    EXPECT_EQ(NormaliseSelection("docs\\guide.txt"), "docs/guide.txt");
    EXPECT_EQ(NormaliseSelection("./docs//"), "docs");
    EXPECT_EQ(NormaliseSelection("/"), "");
    EXPECT_TRUE(IsSelectedBy("docs", "docs"));
    EXPECT_TRUE(IsSelectedBy("docs/a/b", "docs"));
    // docs2/a begins with the four letters of docs, but a match must end where a part ends: at the
    // end of the path or before a '/'. The empty selection, which "/" is reduced to, takes in any
    // path.
    EXPECT_FALSE(IsSelectedBy("docs2/a", "docs"));
    EXPECT_FALSE(IsSelectedBy("doc", "docs"));
    EXPECT_TRUE(IsSelectedBy("anything", ""));
}

TEST(TextOutput, JsonStringsStayValidForAnyBytes) {
    struct Case {
        std::string Text;
        std::string Json;
    };
    const Case Cases[] = {
        {"plain name.txt", "\"plain name.txt\""},
        {"q\"b\\s", "\"q\\\"b\\\\s\""},
        {"tab\tnl\ncr\r", "\"tab\\tnl\\ncr\\r\""},
        {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001F\\u007F\""},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
         "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
        {"latin1 \xE9t\xE9", "\"latin1 \\uFFFDt\\uFFFD\""},
        {"overlong \xC0\xAF", "\"overlong \\uFFFD\\uFFFD\""},
        {"surrogate \xED\xA0\x80", "\"surrogate \\uFFFD\\uFFFD\\uFFFD\""},
        {"cut \xE2\x82", "\"cut \\uFFFD\\uFFFD\""},
    };
    for (const Case& C : Cases) {
        EXPECT_EQ(JsonString(C.Text), C.Json) << C.Text;
    }
}

// C1 controls act on a terminal as C0 ones do (0x9B opens a control
// sequence like ESC [), so both go, however the terminal reads the bytes.
TEST(TextOutput, PrintableNamesKeepOneLine) {
    struct Case {
        std::string Name;
        std::string Utf8;
        std::string SingleByte;
    };
    // C2 9B is the one character U+009B on a UTF-8 terminal and gives one '?'; on a single-byte
    // one C2 stays as a letter and 9B alone is replaced. The euro sign E2 82 AC loses its middle
    // byte there for the same reason. The literals are split after \x9B because the escape would
    // take the 2 that follows as another hex digit.
    const Case Cases[] = {
        {"a\nb\x1b[2Jc\x7f", "a?b?[2Jc?", "a?b?[2Jc?"},
        {"caf\xC3\xA9", "caf\xC3\xA9", "caf\xC3\xA9"},
        {"csi\x9B"
         "2J \x85nel",
         "csi?2J ?nel", "csi?2J ?nel"},
        {"latin1 \xE9t\xE9 \xA0", "latin1 ?t? ?", "latin1 \xE9t\xE9 \xA0"},
        {"u+009b \xC2\x9B"
         "2J u+0085 \xC2\x85",
         "u+009b ?2J u+0085 ?", "u+009b \xC2?2J u+0085 \xC2?"},
        {"nbsp \xC2\xA0 euro \xE2\x82\xAC", "nbsp \xC2\xA0 euro \xE2\x82\xAC",
         "nbsp \xC2\xA0 euro \xE2?\xAC"},
        {"overlong \xC0\x9B cut \xE2\x82", "overlong ?? cut ??", "overlong \xC0? cut \xE2?"},
    };
    for (const Case& C : Cases) {
        EXPECT_EQ(PrintableName(C.Name, TerminalText::Utf8()), C.Utf8) << C.Name;
        EXPECT_EQ(PrintableName(C.Name, TerminalText::SingleByte()), C.SingleByte) << C.Name;
    }
}

// A Windows code page shows the bytes it has letters and signs for, 0x80 to
// 0x9F among them; the bytes it leaves without one, C0 bytes and DEL still go.
TEST(TextOutput, CodePageTerminalsShowTheirLetters) {
    // Windows-1252's reading: every byte from 0x80 up but these five.
    std::bitset<128> Shown;
    // The bits stand for the bytes from 0x80 up, so 0x81 clears bit 1 and 0x9D bit 29. Bytes below
    // 0x80 have no bit here, so the table cannot make C0 bytes or DEL printable.
    Shown.set();
    for (const unsigned Unused : {0x81u, 0x8Du, 0x8Fu, 0x90u, 0x9Du}) {
        Shown.reset(Unused - 0x80);
    }
    const TerminalText CodePage = TerminalText::SingleByteShowing(Shown);
    const std::pair<std::string, std::string> Cases[] = {
        {"\x80 \x85\x8A\x99\x9F \xE9\xFF", "\x80 \x85\x8A\x99\x9F \xE9\xFF"},
        {"\x81\x8D\x8F\x90\x9D \x9E", "????? \x9E"},
        {"a\nb\x1b[2Jc\x7f", "a?b?[2Jc?"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
    };
    for (const auto& [Name, Listed] : Cases) {
        EXPECT_EQ(PrintableName(Name, CodePage), Listed) << Name;
    }
}
