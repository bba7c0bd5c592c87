// Writes GCF cache images from a list of folders and files, for tests, the
// sample cache and the benchmarks. Words that the reader skips get plausible
// values; every region's position is reported so a test can override any
// word, count or offset of the finished image. One layout serves both the
// in-memory image (Build) and the file written as it goes (WriteFile).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace gcf::writer {

inline constexpr uint32_t kRootItem = 0;
inline constexpr uint32_t kUsedBlockFlags = 0x200F8000u;
inline constexpr uint32_t kUnusedBlockMarkerWord = 0x200F0000u;

struct CacheImage {
    std::vector<uint8_t> Bytes;

    // Positions of the regions, from the start of the image.
    uint64_t BlockEntryHeader = 0;
    uint64_t BlockEntries = 0;
    uint64_t WordTableHeader = 0;
    uint64_t PairTableHeader = 0; // 0 in version 6, which has none
    uint64_t DirectoryHeader = 0;
    uint64_t DirectoryEntries = 0;
    uint64_t NameArea = 0;
    uint64_t ItemWordTableHeader = 0;
    uint64_t SizedAreaHeader = 0;
    uint64_t DataBlockHeader = 0;
    uint64_t DataArea = 0;

    // Record index of each item's head BlockEntry record (the one that
    // describes the start of its data), or 0xFFFFFFFF for folders and empty
    // files.
    std::vector<uint32_t> BlockEntryOfItem;
    // Each item's records in chain order, head first; empty where
    // BlockEntryOfItem is 0xFFFFFFFF.
    std::vector<std::vector<uint32_t>> RecordsOfItem;

    // The checksum table, when one is written: the SizedArea body's position
    // (0 without a table), its counts of map entries and checksums, each
    // item's map entry (0xFFFFFFFF for folders and without a table) and the
    // number of each file's first checksum.
    uint64_t ChecksumTable = 0;
    uint32_t MapEntryCount = 0;
    uint32_t ChecksumCount = 0;
    std::vector<uint32_t> MapEntryOfItem;
    std::vector<uint32_t> FirstChecksumOfItem;

    uint32_t Word(uint64_t Position) const;
    void SetWord(uint64_t Position, uint32_t Value);

    uint64_t BlockEntry(uint32_t Record) const { return BlockEntries + 28 * uint64_t{Record}; }
    uint64_t DirectoryEntry(uint32_t Item) const { return DirectoryEntries + 28 * uint64_t{Item}; }
    uint64_t MapEntry(uint32_t Entry) const { return ChecksumTable + 16 + 8 * uint64_t{Entry}; }
    uint64_t Checksum(uint32_t Number) const {
        return MapEntry(MapEntryCount) + 4 * uint64_t{Number};
    }

    // Writes the image to Path; false when the file cannot be written.
    bool WriteTo(const std::string& Path) const;

    // Grows the WordTable to Words words (the new ones 0xFFFFFFFF), so that
    // blocks far into a sparse data area can be chained; every region behind
    // it moves, with the position of data block 0.
    void WidenWordTable(uint32_t Words);
    // Chains Count blocks from First one after another in the WordTable, as
    // a piece of consecutive blocks is.
    void ChainBlocks(uint32_t First, uint32_t Count);
};

// Damage to the checksum table or to the data, for tests of the checks;
// Build and WriteFile apply it alike. Items are named by their index.
struct ChecksumDamage {
    // The byte at Offset of the file's blocks XORed with 0xFF after its
    // checksum was taken; an Offset at or past the file's size sets a byte
    // of its last block's slack to 0xFF instead.
    struct ByteFlip {
        uint32_t Item = 0;
        uint64_t Offset = 0;
    };
    // The checksum of the file's chunk Chunk written as Word.
    struct ChecksumWord {
        uint32_t Item = 0;
        uint32_t Chunk = 0;
        uint32_t Word = 0;
    };
    // The file's map entry written with these words instead of its own.
    struct MapEntryWords {
        uint32_t Item = 0;
        std::optional<uint32_t> Count;
        std::optional<uint32_t> First;
    };
    // DirectoryEntry word 2 of the item written as MapEntry.
    struct MapIndex {
        uint32_t Item = 0;
        uint32_t MapEntry = 0;
    };
    // The file's records cover only its first Length bytes, as in a cache
    // still being fetched: its size and its checksums stay those of all of
    // its data, and its blocks past Length hold zeros.
    struct ShortData {
        uint32_t Item = 0;
        uint64_t Length = 0;
    };
    std::vector<ByteFlip> FlippedBytes;
    std::vector<ChecksumWord> ChecksumWords;
    std::vector<MapEntryWords> MapEntries;
    std::vector<MapIndex> MapIndexes;
    std::vector<ShortData> ShortFiles;
};

struct WriterOptions {
    uint32_t Version = 6;
    uint32_t BlockSize = 0x2000;
    // Records with the unused-block marker, placed before the used ones.
    uint32_t LeadingMarkerRecords = 0;
    // Unused records with the marker after the used ones.
    uint32_t TrailingMarkerRecords = 1;
    // Bytes of slack between the third word table and the ItemWordTable.
    uint32_t DirectorySlack = 0;
    // The checksum table in the SizedArea body: a map entry per file in
    // item order, each file's chunk checksums, a zeroed 128-byte signature;
    // a file's DirectoryEntry word 2 is its map entry. Off: the placeholder
    // body of earlier writers, which holds no table.
    bool Checksums = true;
    // Extra 8-byte records in the placeholder body, without checksums.
    uint32_t SizedAreaRecords = 2;
    // Bytes between the DataBlockHeader and data block 0.
    uint32_t DataAreaGap = 0;
    // Spare data blocks after the last file's data.
    uint32_t SpareBlocks = 1;
    // When set, the seed of a fragmented layout, like that of a cache updated
    // in place: the files' data blocks are a random permutation of the used
    // blocks, about a quarter of the files of two blocks or more are split
    // at block boundaries into two to four records, and the used records
    // stand in the array in random order. The same seed gives the same bytes.
    std::optional<uint64_t> Fragment = std::nullopt;
    ChecksumDamage Damage = {};
};

class CacheWriter {
public:
    explicit CacheWriter(const WriterOptions& Options = {});

    // The root (item 0) exists from the start. Each call returns the new
    // item's index; items are numbered in the order they are added.
    uint32_t AddFolder(uint32_t Parent, const std::string& Name);
    uint32_t AddFile(uint32_t Parent, const std::string& Name, const std::vector<uint8_t>& Data);
    uint32_t AddFile(uint32_t Parent, const std::string& Name, const std::string& Data);
    // A file whose Size bytes are read from SourcePath only when the cache is
    // built or written; a source of another size then is an error.
    uint32_t AddFileFrom(uint32_t Parent, const std::string& Name, const std::string& SourcePath,
                         uint64_t Size);

    // Adds a folder or file for each part of a '/'-separated path, reusing
    // folders added before; returns the last item.
    uint32_t AddPath(const std::string& Path, const std::vector<uint8_t>* Data);

    size_t ItemCount() const { return Items.size(); }

    // The whole cache in memory. Throws std::length_error for a tree that
    // the format cannot express, std::runtime_error when a source fails.
    CacheImage Build() const;

    // Writes the same bytes as Build to Path, copying each file's data from
    // its source in chunks, so memory does not grow with the data. The bytes
    // go into a new file beside Path that replaces it once complete, so a
    // write that fails or is interrupted leaves Path as it was and no other
    // file. Throws as Build does, and std::runtime_error when Path cannot be
    // written: also, before anything is written, when Path exists and is not
    // a regular file or is one of the sources.
    void WriteFile(const std::string& Path) const;

private:
    struct Item {
        std::string Name;
        uint32_t Parent = 0xFFFFFFFFu;
        bool IsFolder = true;
        std::vector<uint8_t> Data;
        std::string Source; // read instead of Data when not empty
        uint64_t Size = 0;
    };
    struct Layout;
    // Receives each stretch of file data and its position in the cache.
    using DataSink = std::function<void(uint64_t Position, const uint8_t* Data, size_t Length)>;
    // What copying the data gives beside it: the sum of its bytes, and the
    // chunk checksums of every file in item order.
    struct CopiedData {
        uint32_t Sum = 0;
        std::vector<uint32_t> Checksums;
    };

    Layout Plan() const;
    void PlanBlocks(Layout& Plan) const;
    void PlanChecksums(Layout& Plan) const;
    void PlanRecords(Layout& Plan) const;
    void PutRecords(Layout& Plan) const;
    void PutWordTable(Layout& Plan) const;
    void PutDirectory(Layout& Plan) const;
    void PutDirectoryEntries(Layout& Plan) const;
    void PutTail(Layout& Plan) const;
    void PutChecksumTable(Layout& Plan) const;
    // DirectoryEntry word 2 of an item.
    uint32_t MapEntryWord(const Layout& Plan, uint32_t Index) const;
    // The bytes of a file that its records cover: all but in ShortFiles.
    uint64_t DeliveredLength(uint32_t Index) const;
    // Sends one stretch of the file at Index, read from its byte Done on, to
    // Sink, damaged as FlippedBytes says and without bytes past its cut.
    void Deliver(const Layout& Plan, uint32_t Index, uint64_t Done, const uint8_t* Data,
                 size_t Length, const DataSink& Sink) const;
    // Copies every file's data to its blocks.
    CopiedData CopyData(const Layout& Plan, const DataSink& Sink) const;
    void CopyItem(const Layout& Plan, uint32_t Index, const DataSink& Sink,
                  CopiedData& Copied) const;
    // The table's checksum words as they go into the cache, damage applied.
    std::vector<uint8_t> ChecksumBytes(const CacheImage& Image, const CopiedData& Copied) const;

    WriterOptions Settings;
    std::vector<Item> Items;
};

// A text's bytes as a vector, for tests and tools.
std::vector<uint8_t> Bytes(const std::string& Text);

// Reads a whole file; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& Path, std::vector<uint8_t>& Data);

} // namespace gcf::writer
