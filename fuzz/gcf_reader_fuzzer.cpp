// The reader on an image in memory: everything a host reaches through it,
// with the answers checked against each other.
#include "cache/gcf_file.h"
#include "cache/item_contents.h"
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

// The runs of Item, located as Data, as its contents deliver them: a shared
// item's made as it is read, as long as the open said, or none when its
// pieces turn out to share a block.
std::vector<gcf::DataRun> RunsAsRead(const gcf::GcfFile& File, uint32_t Item,
                                     const gcf::ItemData& Data) {
    const gcf::ItemContents Contents(File, Item, Data, 0, false);
    const gcf::ItemRuns& Runs = Contents.DataRuns();
    Require(!Data.Shared() || !Runs.Located() || Contents.Length() == Data.SharedLength);
    std::vector<gcf::DataRun> Kept;
    for (size_t Run = 0; Run < Runs.Count(); ++Run) {
        Kept.push_back(Runs[Run]);
    }
    return Kept;
}

// The listed items' runs located again by a locator of its own, as the
// list's open locates them, for the items it lists, or for Only alone.
std::map<uint32_t, std::vector<gcf::DataRun>> LocateAgain(const gcf::GcfFile& File,
                                                          const gcf::HostItemList& List,
                                                          uint32_t Only = gcf::kNoRecord) {
    std::vector<bool> Listed(File.ItemsInFile(), false);
    for (size_t Slot = 0; Slot < List.Count(); ++Slot) {
        const uint32_t Item = List.ItemIndex(Slot);
        Listed[Item] = Only == gcf::kNoRecord || Item == Only;
    }
    std::map<uint32_t, std::vector<gcf::DataRun>> Found;
    gcf::DataLocator Locator(File);
    Locator.LocateEveryItem(
        File.ItemsInFile(), [&](uint32_t Item) { return static_cast<bool>(Listed[Item]); },
        [&](uint32_t Item, const gcf::ItemData& Data) {
            Require(Data.Located());
            Found[Item] = RunsAsRead(File, Item, Data);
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

// Items held against a pass of their own: each such pass reads every record.
constexpr size_t kAloneChecked = 16;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    gcf::GcfFile File;
    // A first open of the front half, so that anything carried over to the
    // next open would show.
    if (File.OpenImage(Data, Size / 2)) {
        gcf::HostItemList Front;
        Front.Build(File, '\\', kMaxPathLength, true);
    }
    if (!File.OpenImage(Data, Size)) {
        Require(!File.IsOpen() && File.LastErrorText() != nullptr);
        return 0;
    }
    Require(File.IsOpen() && File.LastErrorText() == nullptr);

    gcf::HostItemList Items;
    Items.Build(File, '\\', kMaxPathLength, true);
    gcf::HostItemList Slashed;
    Slashed.Build(File, '/', kMaxPathLength, true);
    const std::map<uint32_t, std::vector<gcf::DataRun>> Located = LocateAgain(File, Items);
    // The separator changes the paths' spelling, never which items are listed.
    Require(Items.Count() == Slashed.Count());
    for (size_t I = 0; I < Items.Count(); ++I) {
        Require(Items.ItemIndex(I) == Slashed.ItemIndex(I));
        Require(Items.PathLength(I) == Slashed.PathLength(I));
        Require(I == 0 || Items.ItemIndex(I - 1) < Items.ItemIndex(I));
        CheckPath(Items.Path(I));
        CheckPath(Slashed.Path(I));

        const uint32_t Item = Items.ItemIndex(I);
        const std::vector<gcf::DataRun> Runs = RunsAsRead(File, Item, Items.DataOf(I));
        const auto Again = Located.find(Item);
        Require(Runs == (Again == Located.end() ? std::vector<gcf::DataRun>() : Again->second));
        CheckRuns(Runs, Data, Size);
        // An item's data is what it is alone, whatever was located before it.
        if (I < kAloneChecked) {
            const auto Alone = LocateAgain(File, Items, Item);
            const auto Found = Alone.find(Item);
            Require(Runs == (Found == Alone.end() ? std::vector<gcf::DataRun>() : Found->second));
        }
    }

    File.Close();
    Require(!File.IsOpen());
    return 0;
}
