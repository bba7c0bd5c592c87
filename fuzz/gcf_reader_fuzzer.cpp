// The reader on an image in memory: everything a host reaches through it,
// with the answers checked against each other.
#include "cache/gcf_file.h"
#include "plugin/host_item_list.h"
#include "wcx/wcx_interface.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

volatile uint32_t Sink;

void Require(bool Condition) {
    if (!Condition) {
        std::abort();
    }
}

bool IsSeparator(char Character) {
    return Character == '\\' || Character == '/';
}

// What the list promises a host about a path.
void CheckPath(std::string_view Path) {
    Require(Path.size() <= kMaxPathLength);
    if (Path.empty()) {
        return;
    }
    Require(!IsSeparator(Path.front()));
    Require(!(Path.size() >= 2 && Path[1] == ':' &&
              ((Path[0] >= 'A' && Path[0] <= 'Z') || (Path[0] >= 'a' && Path[0] <= 'z'))));
    size_t Start = 0;
    while (Start <= Path.size()) {
        size_t End = Start;
        while (End < Path.size() && !IsSeparator(Path[End])) {
            ++End;
        }
        Require(Path.substr(Start, End - Start) != "..");
        Start = End + 1;
    }
}

// The lookup index must answer as the plain scan does.
void CheckLookup(const gcf::GcfFile& File, uint32_t Item) {
    Require(File.FindBlockEntry(Item) == File.ScanForBlockEntry(Item));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    gcf::GcfFile File;
    // A first open of the front half, with lookups that build its index,
    // so that an index carried over to the next open would show.
    if (File.OpenImage(Data, Size / 2)) {
        std::vector<gcf::ItemEntry> Front;
        gcf::BuildItemList(File, Front);
        for (const gcf::ItemEntry& Entry : Front) {
            CheckLookup(File, Entry.ItemIndex);
        }
    }
    if (!File.OpenImage(Data, Size)) {
        Require(!File.IsOpen() && File.LastErrorText() != nullptr);
        return 0;
    }
    Require(File.IsOpen() && File.LastErrorText() == nullptr);

    std::vector<gcf::ItemEntry> Items;
    gcf::BuildItemList(File, Items);
    std::vector<gcf::ItemEntry> Slashed;
    gcf::BuildItemList(File, Slashed, '/');
    // The separator changes the paths' spelling, never which items are listed.
    Require(Items.size() == Slashed.size());
    for (size_t I = 0; I < Items.size(); ++I) {
        const gcf::ItemEntry& Entry = Items[I];
        Require(Entry.ItemIndex == Slashed[I].ItemIndex);
        Require(Entry.Path.size() == Slashed[I].Path.size());
        Require(I == 0 || Items[I - 1].ItemIndex < Entry.ItemIndex);
        CheckPath(Entry.Path);
        CheckPath(Slashed[I].Path);

        CheckLookup(File, Entry.ItemIndex);
        // The list locates runs in one pass over the records; a lookup of
        // the item must find the same.
        gcf::DataRun Looked;
        File.LocateItemRun(Entry.ItemIndex, Looked);
        Require(Entry.Data.Located == Looked.Located && Entry.Data.Position == Looked.Position &&
                Entry.Data.Length == Looked.Length);
        const uint8_t* Address = nullptr;
        uint32_t Length = 0;
        if (!File.LocateItemData(Entry.ItemIndex, Address, Length)) {
            continue;
        }
        Require(Length > 0 && Address >= Data && Length <= Size &&
                static_cast<size_t>(Address - Data) <= Size - Length);
        uint32_t Sum = 0;
        for (uint32_t B = 0; B < Length; ++B) {
            Sum += Address[B];
        }
        Sink = Sum;
    }
    // Items with no entry: past the directory, and no item at all.
    CheckLookup(File, static_cast<uint32_t>(Items.empty() ? 0 : Items.back().ItemIndex + 1));
    CheckLookup(File, gcf::kNoItem);

    File.Close();
    Require(!File.IsOpen());
    return 0;
}
