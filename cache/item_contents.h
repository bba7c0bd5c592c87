// The contents of one item, as every reader takes them: the plugin's
// extraction and test, the mount's reads and gcfcheck. An item delivers
// the bytes of its located runs, L of them, whatever its DirectoryEntry's
// size word says; a file of size 0 whose data is not located delivers
// nothing and is sound; any other item without located data is bad data.
// Where the cache has a checksum table that can be used, a file with a map
// entry is sound only if the entry fits the table and gives one checksum
// per chunk of its L bytes, and every chunk matches; each chunk is checked
// before any of its bytes leave here. Every byte, map entry and checksum is
// read from the file by position, never through the view.
#pragma once

#include "cache/checksum_table.h"
#include "cache/gcf_file.h"
#include "cache/item_data.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace gcf {

enum class ContentsOutcome : uint8_t {
    Sound,         // every byte wanted delivered, every chunk with a checksum matched
    NotLocated,    // bad data: the item's data cannot be found
    BadChecksums,  // bad data: the file's map entry breaks the table's rules
    ChunkMismatch, // bad data: a chunk does not match its checksum
    ReadFailed,    // the file no longer holds the bytes: cut short, or a read failed
    WriteFailed,   // the stream took less than it was handed
};

// What a host hears as "Data is bad".
inline bool IsBadData(ContentsOutcome Outcome) {
    return Outcome == ContentsOutcome::NotLocated || Outcome == ContentsOutcome::BadChecksums ||
           Outcome == ContentsOutcome::ChunkMismatch;
}

// Which chunks have been held against their checksums already, a bit each,
// for readers that come back to the same bytes, as a mount's do. Any number
// of threads may test and set bits at once.
class CheckedChunks {
public:
    // Room for Count chunks, none checked; false when memory runs out.
    bool Reserve(uint64_t Count);
    uint64_t Count() const { return Marks; }
    bool IsChecked(uint64_t Mark) const {
        return Mark < Marks && (Bits[Word(Mark)].load(std::memory_order_acquire) & Bit(Mark)) != 0;
    }
    void MarkChecked(uint64_t Mark) {
        if (Mark < Marks) {
            Bits[Word(Mark)].fetch_or(Bit(Mark), std::memory_order_release);
        }
    }

private:
    // Below Marks, whose words were allocated, so the index fits in memory's size.
    static size_t Word(uint64_t Mark) { return static_cast<size_t>(Mark / 64); }
    static uint64_t Bit(uint64_t Mark) { return uint64_t{1} << (Mark % 64); }
    std::unique_ptr<std::atomic<uint64_t>[]> Bits;
    uint64_t Marks = 0;
};

// What a whole check found, in words: empty when the item is sound.
struct ContentsVerdict {
    ContentsOutcome Outcome = ContentsOutcome::Sound;
    std::string Why;
};

class ItemContents {
public:
    // Bytes read, checked and written at a time: whole chunks, 256 KiB of
    // them, which the checksums and the write still find in the processor's
    // cache after the read (a megabyte at a time copied a large file a
    // third slower).
    static constexpr uint64_t kStretch = 8 * kChecksumChunkSize;

    // Item Index of File, which stays open with its view while the contents
    // are used, with its data as the list Located it (nothing when it
    // located nothing; a shared item's runs are made here), the size its
    // DirectoryEntry gives and whether it is a Folder, which is never
    // checked.
    ItemContents(const GcfFile& File, uint32_t Index, const ItemData& Located, uint32_t ListedSize,
                 bool Folder);
    // The runs may lie in Made.
    ItemContents(const ItemContents&) = delete;
    ItemContents& operator=(const ItemContents&) = delete;

    // Whether there is anything to deliver: located runs, or an empty file.
    bool Delivers() const { return Runs.Located() || Empty; }
    // Why not, when it does not: NotLocated, or ReadFailed for a shared item
    // whose runs could not be made since the file no longer holds the
    // directory, as a cut since the open leaves it.
    ContentsOutcome WhyNotDelivered() const {
        return DirectoryLost ? ContentsOutcome::ReadFailed : ContentsOutcome::NotLocated;
    }
    // L: the bytes delivered.
    uint64_t Length() const { return Total; }
    // Where they lie: the runs located at open, or those made here.
    const ItemRuns& DataRuns() const { return Runs; }
    // The end of the run that reaches furthest into the file.
    uint64_t FurthestEnd() const;

    // Where the file's checksums lie, from its map entry, read by position
    // the first time it is asked: Sound when they can be used or the file
    // has none, BadChecksums or ReadFailed otherwise.
    ContentsOutcome FindChecksums();
    const FileChecksums& Checksums() const { return Sums; }

    // Reads every byte and holds every chunk against its checksum, writing
    // nothing; what CopyTo would give, short of a failed write. BytesRead,
    // when given, counts the bytes as they are read.
    ContentsOutcome Check(std::vector<uint8_t>& Buffer, std::atomic<uint64_t>* BytesRead = nullptr);
    // Check, with what is wrong in words, for a report of every bad file.
    ContentsVerdict CheckWhole(std::vector<uint8_t>& Buffer,
                               std::atomic<uint64_t>* BytesRead = nullptr);
    // Copies the L bytes to Stream. A file with checksums goes a stretch of
    // whole chunks at a time through Buffer, each checked before it is
    // written; one without them goes as the platform copies runs fastest.
    ContentsOutcome CopyTo(std::FILE* Stream, std::vector<uint8_t>& Buffer);
    // Up to Count bytes from Offset into Out, ending at L; Length is set to
    // how many. Every chunk that the bytes touch is checked unless Marks
    // says it was, Marks holding this item's chunks from FirstMark on, and
    // is marked once it matches; a file without checksums has all of its
    // chunks marked at its first read. Nothing is delivered unless every
    // chunk touched is sound: no short count.
    ContentsOutcome Read(uint64_t Offset, size_t Count, uint8_t* Out, size_t& Length,
                         CheckedChunks& Marks, uint64_t FirstMark);

    // What the last outcome other than Sound found, in words.
    std::string Describe(ContentsOutcome Outcome) const;

private:
    bool ReadData(uint64_t Offset, size_t Count, uint8_t* Out);
    bool ReadStored(uint64_t FirstChunk, uint64_t Chunks, uint32_t* Words);
    ContentsOutcome CheckStretch(uint64_t Offset, const uint8_t* Bytes, size_t Count);
    ContentsOutcome ReadStretch(uint64_t Offset, size_t Count, std::vector<uint8_t>& Buffer);
    // Reads and checks the whole of the data a stretch at a time into Buffer
    // and hands each sound one to Take(Offset, Count); stops at the first
    // outcome, of either, that is not Sound.
    template <typename Use>
    ContentsOutcome EachStretch(std::vector<uint8_t>& Buffer, const Use& Take);
    ContentsOutcome CheckChunk(uint64_t Chunk, const uint8_t* Bytes, uint32_t Word);
    ContentsOutcome CheckTouched(uint64_t Offset, size_t Count, const uint8_t* Bytes,
                                 CheckedChunks& Marks, uint64_t FirstMark);

    const GcfFile& Cache;
    std::vector<DataRun> Made; // a shared item's runs
    // What broke a shared item whose runs could not be made.
    DataFault NotMade;
    // A shared item's runs could not be made: the directory is gone.
    bool DirectoryLost = false;
    ItemRuns Runs;
    uint32_t Item = 0;
    bool IsFolder = false;
    bool Empty = false;
    uint64_t Total = 0;
    bool Found = false;
    ContentsOutcome FoundOutcome = ContentsOutcome::Sound;
    FileChecksums Sums;
    // Where the last failure was, for Describe.
    uint64_t FailedOffset = 0;    // of the item's data
    uint64_t FailedPosition = 0;  // in the cache
    bool ChecksumsUnread = false; // the failed read was of checksums, not data
    uint64_t FailedChunk = 0;
    uint32_t Computed = 0;
    uint32_t Stored = 0;
};

} // namespace gcf
