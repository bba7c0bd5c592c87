// The reader on an image in memory: everything a host reaches through it,
// with the answers checked against each other.
#include "cache/gcf_file.h"
#include "cache/item_data.h"
#include "plugin/host_item_list.h"
#include "wcx/wcx_interface.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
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

// Every item's runs located again in a pass of its own, as the list's pass
// meets them: the first record of each item.
std::map<uint32_t, std::vector<gcf::DataRun>> LocateAgain(const gcf::GcfFile& File) {
    std::map<uint32_t, std::vector<gcf::DataRun>> Found;
    gcf::DataLocator Locator(File);
    std::vector<gcf::DataRun> Runs;
    std::map<uint32_t, bool> Met;
    Locator.ListOwnedRecords([&](uint32_t Record, uint32_t Owner) {
        if (!Met.emplace(Owner, true).second) {
            return;
        }
        Require(Locator.LocateItemData(Record, Owner, Runs) == !Runs.empty());
        Found[Owner] = Runs;
    });
    return Found;
}

// What a host relies on of an item's runs: they follow each other in the
// item's bytes, lie inside the image and share no byte.
void CheckRuns(const std::vector<gcf::DataRun>& Runs, const uint8_t* Data, size_t Size) {
    uint64_t Offset = 0;
    std::vector<std::pair<uint64_t, uint64_t>> Spans;
    for (const gcf::DataRun& Run : Runs) {
        Require(Run.Length > 0 && Run.Offset == Offset && Run.Position <= Size &&
                Run.Length <= Size - Run.Position);
        Offset += Run.Length;
        Spans.emplace_back(Run.Position, Run.Position + Run.Length);
        uint32_t Sum = 0;
        for (uint32_t B = 0; B < Run.Length; ++B) {
            Sum += Data[Run.Position + B];
        }
        Sink = Sum;
    }
    Require(Offset <= 0xFFFFFFFFu);
    std::sort(Spans.begin(), Spans.end());
    for (size_t I = 1; I < Spans.size(); ++I) {
        Require(Spans[I - 1].second <= Spans[I].first);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    gcf::GcfFile File;
    // A first open of the front half, so that anything carried over to the
    // next open would show.
    if (File.OpenImage(Data, Size / 2)) {
        std::vector<gcf::ItemEntry> Front;
        gcf::BuildItemList(File, Front);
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
    const std::map<uint32_t, std::vector<gcf::DataRun>> Located = LocateAgain(File);
    // The separator changes the paths' spelling, never which items are listed.
    Require(Items.size() == Slashed.size());
    for (size_t I = 0; I < Items.size(); ++I) {
        const gcf::ItemEntry& Entry = Items[I];
        Require(Entry.ItemIndex == Slashed[I].ItemIndex);
        Require(Entry.Path.size() == Slashed[I].Path.size());
        Require(I == 0 || Items[I - 1].ItemIndex < Entry.ItemIndex);
        CheckPath(Entry.Path);
        CheckPath(Slashed[I].Path);

        const auto Again = Located.find(Entry.ItemIndex);
        Require(Entry.Data ==
                (Again == Located.end() ? std::vector<gcf::DataRun>() : Again->second));
        CheckRuns(Entry.Data, Data, Size);
    }

    File.Close();
    Require(!File.IsOpen());
    return 0;
}
