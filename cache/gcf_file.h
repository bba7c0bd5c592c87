// Reader of one GCF cache file: walks its regions, maps its directory (the
// regions from the FileHeader to the end of the DataBlockHeader), yields the
// items of its directory tree in the cache's terms and locates an item's
// data in the file, whose bytes the platform reads by position. Nothing of
// the cache is copied and nothing is ever written to it.
// What a host can take (path lengths, separators, destinations) is decided
// on the host's side, from the items yielded here.
#pragma once

#include "cache/byte_view.h"
#include "cache/checksum_table.h"
#include "cache/layout.h"
#include "cache/open_fault.h"
#include "platform/mapped_file.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gcf {

// Item index of "no item": the parent of the root.
inline constexpr uint32_t kNoItem = 0xFFFFFFFFu;
// Record index of "no record".
inline constexpr uint32_t kNoRecord = 0xFFFFFFFFu;
// A BlockEntry record whose word 0 holds this is passed over by the lookup.
inline constexpr uint32_t kUnusedBlockMarker = 0x200F0000u;
inline constexpr const char* kMapFailedText = "Failed to map GCF file to memory.";
inline constexpr const char* kBadVersionText = "Invalid GCF version number.";
inline constexpr const char* kCorruptFileText = "Corrupt file.";

// One item as the directory gives it. Name points into the view and lives
// as long as the open file.
struct CacheItem {
    uint32_t Index = 0;
    uint32_t Parent = kNoItem;
    std::string_view Name;
    uint64_t NamePosition = 0; // where the name lies in the file; 0 for the root's
    uint32_t Size = 0;
    bool IsFolder = false;
};

class GcfFile {
public:
    GcfFile();
    ~GcfFile();
    GcfFile(const GcfFile&) = delete;
    GcfFile& operator=(const GcfFile&) = delete;

    // A file or an image of length 0 never opens.
    bool IsOpen() const { return FileSize != 0; }

    // Opens the file at Path, walks its regions and maps its directory;
    // false with LastErrorText() set when it cannot be used, and then
    // nothing is held.
    bool Open(const char* Path);
    // The same checks on an image already in memory, which the caller keeps
    // alive and unchanged until Close.
    bool OpenImage(const uint8_t* Data, size_t Size);
    void Close();
    // Unmaps the directory once its readers are done: the file stays open
    // for reading data by position, and Image() is empty from then on.
    void ReleaseView();

    // The plugin's text of the last failed open, from what it found:
    // mapping, version or a corrupt file; null after an open that passed.
    const char* LastErrorText() const;
    // What the last failed open found, in the cache's terms; What is None
    // after an open that passed.
    const OpenFault& LastFault() const { return Fault; }
    const std::string& FileName() const { return Name; }
    uint32_t Version() const { return FormatVersion; }
    // Items whose DirectoryEntry records lie inside the directory, at most Ni.
    uint32_t ItemsInFile() const;
    const platform::FileIdentity& Identity() const { return SourceFile.Identity; }
    // The open file, from which the platform fetches a run's bytes by
    // position; holds nothing for an image.
    const platform::FileSource& Source() const { return SourceFile; }
    // The checked bytes of the directory, for the readers of its regions:
    // from the FileHeader to the end of the DataBlockHeader.
    const ByteView& Image() const { return View; }
    // Whether Image() may still be read after the open: it is held, and the
    // file still holds all of it, since another program may have cut the
    // file since (a page past the new end would kill the process on touch).
    // An image in memory always may.
    bool DirectoryStillWhole() const;
    // The file's length when it was opened: every run of data lies inside it.
    uint64_t FileLength() const { return FileSize; }
    // FileHeader word 9: the records that the BlockEntry scan reads, and the
    // link that ends a chain.
    uint32_t BlockCount() const { return LookupBlockCount; }
    // BlockEntry records that lie wholly inside the directory, at most 2^32 - 1.
    uint32_t BlockRecordsInFile() const;
    uint32_t WordTableCount() const { return WordCount; }
    // DataBlockHeader word 2; the data area starts at Layout().DataBlock0.
    uint32_t DataBlockSize() const { return BlockSize; }
    // Whether the SizedArea body is a checksum table that can be used,
    // decided once at open from its first four words and its length; the
    // map entries and checksums themselves are read when data is read.
    const ChecksumTable& Checksums() const { return Table; }

    // Positions of the regions that the walk found, from the start of the file.
    struct Regions {
        uint64_t FileHeader = 0;
        uint64_t BlockEntryHeader = 0;
        uint64_t BlockEntries = 0;
        uint64_t WordTableHeader = 0;
        uint64_t WordTableWords = 0;
        bool HasPairTable = false;
        uint64_t PairTableHeader = 0;
        uint64_t PairTableRecords = 0;
        uint64_t DirectoryHeader = 0;
        uint64_t DirectoryEntries = 0;
        uint64_t NameArea = 0;
        uint64_t ItemWordTableHeader = 0;
        uint64_t ItemWordTableWords = 0;
        uint64_t SizedAreaHeader = 0;
        uint64_t SizedAreaBody = 0;
        uint64_t DataBlockHeader = 0;
        uint64_t DataBlock0 = 0;
    };
    const Regions& Layout() const { return Where; }

    // Gives back the pages of the file that reading it has made resident;
    // the view stays valid. The walks over every record (ItemWalk, the
    // locator's pass) call it as they go and when they end.
    void ReleaseTouchedPages() const;

    // Records read between two releases of the touched pages: about half a
    // megabyte of them, so that the madvise calls cost nothing beside the walk.
    static constexpr uint32_t kRecordsBetweenReleases = 16384;

private:
    class HeaderWords;
    bool OpenRegions(HeaderWords& Words);
    bool Walk(HeaderWords& Words, bool& ReadFailed);

    platform::FileSource SourceFile;
    platform::MappedView Mapping; // the directory
    platform::MappedView Guard;   // keeps the file from being cut, where mapping does
    ByteView View;                // the directory, checked
    uint64_t FileSize = 0;
    std::string Name;
    OpenFault Fault;
    uint32_t FormatVersion = 0;
    Regions Where;
    // The header words that the walk read, kept for the lookups after it.
    uint32_t LookupBlockCount = 0; // FileHeader word 9
    uint32_t WordCount = 0;        // WordTableHeader word 0
    layout::DirectoryHeader Directory;
    uint32_t BlockSize = 0; // DataBlockHeader word 2
    ChecksumTable Table;
};

// The sound items of an open cache's directory, handed over one at a time
// in ascending item index: those whose parent chain climbs to no item
// through records and names that lie inside the file, without a loop. Every
// sound item's parent is sound too, or is no item. A name longer than
// MaxNameLength counts as lying outside, which keeps the search for each
// name's end short. The GcfFile must stay open while the walk is used.
class ItemWalk {
public:
    // Throws std::bad_alloc when the items' states cannot be held.
    ItemWalk(const GcfFile& Cache, uint64_t MaxNameLength);

    // The next sound item; false after the last.
    bool Next(CacheItem& Item);

private:
    void Decide(uint32_t Item, const layout::DirectoryEntry& Entry, uint64_t& Length);
    void DecideChain(uint32_t Item, uint64_t& Length);
    bool NameLength(uint32_t Item, uint32_t NameOffset, uint64_t& Length) const;
    void Release();
    uint64_t EntryAt(uint32_t Item) const {
        return DirectoryEntries + layout::kDirectoryEntrySize * Item;
    }

    // Taken from the open file once, since every item reads them.
    const GcfFile& File;
    ByteView View;
    uint64_t DirectoryEntries = 0;
    uint64_t NameArea = 0;
    uint64_t NameLimit = 0; // MaxNameLength
    uint32_t Usable = 0;
    uint32_t Cursor = 0;
    // The item at which the pages read are given back next; kReleased once
    // the walk has ended and given them back.
    static constexpr uint64_t kReleased = ~uint64_t{0};
    uint64_t NextRelease = GcfFile::kRecordsBetweenReleases - 1;
    std::vector<uint8_t> States; // per item
    std::vector<uint32_t> Chain; // the items of one climb
};

} // namespace gcf
