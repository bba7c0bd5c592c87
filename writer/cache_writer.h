// Writes GCF cache images from a list of folders and files, for tests, the
// sample cache and the benchmarks. Words that the reader skips get plausible
// values; every region's position is reported so a test can override any
// word, count or offset of the finished image.
#pragma once

#include <cstdint>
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

    // Record index of each item's BlockEntry record, or 0xFFFFFFFF.
    std::vector<uint32_t> BlockEntryOfItem;

    uint32_t Word(uint64_t Position) const;
    void SetWord(uint64_t Position, uint32_t Value);

    uint64_t BlockEntry(uint32_t Record) const { return BlockEntries + 28 * uint64_t{Record}; }
    uint64_t DirectoryEntry(uint32_t Item) const { return DirectoryEntries + 28 * uint64_t{Item}; }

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

struct WriterOptions {
    uint32_t Version = 6;
    uint32_t BlockSize = 0x2000;
    // Records with the unused-block marker, placed before the used ones.
    uint32_t LeadingMarkerRecords = 0;
    // Unused records with the marker after the used ones.
    uint32_t TrailingMarkerRecords = 1;
    // Bytes of slack between the third word table and the ItemWordTable.
    uint32_t DirectorySlack = 0;
    // Extra 8-byte records in the SizedArea body.
    uint32_t SizedAreaRecords = 2;
    // Bytes between the DataBlockHeader and data block 0.
    uint32_t DataAreaGap = 0;
    // Spare data blocks after the last file's data.
    uint32_t SpareBlocks = 1;
};

class CacheWriter {
public:
    explicit CacheWriter(const WriterOptions& Options = {});

    // The root (item 0) exists from the start. Each call returns the new
    // item's index; items are numbered in the order they are added.
    uint32_t AddFolder(uint32_t Parent, const std::string& Name);
    uint32_t AddFile(uint32_t Parent, const std::string& Name, const std::vector<uint8_t>& Data);
    uint32_t AddFile(uint32_t Parent, const std::string& Name, const std::string& Data);

    // Adds a folder or file for each part of a '/'-separated path, reusing
    // folders added before; returns the last item.
    uint32_t AddPath(const std::string& Path, const std::vector<uint8_t>* Data);

    size_t ItemCount() const { return Items.size(); }

    CacheImage Build() const;

private:
    struct Item {
        std::string Name;
        uint32_t Parent = 0xFFFFFFFFu;
        bool IsFolder = true;
        std::vector<uint8_t> Data;
    };
    WriterOptions Settings;
    std::vector<Item> Items;
};

// A text's bytes as a vector, for tests and tools.
std::vector<uint8_t> Bytes(const std::string& Text);

// Reads a whole file; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& Path, std::vector<uint8_t>& Data);

} // namespace gcf::writer
