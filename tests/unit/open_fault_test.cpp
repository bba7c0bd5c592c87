// What a failed open records beside its text: the part of the cache that
// failed, where it lies, the word read and the file's size, checked against
// the positions the writer reports, and the words that say it.
#include "cache/gcf_file.h"
#include "cache/open_fault.h"
#include "tests/unit/unit_support.h"
#include "writer/cache_writer.h"
#include "writer/hostile_caches.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace gcf::testing {
namespace {

// The largest 32-bit count, used to push a region far past the end of a small file. It is a
// uint32_t, so it has to be widened before it is multiplied by a record size, or the product
// wraps.
constexpr uint32_t kHuge = 0xFFFFFFFFu;

using Bytes = std::vector<uint8_t>;
using Damage = std::function<Bytes(const CacheImage&)>;
using Expectation = std::function<OpenFault(const CacheImage&)>;

// One way to damage a cache and the fault it must record. Change and Expected are both handed the
// same undamaged image, so Expected can still read counts and positions that the damage cuts off
// or overwrites. Names is the start of the described text; for an unknown version it is the whole
// text.
struct FaultCase {
    const char* Name;
    Damage Change;
    Expectation Expected; // FileSize is that of the changed bytes
    const char* Names;    // how the text names the part
    bool Version5Only = false;
};

// The length is worked out from each image rather than fixed, so one case serves both versions
// even where their regions lie at different offsets. The lambda holds its own copy of Length,
// because the returned Damage outlives the argument.
Damage CutAt(const std::function<uint64_t(const CacheImage&)>& Length) {
    return [Length](const CacheImage& I) { return Prefix(I, static_cast<size_t>(Length(I))); };
}

// The word is changed in a copy, since the test runs many cases against one image and each must
// start from undamaged bytes. The file's length stays as it was; only what the word claims is
// different.
Damage SetWord(const std::function<uint64_t(const CacheImage&)>& Position, uint32_t Value) {
    return [Position, Value](const CacheImage& I) {
        CacheImage Changed = I;
        Changed.SetWord(Position(I), Value);
        return Changed.Bytes;
    };
}

// Returns 64 bits so that expected ends such as 76 + 28 * count are computed without wrapping at
// 32 bits.
uint64_t Word(const CacheImage& I, uint64_t Position) {
    return I.Word(Position);
}

// Cuts at each region boundary and inside each word the walk reads.
std::vector<FaultCase> CutCases() {
    using P = CachePart;
    // In these cases Value is 0 when a header word or a fixed header is cut, and the count or size
    // of the region when an array or area is cut. End is where the whole part would have ended, so
    // it lies beyond the cut.
    return {
        {"cut in the version word", CutAt([](auto&) { return 10; }),
         [](auto&) {
             // Ten bytes end inside the version word, which spans bytes 8 to 12. The fault names
             // that word and not the FileHeader around it, so the version is looked at before the
             // header is required whole.
             return OpenFault{P::VersionWord, 8, 0, 12};
         },
         "the version word at byte 8"},
        {"cut in the FileHeader", CutAt([](auto&) { return 43; }),
         [](auto&) {
             // With 43 bytes the version word can be read, but the 44-byte header is one byte
             // short.
             return OpenFault{P::FileHeader, 0, 0, 44};
         },
         "the FileHeader at byte 0"},
        {"cut in the BlockEntryHeader", CutAt([](auto&) { return 47; }),
         [](auto&) {
             // The header takes 32 bytes, from 44 to 76, and the cut at 47 leaves three of them.
             return OpenFault{P::BlockEntryHeader, 44, 0, 76};
         },
         "the BlockEntryHeader at byte 44"},
        {"cut at the BlockEntry records", CutAt([](auto&) { return 76; }),
         [](const CacheImage& I) {
             // The cut falls right after the header, so the record count at byte 44 survives and
             // the fault carries it. Each record takes 28 bytes: 12 of them would end at 76 + 336
             // = 412.
             return OpenFault{P::BlockEntries, 76, Word(I, 44), 76 + 28 * Word(I, 44)};
         },
         "the BlockEntry array ("},
        {"cut in the word count", CutAt([](const CacheImage& I) { return I.WordTableHeader + 3; }),
         [](const CacheImage& I) {
             return OpenFault{P::WordCount, I.WordTableHeader, 0, I.WordTableHeader + 4};
         },
         "the WordTableHeader's word count at byte"},
        {"cut in the pair count", CutAt([](const CacheImage& I) { return I.PairTableHeader + 2; }),
         [](const CacheImage& I) {
             // Only a version 5 image is tried with this case, as the trailing true says; the
             // other cut cases run for both versions.
             return OpenFault{P::PairCount, I.PairTableHeader, 0, I.PairTableHeader + 4};
         },
         "the PairTableHeader's pair count at byte", true},
        {"cut in the item count", CutAt([](const CacheImage& I) { return I.DirectoryHeader + 14; }),
         [](const CacheImage& I) {
             return OpenFault{P::ItemCount, I.DirectoryHeader + 12, 0, I.DirectoryHeader + 16};
         },
         "the DirectoryHeader's item count at byte"},
        {"cut in the directory size",
         CutAt([](const CacheImage& I) { return I.DirectoryHeader + 27; }),
         [](const CacheImage& I) {
             return OpenFault{P::DirectorySize, I.DirectoryHeader + 24, 0, I.DirectoryHeader + 28};
         },
         "the DirectoryHeader's directory size at byte"},
        {"cut at the DirectoryEntry records",
         CutAt([](const CacheImage& I) { return I.DirectoryEntries; }),
         [](const CacheImage& I) {
             // The directory size counts from the DirectoryHeader itself, not from the first
             // record, so End is the header's position plus the size with nothing added for the
             // header.
             const uint64_t Sd = Word(I, I.DirectoryHeader + 24);
             return OpenFault{P::Directory, I.DirectoryHeader, Sd, I.DirectoryHeader + Sd};
         },
         "the directory ("},
        {"cut in the ItemWordTable",
         CutAt([](const CacheImage& I) { return I.ItemWordTableHeader + 10; }),
         [](const CacheImage& I) {
             // The table has no count of its own in the fault: its length is the DirectoryHeader's
             // item count, at four bytes an item. The cut, ten bytes past the table's header,
             // leaves the eight-byte header whole and two bytes of the first word.
             const uint64_t Ni = Word(I, I.DirectoryHeader + 12);
             return OpenFault{P::ItemWordTable, I.ItemWordTableHeader + 8, Ni,
                              I.ItemWordTableHeader + 8 + 4 * Ni};
         },
         "the ItemWordTable ("},
        {"cut in the body length", CutAt([](const CacheImage& I) { return I.SizedAreaHeader + 7; }),
         [](const CacheImage& I) {
             return OpenFault{P::SizedLength, I.SizedAreaHeader + 4, 0, I.SizedAreaHeader + 8};
         },
         "the SizedAreaHeader's body length at byte"},
        {"cut at the DataBlockHeader", CutAt([](const CacheImage& I) { return I.DataBlockHeader; }),
         [](const CacheImage& I) {
             // The file ends before the first byte of this header, yet the fault names the block
             // count at offset 4, the first word of the header that the walk reports.
             return OpenFault{P::DataBlockCount, I.DataBlockHeader + 4, 0, I.DataBlockHeader + 8};
         },
         "the DataBlockHeader's block count at byte"},
        {"cut in the block size", CutAt([](const CacheImage& I) { return I.DataBlockHeader + 10; }),
         [](const CacheImage& I) {
             return OpenFault{P::DataBlockSize, I.DataBlockHeader + 8, 0, I.DataBlockHeader + 12};
         },
         "the DataBlockHeader's block size at byte"},
        {"cut in the first block's position",
         CutAt([](const CacheImage& I) { return I.DataBlockHeader + 14; }),
         [](const CacheImage& I) {
             return OpenFault{P::FirstDataBlock, I.DataBlockHeader + 12, 0, I.DataBlockHeader + 16};
         },
         "the DataBlockHeader's first block position at byte"},
        {"cut in the data area", CutAt([](const CacheImage& I) { return I.DataArea + 1; }),
         [](const CacheImage& I) {
             // The count and the block size come from the undamaged image, and their product is
             // the length of the area. The cut keeps one byte of it, so the words before it are
             // all readable.
             const uint64_t Blocks = Word(I, I.DataBlockHeader + 4);
             const uint64_t Size = Word(I, I.DataBlockHeader + 8);
             return OpenFault{P::DataArea, I.DataArea, Blocks, I.DataArea + Blocks * Size};
         },
         "the data area ("},
    };
}

// Counts, lengths and words that carry a region past the end of the file.
std::vector<FaultCase> WordCases() {
    using P = CachePart;
    // Nothing is cut here. Several of the values are picked so that the region's end, computed in
    // 32 bits, would wrap round to a small number that looks as if it lay inside the file.
    return {
        {"version 7", SetWord([](auto&) { return 8; }, 7),
         [](auto&) {
             // The one fault in this list whose End does not pass the end of the file: 12 is
             // merely where the version word ends.
             return OpenFault{P::UnknownVersion, 8, 7, 12};
         },
         "the version word at byte 8 reads 7; a cache is version 5 or 6"},
        {"BlockEntry count past the end", SetWord([](auto&) { return 44; }, kHuge),
         [](auto&) {
             // 76 + 28 * 4,294,967,295 is 120,259,084,336. In 32 bits the same sum would come to
             // 48, which is why kHuge is widened before the multiplication.
             return OpenFault{P::BlockEntries, 76, kHuge, 76 + 28 * uint64_t{kHuge}};
         },
         "the BlockEntry array (4,294,967,295 records from byte 76) ends at byte 120,259,084,336"},
        {"word count past the end",
         SetWord([](const CacheImage& I) { return I.WordTableHeader; }, 0x40000000u),
         [](const CacheImage& I) {
             // Four bytes times 0x40000000 is exactly 2^32, so a 32-bit length would be 0 and the
             // table would seem to end where it starts.
             return OpenFault{P::WordTable, I.WordTableHeader + 16, 0x40000000u,
                              I.WordTableHeader + 16 + 4 * uint64_t{0x40000000u}};
         },
         "the WordTable (1,073,741,824 words from byte"},
        {"pair count past the end",
         SetWord([](const CacheImage& I) { return I.PairTableHeader; }, 0x20000000u),
         [](const CacheImage& I) {
             // Eight bytes a pair times 0x20000000 is again exactly 2^32, the same wrap to an
             // empty table.
             return OpenFault{P::PairTable, I.PairTableHeader + 20, 0x20000000u,
                              I.PairTableHeader + 20 + 8 * uint64_t{0x20000000u}};
         },
         "the PairTable (536,870,912 pairs from byte", true},
        {"directory size past the end",
         SetWord([](const CacheImage& I) { return I.DirectoryHeader + 24; }, kHuge),
         [](const CacheImage& I) {
             return OpenFault{P::Directory, I.DirectoryHeader, kHuge, I.DirectoryHeader + kHuge};
         },
         "the directory (4,294,967,295 bytes from byte"},
        {"item count past the end",
         SetWord([](const CacheImage& I) { return I.DirectoryHeader + 12; }, 0x3FFFFFFFu),
         [](const CacheImage& I) {
             // A raised item count shows up in the ItemWordTable, because the directory's extent
             // is checked by its own size word, which is left alone. The length here is
             // 0xFFFFFFFC, and adding the eight-byte header already passes 2^32.
             return OpenFault{P::ItemWordTable, I.ItemWordTableHeader + 8, 0x3FFFFFFFu,
                              I.ItemWordTableHeader + 8 + 4 * uint64_t{0x3FFFFFFFu}};
         },
         "the ItemWordTable (1,073,741,823 words from byte"},
        {"body length past the end",
         SetWord([](const CacheImage& I) { return I.SizedAreaHeader + 4; }, 0xFFFFFFF8u),
         [](const CacheImage& I) {
             // The length fits in 32 bits, but adding the eight bytes of the header makes 2^32, so
             // a 32-bit end would fall back on the SizedAreaHeader's own position.
             return OpenFault{P::SizedArea, I.SizedAreaHeader + 8, 0xFFFFFFF8u,
                              I.SizedAreaHeader + 8 + 0xFFFFFFF8u};
         },
         "the SizedArea body (4,294,967,288 bytes from byte"},
        {"block count past the end",
         SetWord([](const CacheImage& I) { return I.DataBlockHeader + 4; }, kHuge),
         [](const CacheImage& I) {
             // Size is 64 bits wide, so kHuge * Size does not wrap: with blocks of 64 bytes it is
             // 274,877,906,880.
             const uint64_t Size = Word(I, I.DataBlockHeader + 8);
             return OpenFault{P::DataArea, I.DataArea, kHuge, I.DataArea + kHuge * Size};
         },
         "the data area (4,294,967,295 blocks of 64 bytes from byte"},
        {"first block past the end",
         [](const CacheImage& I) {
             CacheImage Changed = I;
             // With no blocks the area has no length, so only its start can put it outside the
             // file. One byte past the size is the nearest such start.
             Changed.SetWord(I.DataBlockHeader + 4, 0);
             Changed.SetWord(I.DataBlockHeader + 12, static_cast<uint32_t>(I.Bytes.size() + 1));
             return Changed.Bytes;
         },
         [](const CacheImage& I) {
             // Position and End are equal because the area is empty; the fault is still reported,
             // since both exceed the file's size.
             const uint64_t After = I.Bytes.size() + 1;
             return OpenFault{P::DataArea, After, 0, After};
         },
         "the data area (0 blocks from byte"},
    };
}

// root, F, F/X and F/Y in blocks of 64 bytes.
CacheImage Base(uint32_t Version) {
    // Both versions get the same tree, so the cases differ only by layout. The 300 bytes of X need
    // five blocks of 64 and the 10 bytes of Y one, which gives the data area more than a single
    // block to be cut in.
    WriterOptions Options;
    Options.Version = Version;
    Options.BlockSize = 64;
    CacheWriter Writer(Options);
    const uint32_t F = Writer.AddFolder(kRootItem, "F");
    Writer.AddFile(F, "X", std::string(300, 'x'));
    Writer.AddFile(F, "Y", std::string(10, 'y'));
    return Writer.Build();
}

// 1234567 as "1,234,567", worked out apart from the reader's own.
std::string Grouped(uint64_t Number) {
    // The last three digits are split off and the rest is grouped by recursion: 1234567 gives 567,
    // then 234, then 1.
    const std::string Low = std::to_string(Number % 1000);
    if (Number < 1000) {
        return Low;
    }
    // to_string drops leading zeros, so the group is padded back to three digits: 1005 leaves "5"
    // and becomes "1,005", not "1,5".
    return Grouped(Number / 1000) + "," + std::string(3 - Low.size(), '0') + Low;
}

// EXPECT rather than ASSERT, so that one wrong field does not hide the others.
void ExpectSame(const OpenFault& Seen, const OpenFault& Expected) {
    EXPECT_EQ(Seen.What, Expected.What);
    EXPECT_EQ(Seen.Position, Expected.Position);
    EXPECT_EQ(Seen.Value, Expected.Value);
    EXPECT_EQ(Seen.End, Expected.End);
    EXPECT_EQ(Seen.FileSize, Expected.FileSize);
}

TEST(OpenFaults, EachFailureNamesItsPartAndItsNumbers) {
    std::vector<FaultCase> Cases = CutCases();
    // The loop variable is a non-const reference, so the cases and their std::function members are
    // moved out of the temporary vector, not copied.
    for (FaultCase& Case : WordCases()) {
        Cases.push_back(std::move(Case));
    }
    for (uint32_t Version : {5u, 6u}) {
        const CacheImage Image = Base(Version);
        for (const FaultCase& Case : Cases) {
            // The PairTable cases damage a position that the test relies on for version 5 alone.
            if (Case.Version5Only && Version != 5) {
                continue;
            }
            SCOPED_TRACE(std::string(Case.Name) + " v" + std::to_string(Version));
            const Bytes Changed = Case.Change(Image);
            GcfFile File;
            ASSERT_FALSE(File.OpenImage(Changed.data(), Changed.size()));
            // Built from Image and not from Changed, whose count words may be gone or overwritten.
            // The file size is the one number the undamaged image cannot supply, so it is filled
            // in afterwards.
            OpenFault Expected = Case.Expected(Image);
            Expected.FileSize = Changed.size();
            ExpectSame(File.LastFault(), Expected);
            EXPECT_STREQ(File.LastErrorText(), Expected.What == CachePart::UnknownVersion
                                                   ? kBadVersionText
                                                   : kCorruptFileText);
            const std::string Text = DescribeOpenFault(File.LastFault());
            // rfind with position 0 can match only at the very start, so this asks whether the
            // text begins with Names.
            EXPECT_EQ(Text.rfind(Case.Names, 0), 0u) << Text;
            if (Expected.What == CachePart::UnknownVersion) {
                continue; // its words are the whole of Names
            }
            EXPECT_NE(Text.find("byte " + Grouped(Expected.Position)), std::string::npos) << Text;
            if (Expected.Value != 0) { // the count of an array; a header word has none
                EXPECT_NE(Text.find("(" + Grouped(Expected.Value) + " "), std::string::npos)
                    << Text;
            }
            // Checks the tail in one piece, so the end and the file's size must both be right and
            // in this order.
            EXPECT_NE(Text.find(" ends at byte " + Grouped(Expected.End) +
                                ", past the end of the file at " + Grouped(Changed.size())),
                      std::string::npos)
                << Text;
        }
    }
}

// One GcfFile goes through a failure, a close, a success and two failures to map, in that order,
// since each step is judged by what the one before left in it.
TEST(OpenFaults, AnOpenThatPassesOrFailsOtherwiseLeavesNoStaleFault) {
    const CacheImage Image = Base(6);
    GcfFile File;
    const Bytes Cut = Prefix(Image, 43);
    ASSERT_FALSE(File.OpenImage(Cut.data(), Cut.size()));
    EXPECT_EQ(File.LastFault().What, CachePart::FileHeader);
    File.Close();
    EXPECT_EQ(File.LastFault().What, CachePart::FileHeader); // kept, as the text is
    ASSERT_TRUE(OpenImage(File, Image));
    // The successful open must reset the position and numbers too, not just the part, so the whole
    // fault is compared with a default one.
    ExpectSame(File.LastFault(), OpenFault{});
    EXPECT_EQ(DescribeOpenFault(File.LastFault()), "");
    EXPECT_FALSE(File.OpenImage(nullptr, 100));
    // A failure to map has no place in the file, so the given size of 100 must not turn up in the
    // fault.
    ExpectSame(File.LastFault(), OpenFault{CachePart::Mapping});
    EXPECT_STREQ(File.LastErrorText(), kMapFailedText);
    EXPECT_EQ(DescribeOpenFault(File.LastFault()),
              "the file cannot be opened for reading and mapped whole");
    ScratchFolder Scratch;
    EXPECT_FALSE(File.Open(Scratch.Join("missing.gcf").c_str()));
    ExpectSame(File.LastFault(), OpenFault{CachePart::Mapping});
}

TEST(OpenFaults, TheWordsOfEachKindOfPart) {
    using P = CachePart;
    // The values stand in the order part, position, value, end, file size. No block size is among
    // them, yet the text gives 8,192 for the data area, which is (25,576 - 1,000) / 3; with 0
    // blocks there is nothing to divide by and the text leaves the size out. A count of 1 takes
    // the singular "record".
    const std::pair<OpenFault, const char*> Cases[] = {
        {{P::Directory, 212, 4294967295u, 4294967507u, 1000},
         "the directory (4,294,967,295 bytes from byte 212) ends at byte 4,294,967,507, past the "
         "end of the file at 1,000"},
        {{P::UnknownVersion, 8, 7, 12, 5000},
         "the version word at byte 8 reads 7; a cache is version 5 or 6"},
        {{P::BlockEntries, 76, 12, 412, 300},
         "the BlockEntry array (12 records from byte 76) ends at byte 412, past the end of the "
         "file at 300"},
        {{P::BlockEntries, 76, 1, 104, 100},
         "the BlockEntry array (1 record from byte 76) ends at byte 104, past the end of the file "
         "at 100"},
        {{P::WordCount, 412, 0, 416, 414},
         "the WordTableHeader's word count at byte 412 ends at byte 416, past the end of the file "
         "at 414"},
        {{P::DataArea, 1000, 3, 1000 + 3 * 8192, 20000},
         "the data area (3 blocks of 8,192 bytes from byte 1,000) ends at byte 25,576, past the "
         "end of the file at 20,000"},
        {{P::DataArea, 1001, 0, 1001, 1000},
         "the data area (0 blocks from byte 1,001) ends at byte 1,001, past the end of the file "
         "at 1,000"},
        {{P::None}, ""},
    };
    for (const auto& [Fault, Text] : Cases) {
        EXPECT_EQ(DescribeOpenFault(Fault), Text);
    }
}

// The part each refused cache of the catalogue names, by the name of the
// sample without its version; where the versions differ, by its full name.
const std::map<std::string, CachePart>& CataloguedParts() {
    using P = CachePart;
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid. A cut often names the next word to be read: at the pair table, version 5 misses
    // the pair count, while version 6 goes on to the item count.
    static const std::map<std::string, CachePart> Parts = {
        {"cut-at-version-word", P::VersionWord},
        {"cut-at-file-header", P::FileHeader},
        {"cut-at-block-entry-header", P::BlockEntryHeader},
        {"cut-at-block-count", P::BlockEntryHeader},
        {"cut-at-block-entries", P::BlockEntries},
        {"cut-at-word-table", P::WordCount},
        {"cut-at-word-count", P::WordCount},
        {"v5-cut-at-pair-table", P::PairCount},
        {"v6-cut-at-pair-table", P::ItemCount},
        {"cut-at-directory-header", P::ItemCount},
        {"cut-at-item-count", P::ItemCount},
        {"cut-at-directory-size", P::DirectorySize},
        {"cut-at-directory-entries", P::Directory},
        {"cut-at-name-area", P::Directory},
        {"cut-at-item-word-table", P::ItemWordTable},
        {"cut-at-sized-area", P::SizedLength},
        {"cut-at-sized-length", P::SizedLength},
        {"cut-at-data-block-header", P::DataBlockCount},
        {"cut-at-data-block-position", P::FirstDataBlock},
        {"cut-at-data-area", P::DataArea},
        {"cut-at-last-byte", P::DataArea},
        {"block-entries-past-end", P::BlockEntries},
        // The records end inside the file; the word count is what follows
        // them, cut by the end in one version and read as a count in the other.
        {"v5-block-entries-to-end", P::WordCount},
        {"v6-block-entries-to-end", P::WordTable},
        {"word-table-past-end", P::WordTable},
        {"pair-table-past-end", P::PairTable},
        {"item-count-huge", P::ItemWordTable},
        {"directory-size-huge", P::Directory},
        {"sized-length-huge", P::SizedArea},
        {"data-blocks-huge", P::DataArea},
        {"data-area-wraps-32-bits", P::DataArea},
        {"data-area-starts-past-end", P::DataArea},
        {"version-0", P::UnknownVersion},
        {"version-4", P::UnknownVersion},
        {"version-7", P::UnknownVersion},
        {"version-100663296", P::UnknownVersion},
        {"version-4294967295", P::UnknownVersion},
        {"empty", P::Mapping},
        {"one-byte", P::VersionWord},
    };
    return Parts;
}

TEST(OpenFaults, EveryRefusedCacheOfTheCatalogueNamesTheDamagedPart) {
    const std::map<std::string, CachePart>& Parts = CataloguedParts();
    size_t Refused = 0;
    for (const writer::HostileCache& Sample : writer::HostileCaches()) {
        SCOPED_TRACE(Sample.Name);
        GcfFile File;
        // Samples the reader accepts are held to one rule only, that no fault is recorded, and do
        // not count as refused.
        if (File.OpenImage(Sample.Bytes.data(), Sample.Bytes.size())) {
            EXPECT_EQ(File.LastFault().What, CachePart::None);
            continue;
        }
        ++Refused;
        // Strips a prefix such as "v5-": "v5-empty" becomes "empty". "version-4" also begins with
        // v but has no dash as its third character, so it stays whole.
        const std::string Plain =
            Sample.Name.size() > 3 && Sample.Name[0] == 'v' && Sample.Name[2] == '-'
                ? Sample.Name.substr(3)
                : Sample.Name;
        // The full name is tried first, so that an entry for one version wins over a shared one.
        auto Found = Parts.find(Sample.Name);
        if (Found == Parts.end()) {
            Found = Parts.find(Plain);
        }
        // Must stop the test here, as Found is dereferenced below. It also means a newly refused
        // sample in the catalogue needs an entry in the table.
        ASSERT_NE(Found, Parts.end()) << "no part listed for this sample";
        const OpenFault& Fault = File.LastFault();
        EXPECT_EQ(Fault.What, Found->second);
        const char* Text = Fault.What == CachePart::Mapping          ? kMapFailedText
                           : Fault.What == CachePart::UnknownVersion ? kBadVersionText
                                                                     : kCorruptFileText;
        EXPECT_STREQ(File.LastErrorText(), Text);
        if (Fault.What == CachePart::UnknownVersion) {
            // Only the bytes are set, which is enough to read the word at the fixed offset 8 and
            // compare it with the version the fault reports.
            CacheImage Read;
            Read.Bytes = Sample.Bytes;
            EXPECT_EQ(Fault.Value, Read.Word(8));
        } else if (Fault.What != CachePart::Mapping) {
            EXPECT_EQ(Fault.FileSize, Sample.Bytes.size());
            // Strictly greater, since a region ending exactly at the file's end fits. Position may
            // equal End, as it does for an empty data area. Unknown versions are kept out of this
            // branch because their word ends inside the file.
            EXPECT_GT(Fault.End, Fault.FileSize);
            EXPECT_LE(Fault.Position, Fault.End);
        }
        EXPECT_FALSE(DescribeOpenFault(Fault).empty());
    }
    // Keeps the test from passing on a catalogue that has shrunk or refuses little. It is a lower
    // bound: two versions of one sample count twice here but can share a single entry.
    EXPECT_GE(Refused, Parts.size());
}

} // namespace
} // namespace gcf::testing
