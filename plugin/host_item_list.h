// The item list as a host sees it: the reader's items with their paths
// formed and the host's rules applied. It needs no exports, so every front
// end (the plugin, and any other that shows a cache's items) leaves out
// exactly the same items.
#pragma once

#include "cache/gcf_file.h"
#include "cache/item_data.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gcf {

// The listed items of one open cache, kept small: per item its own name
// (copied, so that the list never reads the view again), the nearest
// ancestor that has a name, its size, its kind and where its data lies: one
// run in the item's own record, or, for an item whose data the cache keeps
// in several places, its runs held apart, or, for an item whose blocks
// another item's walk took first, its first record and length, its runs
// made from the cache's view when it is read. A path is
// formed only when it is asked for, by walking the named ancestors, so the
// walk is bounded by the path's own length and a chain of empty names costs
// nothing.
//
// An item is left out when its path is longer than the bound its user
// gives (a host's FileName, or the kernel's paths), or when the destination rule refuses it (a path
// that could lead a host outside its destination, whatever separator the host uses); a path that is
// too long leaves out every item below it too. A name that several records share is kept once, and
// the names kept never take more bytes than the file holds beside its directory records, so the
// list stays within twice the cache's size whatever a crafted directory claims; an item whose name
// would pass that is left out. Items whose path is empty (the root among them) are left out unless
// kept on request.
class HostItemList {
public:
    static constexpr uint32_t kNoSlot = 0xFFFFFFFFu;
    // The longest path bound a list takes: the kernel's PATH_MAX of 4,096
    // bytes, less its NUL.
    static constexpr size_t kMostPathBytes = 4095;

    // Lists File, which must be open, with Separator between names, leaving
    // out paths longer than MaxPathLength (at most kMostPathBytes), and
    // locates the data of every listed item. Throws std::bad_alloc when
    // memory runs out; the list is then empty.
    void Build(const GcfFile& File, char Separator, size_t MaxPathLength,
               bool KeepEmptyPaths = false);
    void Clear();

    // Slots run from 0 to Count() - 1 in ascending item index.
    size_t Count() const { return Items.size(); }
    uint32_t ItemIndex(size_t Slot) const { return Items[Slot].Index; }
    uint32_t Size(size_t Slot) const { return Items[Slot].Size; }
    bool IsDirectory(size_t Slot) const { return (Items[Slot].Shape & kFolderBit) != 0; }
    // The item's data as located at open; nothing when it was not.
    ItemData DataOf(size_t Slot) const;
    // Whether some item is shared, whose runs are made from the cache's
    // view when it is read, so that the view must stay.
    bool HasShared() const { return SharedItems != 0; }
    // Whether the item's data was located, is the nothing of a file of size
    // 0 (whose data, when no record gives it, is empty), or is missing, as
    // it is for a folder or a file with a size whose data was not located.
    enum class DataState : uint8_t { Located, Empty, Missing };
    DataState Data(size_t Slot) const;
    // The item's own name, the last part of its path; may be empty.
    std::string_view Name(size_t Slot) const;
    // The slot of the nearest ancestor with a name, or kNoSlot.
    uint32_t NamedAbove(size_t Slot) const { return Items[Slot].Above; }
    // Characters of the path, never more than the bound it was built with.
    size_t PathLength(size_t Slot) const { return (Items[Slot].Shape >> kPathShift) & kLengthMask; }
    // Writes the path and its NUL to Out, which holds PathLength + 1 bytes.
    void FormPath(size_t Slot, char* Out) const;
    std::string Path(size_t Slot) const;

    // The named items of the path formed last, top-most first, and where
    // each one's name ends in Text; kept by whoever forms paths in list
    // order. At most 2,048 names fit in kMostPathBytes characters.
    struct FormedPath {
        static constexpr size_t kMostNames = (kMostPathBytes + 1) / 2;
        size_t Depth = 0;
        uint32_t Slots[kMostNames] = {};
        uint16_t Ends[kMostNames] = {};
        char Text[kMostPathBytes + 1] = {};
    };
    // The same as FormPath, with Last kept from one call to the next.
    void FormPath(size_t Slot, char* Out, FormedPath& Last) const;

private:
    // 32 bytes per item. Shape packs the name's length, the path's length
    // (both at most kMostPathBytes, below 4,096), the folder bit and whether
    // the item's runs are held apart or it is shared.
    struct Listed {
        // Of the item's one run, its place in Spreads, or a shared item's first record.
        uint64_t RunPosition = 0;
        uint32_t Index = 0;
        uint32_t NameStart = 0; // in Names
        uint32_t Above = kNoSlot;
        uint32_t Size = 0;
        uint32_t RunLength = 0; // of the item's one run, or a shared item's data; 0: none
        uint32_t Shape = 0;
    };
    // The runs of an item whose data lies in more than one run: Count of
    // them from First in SpreadRuns.
    struct Spread {
        uint64_t First = 0;
        uint64_t Count = 0;
    };
    static constexpr uint32_t kLengthMask = 0xFFFu;
    static constexpr uint32_t kPathShift = 12;
    static constexpr uint32_t kFolderBit = 1u << 24;
    static constexpr uint32_t kSpreadBit = 1u << 25;
    static constexpr uint32_t kSharedBit = 1u << 26;
    class Builder;
    friend class Builder;

    size_t NameLength(size_t Slot) const { return Items[Slot].Shape & kLengthMask; }
    size_t PlaceName(FormedPath& Last, size_t Level, size_t At, uint32_t Named) const;

    std::vector<Listed> Items;
    // Every listed name once, whatever number of records share it.
    std::vector<char> Names;
    std::vector<Spread> Spreads; // in the order they were located
    std::vector<DataRun> SpreadRuns;
    size_t SharedItems = 0;
    char Separator = '\\';
};

} // namespace gcf
