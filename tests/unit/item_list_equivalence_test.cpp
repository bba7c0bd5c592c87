// The compact item list against the builder it replaced, kept here as it
// was: one heap path per item from a vector of the reader's items, the host
// rules applied to each whole path, then the empty paths pruned. Both must
// give the same items in the same order, with the same paths, sizes, kinds
// and data runs, on the writer's caches, damaged ones included.
#include "cache/gcf_file.h"
#include "plugin/host_item_list.h"
#include "tests/unit/reference_data.h"
#include "tests/unit/unit_support.h"
#include "wcx/destination_rule.h"
#include "wcx/wcx_interface.h"
#include "writer/hostile_caches.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace gcf::testing {
namespace {

struct OldItem {
    uint32_t Index = 0;
    uint32_t Parent = kNoItem;
    std::string_view Name;
    uint32_t Size = 0;
    bool IsFolder = false;
};

bool ReadWord(const std::vector<uint8_t>& Bytes, uint64_t Position, uint32_t& Word) {
    if (Bytes.size() < 4 || Position > Bytes.size() - 4) {
        return false;
    }
    Word = static_cast<uint32_t>(Bytes[Position]) |
           static_cast<uint32_t>(Bytes[Position + 1]) << 8 |
           static_cast<uint32_t>(Bytes[Position + 2]) << 16 |
           static_cast<uint32_t>(Bytes[Position + 3]) << 24;
    return true;
}

// The item's name read from the bytes: empty for the root, otherwise the
// text at its offset in the NameArea whose NUL lies in the file within
// kMaxPathLength + 1 bytes.
bool NameOf(const std::vector<uint8_t>& Bytes, const GcfFile::Regions& At, uint32_t Item,
            std::string_view& Name) {
    Name = std::string_view();
    uint32_t Offset = 0;
    if (Item == 0) {
        return true;
    }
    if (!ReadWord(Bytes, At.DirectoryEntries + 28 * uint64_t{Item}, Offset)) {
        return false;
    }
    const uint64_t Start = At.NameArea + Offset;
    for (uint64_t Length = 0; Length <= kMaxPathLength && Start + Length < Bytes.size(); ++Length) {
        if (Bytes[Start + Length] == 0) {
            Name = std::string_view(reinterpret_cast<const char*>(Bytes.data() + Start),
                                    static_cast<size_t>(Length));
            return true;
        }
    }
    return false;
}

// The reader's former listing: every chain resolved first, then the sound
// items in ascending index. Only the regions' positions come from the
// reader's walk.
std::vector<OldItem> OldListItems(const GcfFile& File, const std::vector<uint8_t>& Bytes) {
    enum class ChainState : uint8_t { Unknown, InProgress, Sound, Broken };
    std::vector<OldItem> Items;
    const GcfFile::Regions& At = File.Layout();
    const uint64_t Records = At.DirectoryEntries;
    uint32_t ItemCount = 0;
    ReadWord(Bytes, At.DirectoryHeader + 12, ItemCount);
    const uint64_t InFile = Records <= Bytes.size() ? (Bytes.size() - Records) / 28 : 0;
    const auto Usable = static_cast<uint32_t>(std::min<uint64_t>(ItemCount, InFile));
    const auto Word = [&](uint32_t Item, uint64_t Field, uint32_t& Value) {
        return ReadWord(Bytes, Records + 28 * uint64_t{Item} + Field, Value);
    };
    std::vector<ChainState> State(Usable, ChainState::Unknown);
    std::vector<std::string_view> Names(Usable);
    std::vector<uint32_t> Chain;
    for (uint32_t Item = 0; Item < Usable; ++Item) {
        if (State[Item] != ChainState::Unknown) {
            continue;
        }
        Chain.clear();
        uint32_t Current = Item;
        bool BaseBroken = false;
        while (Current != kNoItem) {
            if (Current >= Usable || State[Current] == ChainState::InProgress ||
                State[Current] == ChainState::Broken) {
                BaseBroken = true;
                break;
            }
            if (State[Current] == ChainState::Sound) {
                break;
            }
            State[Current] = ChainState::InProgress;
            Chain.push_back(Current);
            uint32_t Parent = kNoItem;
            if (!Word(Current, 16, Parent)) {
                BaseBroken = true;
                break;
            }
            Current = Parent;
        }
        for (auto Step = Chain.rbegin(); Step != Chain.rend(); ++Step) {
            std::string_view Own;
            if (BaseBroken || !NameOf(Bytes, At, *Step, Own)) {
                State[*Step] = ChainState::Broken;
                BaseBroken = true;
                continue;
            }
            State[*Step] = ChainState::Sound;
            Names[*Step] = Own;
        }
    }
    for (uint32_t Item = 0; Item < Usable; ++Item) {
        uint32_t Size = 0;
        uint32_t Kind = 0;
        uint32_t Parent = 0;
        if (State[Item] != ChainState::Sound || !Word(Item, 4, Size) || !Word(Item, 12, Kind) ||
            !Word(Item, 16, Parent)) {
            continue;
        }
        Items.push_back({Item, Parent, Names[Item], Size, Kind == 0});
    }
    return Items;
}

// The former host-side builder, path by path.
std::vector<ItemEntry> OldBuildItemList(const GcfFile& File, const std::vector<uint8_t>& Bytes,
                                        char Separator) {
    enum class PathState : uint8_t { Unknown, InProgress, Built, Refused };
    constexpr uint32_t kNotListed = 0xFFFFFFFFu;
    std::vector<ItemEntry> List;
    // The directory, its records and names, is what the reader maps.
    const std::vector<uint8_t> Directory(
        Bytes.begin(), Bytes.begin() + static_cast<std::ptrdiff_t>(File.Image().Size()));
    const std::vector<OldItem> Items = OldListItems(File, Directory);
    if (Items.empty()) {
        return List;
    }
    std::vector<uint32_t> Slot(static_cast<size_t>(Items.back().Index) + 1, kNotListed);
    for (size_t I = 0; I < Items.size(); ++I) {
        Slot[Items[I].Index] = static_cast<uint32_t>(I);
    }
    std::vector<PathState> State(Items.size(), PathState::Unknown);
    std::vector<std::string> Paths(Items.size());
    std::vector<uint32_t> Chain;
    const std::string NoPath;
    for (size_t First = 0; First < Items.size(); ++First) {
        if (State[First] != PathState::Unknown) {
            continue;
        }
        Chain.clear();
        auto Current = static_cast<uint32_t>(First);
        bool BaseRefused = false;
        const std::string* Base = &NoPath;
        for (;;) {
            if (State[Current] == PathState::Refused || State[Current] == PathState::InProgress) {
                BaseRefused = true;
                break;
            }
            if (State[Current] == PathState::Built) {
                Base = &Paths[Current];
                break;
            }
            State[Current] = PathState::InProgress;
            Chain.push_back(Current);
            const uint32_t Parent = Items[Current].Parent;
            if (Parent == kNoItem) {
                break;
            }
            if (Parent >= Slot.size() || Slot[Parent] == kNotListed) {
                BaseRefused = true;
                break;
            }
            Current = Slot[Parent];
        }
        for (auto Step = Chain.rbegin(); Step != Chain.rend(); ++Step) {
            const std::string_view Own = Items[*Step].Name;
            const size_t Length =
                Base->size() + Own.size() + (!Base->empty() && !Own.empty() ? 1 : 0);
            if (BaseRefused || Length > kMaxPathLength) {
                State[*Step] = PathState::Refused;
                BaseRefused = true;
                continue;
            }
            std::string& Path = Paths[*Step];
            Path = *Base;
            if (!Path.empty() && !Own.empty()) {
                Path += Separator;
            }
            Path.append(Own);
            State[*Step] = PathState::Built;
            Base = &Path;
        }
    }
    wcx::PathRule Rule;
    Rule.BackslashSeparates = true;
    Rule.WindowsFileSystem = false;
    for (size_t I = 0; I < Items.size(); ++I) {
        if (State[I] != PathState::Built ||
            wcx::CheckBelowDestination(Paths[I], Rule) != wcx::PathRefusal::None) {
            continue;
        }
        ItemEntry Entry;
        Entry.ItemIndex = Items[I].Index;
        Entry.Path = Paths[I];
        Entry.Size = Items[I].Size;
        Entry.IsDirectory = Items[I].IsFolder;
        Entry.Data =
            ReferenceRuns(Bytes, File.Layout(), Entry.ItemIndex).value_or(std::vector<DataRun>());
        List.push_back(Entry);
    }
    return List;
}

// Every path also as ReadHeader forms it, in list order through the kept
// folder path.
std::vector<std::string> FormedInOrder(const HostItemList& List) {
    std::vector<std::string> Paths;
    HostItemList::FormedPath Last;
    char FileName[kMaxPathLength + 1];
    for (size_t Slot = 0; Slot < List.Count(); ++Slot) {
        List.FormPath(Slot, FileName, Last);
        Paths.emplace_back(FileName);
    }
    return Paths;
}

void ExpectSameEntries(const std::vector<ItemEntry>& New, const std::vector<ItemEntry>& Old) {
    ASSERT_EQ(New.size(), Old.size());
    for (size_t I = 0; I < New.size(); ++I) {
        SCOPED_TRACE(I);
        EXPECT_EQ(New[I].ItemIndex, Old[I].ItemIndex);
        EXPECT_EQ(New[I].Path, Old[I].Path);
        EXPECT_EQ(New[I].Size, Old[I].Size);
        EXPECT_EQ(New[I].IsDirectory, Old[I].IsDirectory);
        EXPECT_EQ(New[I].Data, Old[I].Data);
    }
}

// The list as OpenArchive keeps it, and the full list before pruning, both
// against the old builder, with either separator.
void ExpectSameAsOldBuilder(const std::vector<uint8_t>& Bytes) {
    GcfFile File;
    if (!File.OpenImage(Bytes.data(), Bytes.size())) {
        return;
    }
    for (const char Separator : {'\\', '/'}) {
        SCOPED_TRACE(Separator);
        std::vector<ItemEntry> Old = OldBuildItemList(File, Bytes, Separator);
        std::vector<ItemEntry> Whole;
        BuildItemList(File, Whole, Separator);
        ExpectSameEntries(Whole, Old);
        PruneEmptyPaths(Old);
        HostItemList List;
        List.Build(File, Separator, kMaxPathLength);
        const std::vector<ItemEntry> Kept = EntriesOf(File, List);
        ExpectSameEntries(Kept, Old);
        const std::vector<std::string> Formed = FormedInOrder(List);
        for (size_t I = 0; I < Kept.size() && I < Formed.size(); ++I) {
            EXPECT_EQ(Formed[I], Kept[I].Path) << I;
        }
    }
}

TEST(ItemListEquivalence, HostileCatalogue) {
    for (const writer::HostileCache& Sample : writer::HostileCaches()) {
        SCOPED_TRACE(Sample.Name);
        ExpectSameAsOldBuilder(Sample.Bytes);
    }
}

// Names that meet the host rules, the length limit and the empty-name rule.
const char* const kAwkwardNames[] = {"",    "..", ".", "a..b", "../x", "x/..", "/abs", "\\b", "C:",
                                     "c:d", "C",  ":", "a\\b", "..\\", "dir",  "x.y",  "a/b", "//"};

// Seeded caches, then the same caches with words of their directory
// changed at random: parents (indices above and below, loops, out of
// range), names (awkward or long, offsets past the area), kinds and sizes.
TEST(ItemListEquivalence, SeededCachesChangedAtRandom) {
    std::mt19937 Engine(20240611u);
    const auto Random = [&Engine] { return static_cast<uint32_t>(Engine()); };
    for (uint32_t Seed = 0; Seed < 150; ++Seed) {
        SCOPED_TRACE(Seed);
        CacheImage Image = writer::SeededCache(Seed);
        ExpectSameAsOldBuilder(Image.Bytes);
        if (::testing::Test::HasFailure()) {
            return;
        }
        const uint32_t Items =
            static_cast<uint32_t>((Image.NameArea - Image.DirectoryEntries) / 28);
        if (Items < 2) {
            continue;
        }
        for (int Round = 0; Round < 6; ++Round) {
            SCOPED_TRACE(Round);
            CacheImage Changed = Image;
            const int Changes = 1 + static_cast<int>(Random() % 6);
            for (int Change = 0; Change < Changes; ++Change) {
                const uint32_t Item = Random() % Items;
                const uint64_t Record = Changed.DirectoryEntry(Item);
                switch (Random() % 5) {
                case 0: // a parent anywhere, beyond the records, or none
                    Changed.SetWord(Record + 16,
                                    Random() % 4 == 0 ? 0xFFFFFFFFu : Random() % (Items + 2));
                    break;
                case 1: { // an awkward name written over the item's own
                    const std::string Name =
                        kAwkwardNames[Random() % (sizeof kAwkwardNames / sizeof *kAwkwardNames)];
                    const uint64_t At = Changed.NameArea + Changed.Word(Record);
                    for (size_t I = 0; I <= Name.size() && At + I < Changed.ItemWordTableHeader;
                         ++I) {
                        Changed.Bytes[At + I] = I < Name.size() ? static_cast<uint8_t>(Name[I]) : 0;
                    }
                    break;
                }
                case 2: // the name of another item, or one past the area
                    Changed.SetWord(Record,
                                    Random() % 3 == 0
                                        ? 0xFFFFFF00u
                                        : Changed.Word(Changed.DirectoryEntry(Random() % Items)));
                    break;
                case 3:
                    Changed.SetWord(Record + 12, Random() % 2);
                    break;
                default: { // a long name, so that paths pass the limit
                    const uint64_t At = Changed.NameArea + Changed.Word(Record);
                    const size_t Length = 60 + Random() % 200;
                    for (size_t I = 0; I < Length && At + I + 1 < Changed.ItemWordTableHeader;
                         ++I) {
                        Changed.Bytes[At + I] = static_cast<uint8_t>('a' + I % 26);
                    }
                    break;
                }
                }
            }
            ExpectSameAsOldBuilder(Changed.Bytes);
            if (::testing::Test::HasFailure()) {
                return;
            }
        }
    }
}

} // namespace
} // namespace gcf::testing
