/*
 * Delivers one item's data out of the cache file, to memory or to a stream, and compares it with
 * the stored chunk checksums where they can be used. The constructor settles the item's runs, and
 * everything after it reads the file by position. Check and CopyTo go through the whole data from
 * its start, while Read takes a range and leaves a mark for each chunk that passed. FindChecksums
 * comes before the comparing and keeps its answer for later calls. A step that fails leaves its
 * place in the object's Failed fields, and Describe makes the text from them, so it has to be
 * asked before the same object is used again.
 */
#include "cache/item_contents.h"

#include "cache/byte_view.h"
#include "cache/chunk_checksum.h"
#include "cache/grouped.h"
#include "cache/layout.h"
#include "platform/mapped_file.h"

#include <algorithm>
#include <new>

namespace gcf {

namespace {

// The chunks of one stretch. It sizes the arrays of checksum words on the stack, so a single read
// of stored checksums may not ask for more.
constexpr uint64_t kChunksAtOnce = ItemContents::kStretch / kChecksumChunkSize;

// The word at Position of the Size bytes at Bytes; 0 past their end.
uint32_t WordAt(const uint8_t* Bytes, size_t Size, uint64_t Position) {
    uint32_t Word = 0;
    (void)ByteView(Bytes, Size).ReadU32LittleEndian(Position, Word);
    return Word;
}

} // namespace

// One bit per mark in 64-bit words, with one word beyond the whole ones: 100 marks take 2 words,
// 64 also take 2, and 0 take 1, so the array is never empty.
bool CheckedChunks::Reserve(uint64_t Count) {
    Bits.reset();
    Marks = 0;
    // Where size_t has 32 bits, a large count would be cut by the cast below and give too short an
    // array, so it is refused first.
    if (Count / 64 + 1 > SIZE_MAX / sizeof(std::atomic<uint64_t>)) {
        return false;
    }
    const auto Words = static_cast<size_t>(Count / 64 + 1);
    Bits.reset(new (std::nothrow) std::atomic<uint64_t>[Words]);
    if (!Bits) {
        return false;
    }
    // Before C++20 a default-constructed std::atomic holds no defined value, so every word is set
    // to 0 by hand.
    for (size_t Word = 0; Word < Words; ++Word) {
        Bits[Word].store(0, std::memory_order_relaxed);
    }
    // Set last, so that a Reserve that fails leaves 0 marks rather than a count with no words
    // behind it.
    Marks = Count;
    return true;
}

namespace {

// A shared item's runs, made from its first record as if it were alone, in
// the directory that the open kept for them; none when its pieces share a
// block, the file no longer holds the directory, or memory runs out.
ItemRuns MakeRuns(const GcfFile& File, uint32_t Item, const ItemData& Located,
                  std::vector<DataRun>& Made, DataFault& Broke, bool& Lost) {
    // The locator reads the mapped directory, where touching a page past a shortened file's end
    // would kill the process. Lost lets Describe tell this case from an item whose runs break a
    // rule.
    if (!File.DirectoryStillWhole()) {
        Lost = true;
        return {};
    }
    try {
        DataLocator Locator(File);
        const ItemData Alone = Locator.LocateAlone(Located.SharedRecord, Item);
        // This lands in NotMade, whose rule Describe adds to "its data is not located". When
        // memory runs out before this line, no rule is recorded and the text stays short.
        Broke = Locator.Fault();
        // The store's buffer moves with it, so the runs stay where they are.
        Made = Locator.TakeRuns();
        return Alone.Runs;
    } catch (const std::bad_alloc&) {
        Made.clear();
        return {};
    }
}

} // namespace

// A file of size 0 without data is empty, with or without a record; a
// located item delivers its runs, whatever its size word says, as
// extraction always wrote them.
ItemContents::ItemContents(const GcfFile& File, uint32_t Index, const ItemData& Located,
                           uint32_t ListedSize, bool Folder)
    : Cache(File),
      Runs(Located.Shared() ? MakeRuns(File, Index, Located, Made, NotMade, DirectoryLost)
                            : Located.Runs),
      Item(Index), IsFolder(Folder), Empty(!Located.Located() && !Folder && ListedSize == 0),
      Total(RunsLength(Runs)) {}

// The runs follow the order of the item's data, not of the file, so the last one need not lie
// furthest. Runs at byte 90,000 of length 100 and then at 40,000 of length 500 give 90,100; no
// runs give 0.
uint64_t ItemContents::FurthestEnd() const {
    uint64_t End = 0;
    for (size_t Index = 0; Index < Runs.Count(); ++Index) {
        End = std::max(End, Runs[Index].Position + Runs[Index].Length);
    }
    return End;
}

// DirectoryEntry word 2, then the map entry's two words, each read by
// position: the table lies in the directory, which the open found inside
// the file, so a read that fails means the file was cut since, and the
// reads need no size checks of their own. The checksums lie there too.
ContentsOutcome ItemContents::FindChecksums() {
    if (Found) {
        return FoundOutcome;
    }
    // Set before the reads, so that a failure is remembered too and the next call returns it
    // without trying again.
    Found = true;
    const ChecksumTable& Table = Cache.Checksums();
    // Nothing is read for these: without a usable table, for a folder or for no data there is
    // nothing to compare, and the outcome is Sound.
    if (!Table.Usable() || IsFolder || Total == 0) {
        Sums = FindMapEntry(Table, IsFolder ? checksum_table::kNoMapEntry : 0, Total);
        return FoundOutcome = ContentsOutcome::Sound;
    }
    uint8_t Word[layout::kWordSize];
    FailedPosition = Cache.Layout().DirectoryEntries + layout::kDirectoryEntrySize * Item +
                     layout::directory_entry::kMapEntry;
    // Read from the file and not through Image(), which is empty once the view has been released.
    if (!platform::ReadAt(Cache.Source(), FailedPosition, sizeof Word, Word)) {
        Sums.State = FileChecksumState::MapEntryUnread;
        // With the state MapEntryUnread, kNoMapEntry tells Describe that word 2 itself was not
        // read; any other value there means the map entry it led to.
        Sums.MapEntry = checksum_table::kNoMapEntry;
        return FoundOutcome = ContentsOutcome::ReadFailed;
    }
    Sums = FindMapEntry(Table, WordAt(Word, sizeof Word, 0), Total);
    if (Sums.State == FileChecksumState::MapEntryFound) {
        uint8_t Entry[checksum_table::kMapEntrySize];
        if (!platform::ReadAt(Cache.Source(), Sums.MapEntryPosition, sizeof Entry, Entry)) {
            Sums.State = FileChecksumState::MapEntryUnread;
            FailedPosition = Sums.MapEntryPosition;
            return FoundOutcome = ContentsOutcome::ReadFailed;
        }
        Sums = CheckMapEntry(Sums, Table, WordAt(Entry, sizeof Entry, checksum_table::kEntryCount),
                             WordAt(Entry, sizeof Entry, checksum_table::kEntryFirst));
    }
    // Sound here says only that the checksums are not bad. Whether there are any to compare with
    // is a separate question, which the readers put to Sums.Checked().
    return FoundOutcome = Sums.Bad() ? ContentsOutcome::BadChecksums : ContentsOutcome::Sound;
}

// Count bytes of the data from Offset on, run by run. A read that the file
// ends first fails by itself; the size is checked again afterwards, so that
// a cut during the read fails it even where the read came back whole.
bool ItemContents::ReadData(uint64_t Offset, size_t Count, uint8_t* Out) {
    // Only the first run is searched for; the loop then steps to the next one, since runs follow
    // each other without gaps in the item's data. With runs of 100 and 50 bytes, 40 bytes from
    // offset 80 take 20 from byte 80 of the first and 20 from the start of the second.
    size_t Run = Runs.RunHolding(Offset);
    for (size_t Done = 0; Done < Count; ++Run) {
        // Noted before each piece is read, so that after a failure they name the first byte of the
        // piece that did not come. The position stays 0 when the runs end before Count bytes are
        // reached.
        FailedOffset = Offset + Done;
        FailedPosition = 0;
        ChecksumsUnread = false;
        if (Run >= Runs.Count()) {
            return false;
        }
        const DataRun& Piece = Runs[Run];
        const uint64_t Into = Offset + Done - Piece.Offset;
        // Bounded by both the rest of the request and the rest of the run, so that neither Out nor
        // the run is overstepped.
        const auto Take =
            static_cast<size_t>(std::min<uint64_t>(Count - Done, Piece.Length - Into));
        FailedPosition = Piece.Position + Into;
        // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic): Done + Take <= Count.
        if (!platform::ReadRun(Cache.Source(), FailedPosition, Take, Out + Done)) {
            return false;
        }
        Done += Take;
    }
    return true;
}

// The stored checksums of Chunks chunks from FirstChunk, at most a
// stretch's worth.
bool ItemContents::ReadStored(uint64_t FirstChunk, uint64_t Chunks, uint32_t* Words) {
    uint8_t Bytes[kChunksAtOnce * checksum_table::kChecksumSize];
    const auto Length = static_cast<size_t>(Chunks * checksum_table::kChecksumSize);
    FailedPosition = Sums.ChecksumPosition(FirstChunk);
    // The count is tested before the read, since a larger one would write past Bytes.
    if (Chunks > kChunksAtOnce ||
        !platform::ReadAt(Cache.Source(), FailedPosition, Length, Bytes)) {
        // The offset in the item's data where the first of these chunks starts, not a place in the
        // checksum table.
        FailedOffset = FirstChunk * kChecksumChunkSize;
        ChecksumsUnread = true;
        return false;
    }
    for (uint64_t Step = 0; Step < Chunks; ++Step) {
        // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic): Step < Chunks.
        Words[Step] = WordAt(Bytes, Length, Step * checksum_table::kChecksumSize);
    }
    return true;
}

// Bytes has to hold the whole chunk, whose length comes from Total: of 100,000 bytes, chunks 0 to
// 2 have 32,768 and chunk 3 has 1,696. A mismatch keeps the chunk and both sums for Describe.
ContentsOutcome ItemContents::CheckChunk(uint64_t Chunk, const uint8_t* Bytes, uint32_t Word) {
    const auto Length = static_cast<size_t>(ChunkLength(Chunk, Total));
    const uint32_t Sum = ChunkChecksum(Bytes, Length);
    if (Sum == Word) {
        return ContentsOutcome::Sound;
    }
    FailedChunk = Chunk;
    Computed = Sum;
    Stored = Word;
    return ContentsOutcome::ChunkMismatch;
}

// Count bytes of whole chunks from Offset, a chunk's start, at most a stretch.
ContentsOutcome ItemContents::CheckStretch(uint64_t Offset, const uint8_t* Bytes, size_t Count) {
    const uint64_t First = Offset / kChecksumChunkSize;
    // Rounded up, so that a short last chunk counts: 40,000 bytes are 2 chunks, the second of
    // 7,232. Count must therefore end at a chunk's end or at the end of the data, or the last
    // chunk would reach past Bytes.
    const uint64_t Chunks = ChunkCount(Count);
    uint32_t Words[kChunksAtOnce];
    if (!ReadStored(First, Chunks, Words)) {
        return ContentsOutcome::ReadFailed;
    }
    const ByteView Stretch(Bytes, Count);
    for (uint64_t Step = 0; Step < Chunks; ++Step) {
        const uint64_t Chunk = First + Step;
        const uint8_t* At = Stretch.Run(Step * kChecksumChunkSize, ChunkLength(Chunk, Total));
        const ContentsOutcome Checked = CheckChunk(Chunk, At, Words[Step]);
        if (Checked != ContentsOutcome::Sound) {
            return Checked;
        }
    }
    return ContentsOutcome::Sound;
}

// Buffer must already hold Count bytes; EachStretch sees to that. Without checksums in use, a read
// that came back whole is enough.
ContentsOutcome ItemContents::ReadStretch(uint64_t Offset, size_t Count,
                                          std::vector<uint8_t>& Buffer) {
    if (!ReadData(Offset, Count, Buffer.data())) {
        return ContentsOutcome::ReadFailed;
    }
    return Sums.Checked() ? CheckStretch(Offset, Buffer.data(), Count) : ContentsOutcome::Sound;
}

// Take is called only after a stretch was read and, where checksums are in use, passed. The first
// outcome other than Sound, from either side, ends the loop and is returned.
template <typename Use>
ContentsOutcome ItemContents::EachStretch(std::vector<uint8_t>& Buffer, const Use& Take) {
    const auto Wanted = static_cast<size_t>(std::min(Total, kStretch));
    // The buffer only grows, so a caller can pass the same one for many items and pay for its
    // memory once.
    if (Buffer.size() < Wanted) {
        Buffer.resize(Wanted);
    }
    // Every stretch has to start at a chunk's start, which holds as long as kStretch is a whole
    // multiple of kChecksumChunkSize.
    for (uint64_t Offset = 0; Offset < Total;) {
        const auto Count = static_cast<size_t>(std::min(Total - Offset, kStretch));
        const ContentsOutcome Stretch = ReadStretch(Offset, Count, Buffer);
        if (Stretch != ContentsOutcome::Sound) {
            return Stretch;
        }
        if (const ContentsOutcome Taken = Take(Offset, Count); Taken != ContentsOutcome::Sound) {
            return Taken;
        }
        Offset += Count;
    }
    return ContentsOutcome::Sound;
}

ContentsOutcome ItemContents::Check(std::vector<uint8_t>& Buffer,
                                    std::atomic<uint64_t>* BytesRead) {
    if (!Delivers()) {
        return WhyNotDelivered();
    }
    if (const ContentsOutcome Looked = FindChecksums(); Looked != ContentsOutcome::Sound) {
        return Looked;
    }
    return EachStretch(Buffer, [BytesRead](uint64_t, size_t Count) {
        // Counted after the stretch has passed, so one that fails is left out. The counter may be
        // null.
        if (BytesRead != nullptr) {
            *BytesRead += Count;
        }
        return ContentsOutcome::Sound;
    });
}

ContentsVerdict ItemContents::CheckWhole(std::vector<uint8_t>& Buffer,
                                         std::atomic<uint64_t>* BytesRead) {
    ContentsVerdict Verdict;
    Verdict.Outcome = Check(Buffer, BytesRead);
    // Asked at once, while the fields of this check still stand; the text is empty when the
    // outcome is Sound.
    Verdict.Why = Describe(Verdict.Outcome);
    return Verdict;
}

// Data without checksums takes the platform's fastest copy of each run.
ContentsOutcome ItemContents::CopyTo(std::FILE* Stream, std::vector<uint8_t>& Buffer) {
    if (!Delivers()) {
        return WhyNotDelivered();
    }
    if (const ContentsOutcome Looked = FindChecksums(); Looked != ContentsOutcome::Sound) {
        return Looked;
    }
    if (!Sums.Checked()) {
        for (size_t Index = 0; Index < Runs.Count(); ++Index) {
            const DataRun& Run = Runs[Index];
            const platform::CopyResult Copied =
                platform::CopyRun(Cache.Source(), Run.Position, Run.Length, Stream);
            // A failed copy is reported by the start of its run, since CopyRun's result does not
            // say how far it came.
            FailedOffset = Run.Offset;
            FailedPosition = Run.Position;
            if (Copied == platform::CopyResult::ReadFailed) {
                return ContentsOutcome::ReadFailed;
            }
            if (Copied == platform::CopyResult::WriteFailed) {
                return ContentsOutcome::WriteFailed;
            }
        }
        return ContentsOutcome::Sound;
    }
    // A stretch is written only after its chunks passed, but those before it are in the stream
    // already, so a mismatch further on leaves the caller with a partial output.
    return EachStretch(Buffer, [this, Stream, &Buffer](uint64_t Offset, size_t Count) {
        FailedOffset = Offset;
        // A full count from fwrite can still sit in the stream's buffer, so a late write error
        // shows only when the caller flushes or closes the stream.
        return std::fwrite(Buffer.data(), 1, Count, Stream) == Count ? ContentsOutcome::Sound
                                                                     : ContentsOutcome::WriteFailed;
    });
}

// Marks can hold more than this item's chunks: the mark of chunk j is FirstMark + j. Length stays
// 0 unless the bytes were read and passed, even though Out may have been written to by then.
ContentsOutcome ItemContents::Read(uint64_t Offset, size_t Count, uint8_t* Out, size_t& Length,
                                   CheckedChunks& Marks, uint64_t FirstMark) {
    Length = 0;
    if (!Delivers()) {
        return WhyNotDelivered();
    }
    // Reading at or past the end is no failure; it gives 0 bytes.
    if (Offset >= Total) {
        return ContentsOutcome::Sound;
    }
    // Cut at the end of the data: 4,096 bytes asked from offset 99,000 of 100,000 become 1,000.
    const auto Wanted = static_cast<size_t>(std::min<uint64_t>(Count, Total - Offset));
    if (!ReadData(Offset, Wanted, Out)) {
        return ContentsOutcome::ReadFailed;
    }
    const ContentsOutcome Checked = CheckTouched(Offset, Wanted, Out, Marks, FirstMark);
    if (Checked == ContentsOutcome::Sound) {
        Length = Wanted;
    }
    return Checked;
}

// The chunks that Count bytes from Offset touch, those not marked yet: a
// chunk wholly inside them is checked where it lies in Bytes, one that
// reaches past either end is read whole first.
ContentsOutcome ItemContents::CheckTouched(uint64_t Offset, size_t Count, const uint8_t* Bytes,
                                           CheckedChunks& Marks, uint64_t FirstMark) {
    // From offset 40,000 of 100,000 bytes, 60,000 bytes touch chunks 1 to 3. Chunk 1 starts before
    // the offset and is read whole, while chunks 2 and 3 lie at 25,536 and 58,304 in Bytes and are
    // checked there.
    const uint64_t First = Offset / kChecksumChunkSize;
    const uint64_t End = ChunkCount(Offset + Count);
    uint64_t Unmarked = First;
    while (Unmarked < End && Marks.IsChecked(FirstMark + Unmarked)) {
        ++Unmarked;
    }
    // With every touched chunk marked, neither the map entry nor a checksum is read, so many small
    // reads of one chunk pay for its check once.
    if (Unmarked == End) {
        return ContentsOutcome::Sound;
    }
    if (const ContentsOutcome Looked = FindChecksums(); Looked != ContentsOutcome::Sound) {
        return Looked;
    }
    if (!Sums.Checked()) {
        // Nothing to compare, so all of the item's chunks are marked, not just those touched, and
        // later reads return at the test above.
        for (uint64_t Chunk = 0; Chunk < ChunkCount(Total); ++Chunk) {
            Marks.MarkChecked(FirstMark + Chunk);
        }
        return ContentsOutcome::Sound;
    }
    const ByteView Delivered(Bytes, Count);
    for (uint64_t Group = Unmarked; Group < End; Group += kChunksAtOnce) {
        const uint64_t Chunks = std::min(kChunksAtOnce, End - Group);
        uint32_t Words[kChunksAtOnce];
        if (!ReadStored(Group, Chunks, Words)) {
            return ContentsOutcome::ReadFailed;
        }
        for (uint64_t Chunk = Group; Chunk < Group + Chunks; ++Chunk) {
            // Only the leading marked chunks were skipped above; marked ones can also follow an
            // unmarked one.
            if (Marks.IsChecked(FirstMark + Chunk)) {
                continue;
            }
            const uint64_t Start = Chunk * kChecksumChunkSize;
            const uint64_t Length = ChunkLength(Chunk, Total);
            uint8_t Whole[kChecksumChunkSize];
            // The comparison comes first because the unsigned difference would wrap for a chunk
            // that starts before Offset. A null from Run means that the chunk reaches past the end
            // of Bytes.
            const uint8_t* At = Start >= Offset ? Delivered.Run(Start - Offset, Length) : nullptr;
            if (At == nullptr) {
                if (!ReadData(Start, static_cast<size_t>(Length), Whole)) {
                    return ContentsOutcome::ReadFailed;
                }
                At = Whole;
            }
            const ContentsOutcome Checked = CheckChunk(Chunk, At, Words[Chunk - Group]);
            if (Checked != ContentsOutcome::Sound) {
                return Checked;
            }
            // Marked only after it passed, so a chunk that fails is checked again by the next read
            // that touches it.
            Marks.MarkChecked(FirstMark + Chunk);
        }
    }
    return ContentsOutcome::Sound;
}

std::string ItemContents::Describe(ContentsOutcome Outcome) const {
    switch (Outcome) {
    case ContentsOutcome::Sound:
        break;
    case ContentsOutcome::NotLocated:
        return NotMade.What == DataRule::None
                   ? "its data is not located"
                   : "its data is not located: " + DescribeDataRule(NotMade);
    case ContentsOutcome::BadChecksums:
        return DescribeFileChecksums(Sums);
    case ContentsOutcome::ChunkMismatch:
        return DescribeChunkMismatch(FailedChunk, Total, Computed, Stored);
    case ContentsOutcome::ReadFailed:
        // Tested before the other causes, because without runs no read of data was tried and the
        // failed offset and position mean nothing.
        if (DirectoryLost) {
            return "its runs cannot be made: the cache no longer holds the " +
                   Grouped(Cache.Image().Size()) + " bytes of its directory";
        }
        if (Sums.State == FileChecksumState::MapEntryUnread) {
            const char* What = Sums.MapEntry == checksum_table::kNoMapEntry
                                   ? "its DirectoryEntry word 2"
                                   : "its map entry";
            return What + std::string(" at byte ") + Grouped(FailedPosition) +
                   " of the cache cannot be read";
        }
        if (ChecksumsUnread) {
            return "its checksums at byte " + Grouped(FailedPosition) +
                   " of the cache cannot be read";
        }
        return "its bytes from " + Grouped(FailedOffset) + " on, at byte " +
               Grouped(FailedPosition) + " of the cache, cannot be read";
    // The offset is where the stretch or run being written starts, so some bytes after it may have
    // gone out: 65536 reads "its bytes from 65,536 on could not be written".
    case ContentsOutcome::WriteFailed:
        return "its bytes from " + Grouped(FailedOffset) + " on could not be written";
    }
    return std::string();
}

} // namespace gcf
