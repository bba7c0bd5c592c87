/*
 * Builds small three-file caches for the checksum tests, each damaged in one way or only seeming
 * to be. A table row pairs what a reader should find with a function that does the damage. The
 * builder makes the files' bytes, describes the target to that function, lets it alter the
 * writer's options, then writes the cache; a row may also patch the finished image. Damage goes
 * into the options or the image, while the returned file bytes stay as they were generated, ready
 * to compare with what a reader delivers.
 */
#include "tests/support/checksum_cases.h"

#include <stdexcept>

namespace gcf::testing {

using namespace gcf::writer;

namespace {

constexpr uint64_t kChunk = 32768;
// Five whole chunks and a short sixth, so that the first, a middle and the
// last chunk differ, and the last block has slack past the end.
constexpr size_t kTargetLength = 5 * kChunk + 1000;

uint64_t FlipAt(WriterOptions& Options, const TargetShape& Target, uint64_t Offset) {
    Options.Damage.FlippedBytes.push_back({Target.Item, Offset});
    // Integer division rounds down to the chunk's start: offset 2 * 32768 + 5 = 65541 gives 65536,
    // so reads ending by 65536 avoid the damage.
    return Offset / kChunk * kChunk;
}

// The lambdas capture nothing, so they convert to plain function pointers. That needs the exact
// return type, hence uint64_t{0} rather than a bare 0, which would deduce int.
const std::vector<ChecksumCase> kCases = {
    {"flip-in-first-chunk", true, false, false,
     [](WriterOptions& O, const TargetShape& T) { return FlipAt(O, T, 10); }, nullptr},
    {"flip-in-middle-chunk", true, false, false,
     [](WriterOptions& O, const TargetShape& T) { return FlipAt(O, T, 2 * kChunk + 5); }, nullptr},
    {"flip-in-last-chunk", true, false, false,
     [](WriterOptions& O, const TargetShape& T) { return FlipAt(O, T, T.Length - 1); }, nullptr},
    {"flip-in-later-piece", true, true, false,
     [](WriterOptions& O, const TargetShape& T) { return FlipAt(O, T, T.LastPiece + 7); }, nullptr},
    {"checksum-word", true, false, false,
     [](WriterOptions& O, const TargetShape& T) {
         O.Damage.ChecksumWords.push_back({T.Item, 3, 0x12345678});
         // Word 3 belongs to the fourth chunk, so the bad bytes start at 98304 though the data
         // itself is untouched.
         return 3 * kChunk;
     },
     nullptr},
    {"map-entry-count", true, false, false,
     [](WriterOptions& O, const TargetShape& T) {
         // The target's 164840 bytes span six chunks, so a count of 5 disagrees with its length.
         O.Damage.MapEntries.push_back({T.Item, 5, std::nullopt});
         return uint64_t{0};
     },
     nullptr},
    {"map-entry-range", true, false, false,
     [](WriterOptions& O, const TargetShape& T) {
         // The 10 are 6 checksums for the target, 1 for small.txt and 3 for other.bin.
         O.Damage.MapEntries.push_back({T.Item, std::nullopt, 8}); // 8 + 6 past the 10
         return uint64_t{0};
     },
     nullptr},
    {"map-index-past-map", true, false, false,
     [](WriterOptions& O, const TargetShape& T) {
         O.Damage.MapIndexes.push_back({T.Item, 3}); // three files, three entries
         return uint64_t{0};
     },
     nullptr},
    {"data-shorter-than-checksums", true, false, false,
     [](WriterOptions& O, const TargetShape& T) {
         O.Damage.ShortFiles.push_back({T.Item, 2 * kChunk + 100});
         return uint64_t{0};
     },
     nullptr},
    {"flip-in-slack-past-end", false, false, false,
     [](WriterOptions& O, const TargetShape& T) { return FlipAt(O, T, T.Length + 3); }, nullptr},
    {"no-map-entry", false, false, false,
     [](WriterOptions& O, const TargetShape& T) {
         O.Damage.MapIndexes.push_back({T.Item, 0xFFFFFFFFu});
         return uint64_t{0};
     },
     nullptr},
    {"no-table", false, false, false,
     [](WriterOptions& O, const TargetShape&) {
         O.Checksums = false;
         return uint64_t{0};
     },
     nullptr},
    {"table-does-not-fit", false, false, false,
     [](WriterOptions&, const TargetShape&) { return uint64_t{0}; },
     [](CacheImage& I) { I.SetWord(I.ChecksumTable + 12, 0xFFFFFFF0u); }},
    {"empty-file", false, false, true,
     [](WriterOptions& O, const TargetShape& T) {
         O.Damage.MapIndexes.push_back({T.Item, 1000}); // never looked at: no data
         return uint64_t{0};
     },
     nullptr},
};

CacheImage Build(const WriterOptions& Options, const ChecksumCache& Files) {
    CacheWriter Writer(Options);
    for (size_t File = 0; File < Files.Names.size(); ++File) {
        Writer.AddFile(kRootItem, Files.Names[File], Files.Data[File]);
    }
    return Writer.Build();
}

// A fragmented layout whose target lies in several pieces.
WriterOptions InPieces(WriterOptions Options, const ChecksumCache& Files, TargetShape& Target) {
    // Options is a copy, so each trial replaces the caller's Fragment, and the seed that succeeds
    // goes back with the returned options.
    for (uint64_t Seed = 1; Seed < 1000; ++Seed) {
        Options.Fragment = Seed;
        const CacheImage Image = Build(Options, Files);
        const std::vector<uint32_t>& Records = Image.RecordsOfItem.at(Target.Item);
        if (Records.size() >= 2) {
            Target.LastPiece = Image.Word(Image.BlockEntry(Records.back()) + 4);
            return Options;
        }
    }
    // Failing loudly keeps a one-piece target from passing as a test of later pieces.
    throw std::logic_error("no fragmented layout puts the target in pieces");
}

} // namespace

const std::vector<ChecksumCase>& ChecksumCases() {
    return kCases;
}

const ChecksumCase& FindChecksumCase(const std::string& Name) {
    for (const ChecksumCase& Case : kCases) {
        if (Name == Case.Name) {
            return Case;
        }
    }
    throw std::out_of_range("no checksum case " + Name);
}

std::vector<uint8_t> PatternBytes(size_t Length, uint32_t Seed) {
    std::vector<uint8_t> Data(Length);
    uint32_t State = Seed * 2654435761u + 1;
    for (uint8_t& Byte : Data) {
        // Unsigned arithmetic wraps modulo 2^32; the top byte is used because the low bits of such
        // a generator repeat after short periods.
        State = State * 1103515245u + 12345u;
        Byte = static_cast<uint8_t>(State >> 24);
    }
    return Data;
}

ChecksumCache BuildChecksumCase(const ChecksumCase& Case, uint32_t Version, bool Fragmented) {
    ChecksumCache Cache;
    Cache.Names = {"target.bin", "small.txt", "other.bin"};
    Cache.Data = {PatternBytes(Case.EmptyTarget ? 0 : kTargetLength, 1), PatternBytes(1000, 2),
                  PatternBytes(70000, 3)};
    TargetShape Target;
    Target.Item = 1; // the first item after the root
    Target.Length = Cache.Data[0].size();
    WriterOptions Options;
    Options.Version = Version;
    if (Fragmented || Case.NeedsPieces) {
        Options.Fragment = 7;
    }
    // This must come before Apply, which may read LastPiece, and while the options are still free
    // of damage.
    if (Case.NeedsPieces) {
        Options = InPieces(Options, Cache, Target);
    }
    // Meaningful only for bad cases: the sound flip-in-slack-past-end still returns 163840, the
    // last chunk's start.
    Cache.FirstBadByte = Case.Apply(Options, Target);
    Cache.Image = Build(Options, Cache);
    if (Case.After != nullptr) {
        Case.After(Cache.Image);
    }
    return Cache;
}

} // namespace gcf::testing
