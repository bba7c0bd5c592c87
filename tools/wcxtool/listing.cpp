// list: one line per item, or one JSON document. Each item is written out as
// it is reported, so a listing holds nothing per item and costs little
// beside the plugin (bench/compare.sh times it against a bare host loop).
#include "tools/reported_item.h"
#include "tools/wcxtool/command_line.h"
#include "tools/wcxtool/commands.h"
#include "tools/wcxtool/console.h"
#include "tools/wcxtool/host_calls.h"

#include <cstring>
#include <string_view>
#include <vector>

namespace gcf::tool {

namespace {

struct ListTotals {
    uint64_t Folders = 0;
    uint64_t Files = 0;
    uint64_t Bytes = 0;

    void Count(const ReportedItem& Item) {
        if (Item.IsDirectory) {
            ++Folders;
        } else {
            ++Files;
            Bytes += Item.Size;
        }
    }
};

// The longest line of a text listing: the letters, a space, the size column,
// two spaces, the name (made printable, never longer than reported) and the
// newline.
constexpr size_t kLongestTextLine = 5 + 1 + 10 + 2 + sizeof(tHeaderData::FileName) + 1;

// The text listing: its lines gathered into one block that goes out in one
// write when full. For every item only the name is copied; the rest of the
// line is formed in place.
class TextListing {
public:
    explicit TextListing(const Console& To)
        : Out(To), Block(Console::kOutputBuffer + kLongestTextLine) {}

    void Begin(const std::string& /*Archive*/) {
        std::fprintf(Out.Out(), "Attr        Size  Path\n");
    }

    void Add(const tHeaderData& Header) {
        ReadReportedFields(Header, Fields);
        Tally.Count(Fields);
        AddLine(Fields, ReportedName(Header));
    }

    void End() {
        Flush();
        std::fprintf(Out.Out(), "%s\n", Totals(Tally.Folders, Tally.Files, Tally.Bytes).c_str());
    }

private:
    void AddLine(const ReportedItem& Item, std::string_view Name) {
        if (Used + kLongestTextLine > Block.size()) {
            Flush();
        }
        char Letters[5];
        WriteAttributeLetters(Letters, Item);
        std::memcpy(&Block[Used], Letters, sizeof Letters);
        Block[Used + 5] = ' ';
        AddSizeColumn(Item, Used + 6);
        Block[Used + 16] = ' ';
        Block[Used + 17] = ' ';
        Used += 18;
        AddName(Item, Name);
        Block[Used++] = '\n';
    }

    // A failed write shows in the stream's error flag at the end.
    void Flush() {
        (void)std::fwrite(Block.data(), 1, Used, Out.Out());
        Used = 0;
    }

    // Right-aligned in ten places, "<DIR>" for a folder; two digits a step.
    void AddSizeColumn(const ReportedItem& Item, size_t At) {
        static constexpr char kFolder[] = "     <DIR>";
        static constexpr char kPairs[] = "00010203040506070809"
                                         "10111213141516171819"
                                         "20212223242526272829"
                                         "30313233343536373839"
                                         "40414243444546474849"
                                         "50515253545556575859"
                                         "60616263646566676869"
                                         "70717273747576777879"
                                         "80818283848586878889"
                                         "90919293949596979899";
        if (Item.IsDirectory) {
            std::memcpy(&Block[At], kFolder, 10);
            return;
        }
        std::memset(&Block[At], ' ', 10);
        size_t Place = At + 10;
        uint32_t Left = Item.Size;
        while (Left >= 100) {
            Place -= 2;
            std::memcpy(&Block[Place], &kPairs[size_t{Left % 100} * 2], 2);
            Left /= 100;
        }
        if (Left >= 10) {
            Place -= 2;
            std::memcpy(&Block[Place], &kPairs[size_t{Left} * 2], 2);
        } else {
            Block[--Place] = static_cast<char>('0' + Left);
        }
    }

    // '/' between parts and made printable. Nearly every name in a cache is
    // printable ASCII: such a name is copied, checked and its separators
    // turned in one pass over all of it; any other name is written again
    // over that copy. The pass as written here, without an early exit and
    // through its own pointer, keeps a long listing near the bare host's
    // time (bench/compare.sh); a check and then a copy did 5% more work in
    // a listing of 100,000 items.
    void AddName(const ReportedItem& Item, std::string_view Name) {
        // A Unix name's '/' becomes '/': the same pass for both conventions.
        const char Separator = Item.Style == Convention::Windows ? '\\' : '/';
        char* const To = &Block[Used];
        unsigned char Outside = 0;
        for (size_t At = 0; At != Name.size(); ++At) {
            const char Character = Name[At];
            const auto Byte = static_cast<unsigned char>(Character);
            Outside |= static_cast<unsigned char>(static_cast<unsigned char>(Byte - 0x20) >= 0x5F);
            // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic): AddLine made room.
            To[At] = Character == Separator ? '/' : Character;
        }
        if (Outside == 0) {
            Used += Name.size();
            return;
        }
        const std::string_view Listed = Printable(Item, Name);
        if (!Listed.empty()) {
            std::memcpy(&Block[Used], Listed.data(), Listed.size());
        }
        Used += Listed.size();
    }

    std::string_view Printable(const ReportedItem& Item, std::string_view Name) {
        Reported = Item;
        Reported.Name.assign(Name);
        AssignDisplayName(Display, Reported);
        Shown.clear();
        AppendPrintableName(Shown, Display, Out.Terminal());
        return Shown;
    }

    const Console& Out;
    ListTotals Tally;
    ReportedItem Fields; // all but the name, which stays in the record
    std::vector<char> Block;
    size_t Used = 0;
    ReportedItem Reported;
    std::string Display;
    std::string Shown;
};

// The JSON listing: one document, the raw attributes beside their reading.
class JsonListing {
public:
    explicit JsonListing(const Console& To) : Out(To) {
        Text.reserve(Console::kOutputBuffer + 1024);
    }

    void Begin(const std::string& Archive) {
        const std::string Bytes =
            IsValidUtf8(Archive) ? "" : " \"archiveHex\": \"" + HexBytes(Archive) + "\",";
        std::fprintf(Out.Out(), "{\n  \"archive\": %s,%s\n  \"items\": [",
                     JsonString(Archive).c_str(), Bytes.c_str());
    }

    void Add(const tHeaderData& Header) {
        ReadReportedItem(Header, Item);
        AssignDisplayName(Shown, Item);
        Text += Tally.Folders + Tally.Files == 0 ? "\n    {\"path\": " : ",\n    {\"path\": ";
        AppendJsonString(Text, Shown);
        // A name that is not UTF-8 shows with replacement characters, so its
        // bytes go beside it, in the form that extract --path-hex takes.
        if (!IsValidUtf8(Shown)) {
            Text += ", \"pathHex\": \"";
            Text += HexBytes(Shown);
            Text += '"';
        }
        Text += Item.IsDirectory ? ", \"directory\": true" : ", \"directory\": false";
        Text += ", \"size\": ";
        Text += std::to_string(Item.Size);
        Text += Item.IsReadOnly ? ", \"readOnly\": true" : ", \"readOnly\": false";
        Text += ", \"attributes\": ";
        Text += std::to_string(Item.Attributes);
        Text += Item.Style == Convention::Unix ? ", \"convention\": \"unix\"}"
                                               : ", \"convention\": \"windows\"}";
        if (Text.size() >= Console::kOutputBuffer) {
            Flush();
        }
        Tally.Count(Item);
    }

    void End() {
        Flush();
        std::fprintf(Out.Out(),
                     "%s],\n  \"folders\": %llu,\n  \"files\": %llu,\n  \"bytes\": %llu\n}\n",
                     Tally.Folders + Tally.Files == 0 ? "" : "\n  ",
                     static_cast<unsigned long long>(Tally.Folders),
                     static_cast<unsigned long long>(Tally.Files),
                     static_cast<unsigned long long>(Tally.Bytes));
    }

private:
    // A failed write shows in the stream's error flag at the end.
    void Flush() {
        (void)std::fwrite(Text.data(), 1, Text.size(), Out.Out());
        Text.clear();
    }

    const Console& Out;
    ListTotals Tally;
    ReportedItem Item;
    std::string Shown;
    std::string Text;
};

template <typename Listing>
int ListAs(wcx::ArchiveSession& Archive, const Options& Opts, const Console& Out) {
    Listing Lines(Out);
    Lines.Begin(Opts.Archive);
    const int Code = wcx::ReadEachItem(
        Archive, kClearedHeader, [&Lines](wcx::ArchiveSession& Session, const tHeaderData& Header) {
            Lines.Add(Header);
            Skip(Session);
            return true;
        });
    // The totals of what was listed, also when the list broke off.
    Lines.End();
    if (Code != E_END_ARCHIVE) {
        ReportListFailure(Out, Code);
        return kExitArchive;
    }
    return kExitSuccess;
}

} // namespace

int RunList(const WcxExports& Plugin, const Options& Opts, Console& Out) {
    wcx::ArchiveSession Archive(Plugin, Opts.Archive, PK_OM_LIST);
    if (!OpenedOrTold(Archive, Opts.Archive, Out)) {
        return kExitArchive;
    }
    return Opts.Json ? ListAs<JsonListing>(Archive, Opts, Out)
                     : ListAs<TextListing>(Archive, Opts, Out);
}

} // namespace gcf::tool
