#include "writer/cache_writer.h"

#include <cstdio>
#include <stdexcept>

namespace gcf::writer {

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint32_t kAppId = 220;
constexpr uint32_t kAppVersion = 37;

void Put(std::vector<uint8_t>& Out, uint32_t Value) {
    Out.push_back(static_cast<uint8_t>(Value));
    Out.push_back(static_cast<uint8_t>(Value >> 8));
    Out.push_back(static_cast<uint8_t>(Value >> 16));
    Out.push_back(static_cast<uint8_t>(Value >> 24));
}

uint32_t Checksum(const std::vector<uint8_t>& Out, size_t From) {
    uint32_t Sum = 0;
    for (size_t I = From; I < Out.size(); ++I) {
        Sum += Out[I];
    }
    return Sum;
}

uint32_t U32(uint64_t Value) {
    return static_cast<uint32_t>(Value);
}

} // namespace

uint32_t CacheImage::Word(uint64_t Position) const {
    const size_t At = static_cast<size_t>(Position);
    return static_cast<uint32_t>(Bytes.at(At)) | static_cast<uint32_t>(Bytes.at(At + 1)) << 8 |
           static_cast<uint32_t>(Bytes.at(At + 2)) << 16 |
           static_cast<uint32_t>(Bytes.at(At + 3)) << 24;
}

void CacheImage::SetWord(uint64_t Position, uint32_t Value) {
    const size_t At = static_cast<size_t>(Position);
    for (size_t I = 0; I < 4; ++I) {
        Bytes.at(At + I) = static_cast<uint8_t>(Value >> (8 * I));
    }
}

bool CacheImage::WriteTo(const std::string& Path) const {
    std::FILE* Stream = std::fopen(Path.c_str(), "wb");
    if (Stream == nullptr) {
        return false;
    }
    const bool Written = Bytes.empty() || std::fwrite(Bytes.data(), Bytes.size(), 1, Stream) == 1;
    return std::fclose(Stream) == 0 && Written;
}

void CacheImage::WidenWordTable(uint32_t Words) {
    const uint32_t Had = Word(WordTableHeader);
    if (Words <= Had) {
        return;
    }
    const uint64_t Added = 4 * uint64_t{Words - Had};
    const auto At = static_cast<std::ptrdiff_t>(WordTableHeader + 16 + 4 * uint64_t{Had});
    Bytes.insert(Bytes.begin() + At, static_cast<size_t>(Added), 0xFF);
    SetWord(WordTableHeader, Words);
    for (uint64_t* Behind : {&PairTableHeader, &DirectoryHeader, &DirectoryEntries, &NameArea,
                             &ItemWordTableHeader, &SizedAreaHeader, &DataBlockHeader, &DataArea}) {
        if (*Behind != 0) {
            *Behind += Added;
        }
    }
    SetWord(DataBlockHeader + 12, U32(DataArea));
    SetWord(28, U32(Bytes.size()));
}

void CacheImage::ChainBlocks(uint32_t First, uint32_t Count) {
    for (uint32_t Block = First; Block + 1 < uint64_t{First} + Count; ++Block) {
        SetWord(WordTableHeader + 16 + 4 * uint64_t{Block}, Block + 1);
    }
}

bool ReadWholeFile(const std::string& Path, std::vector<uint8_t>& Data) {
    Data.clear();
    std::FILE* Stream = std::fopen(Path.c_str(), "rb");
    if (Stream == nullptr) {
        return false;
    }
    std::vector<uint8_t> Buffer(65536);
    size_t Got = 0;
    while ((Got = std::fread(Buffer.data(), 1, Buffer.size(), Stream)) > 0) {
        Data.insert(Data.end(), Buffer.begin(), Buffer.begin() + static_cast<std::ptrdiff_t>(Got));
    }
    const bool Failed = std::ferror(Stream) != 0;
    const bool Closed = std::fclose(Stream) == 0;
    return !Failed && Closed;
}

std::vector<uint8_t> Bytes(const std::string& Text) {
    return std::vector<uint8_t>(Text.begin(), Text.end());
}

CacheWriter::CacheWriter(const WriterOptions& Options) : Settings(Options) {
    if (Settings.BlockSize == 0) {
        throw std::invalid_argument("block size 0");
    }
    Items.push_back(Item{"", kNone, true, {}});
}

uint32_t CacheWriter::AddFolder(uint32_t Parent, const std::string& Name) {
    Items.push_back(Item{Name, Parent, true, {}});
    return U32(Items.size() - 1);
}

uint32_t CacheWriter::AddFile(uint32_t Parent, const std::string& Name,
                              const std::vector<uint8_t>& Data) {
    Items.push_back(Item{Name, Parent, false, Data});
    return U32(Items.size() - 1);
}

uint32_t CacheWriter::AddFile(uint32_t Parent, const std::string& Name, const std::string& Data) {
    return AddFile(Parent, Name, Bytes(Data));
}

uint32_t CacheWriter::AddPath(const std::string& Path, const std::vector<uint8_t>* Data) {
    uint32_t Parent = kRootItem;
    size_t Start = 0;
    while (Start <= Path.size()) {
        size_t End = Path.find('/', Start);
        const bool Last = End == std::string::npos;
        if (Last) {
            End = Path.size();
        }
        const std::string Part = Path.substr(Start, End - Start);
        if (Last && Data != nullptr) {
            return AddFile(Parent, Part, *Data);
        }
        uint32_t Found = kNone;
        for (uint32_t I = 1; I < Items.size(); ++I) {
            if (Items[I].IsFolder && Items[I].Parent == Parent && Items[I].Name == Part) {
                Found = I;
                break;
            }
        }
        Parent = Found != kNone ? Found : AddFolder(Parent, Part);
        if (Last) {
            return Parent;
        }
        Start = End + 1;
    }
    return Parent;
}

CacheImage CacheWriter::Build() const {
    const WriterOptions& S = Settings;
    const uint32_t ItemTotal = U32(Items.size());

    // Data blocks: each file with data gets consecutive blocks of its own.
    std::vector<uint32_t> FirstBlock(ItemTotal, kNone);
    std::vector<uint32_t> BlocksOf(ItemTotal, 0);
    uint32_t BlockTotal = 0;
    for (uint32_t I = 0; I < ItemTotal; ++I) {
        if (!Items[I].IsFolder && !Items[I].Data.empty()) {
            FirstBlock[I] = BlockTotal;
            BlocksOf[I] = U32((Items[I].Data.size() + S.BlockSize - 1) / S.BlockSize);
            BlockTotal += BlocksOf[I];
        }
    }
    BlockTotal += S.SpareBlocks;

    // BlockEntry records: leading markers, one per file with data, trailing markers.
    CacheImage Image;
    Image.BlockEntryOfItem.assign(ItemTotal, kNone);
    uint32_t RecordTotal = S.LeadingMarkerRecords;
    for (uint32_t I = 0; I < ItemTotal; ++I) {
        if (FirstBlock[I] != kNone) {
            Image.BlockEntryOfItem[I] = RecordTotal++;
        }
    }
    RecordTotal += S.TrailingMarkerRecords;

    std::vector<uint8_t>& Out = Image.Bytes;
    // FileHeader.
    Put(Out, 1);           // header version
    Put(Out, 1);           // cache type
    Put(Out, S.Version);   // format version
    Put(Out, kAppId);      // application
    Put(Out, kAppVersion); // application version
    Put(Out, 0);           // mounted
    Put(Out, 0);           // dummy
    const size_t FileSizeWord = Out.size();
    Put(Out, 0);           // file size, filled in at the end
    Put(Out, S.BlockSize); // block size
    Put(Out, RecordTotal); // block count of the lookup
    Put(Out, 0);           // checksum, filled in at the end

    // BlockEntryHeader.
    Image.BlockEntryHeader = Out.size();
    Put(Out, RecordTotal);
    Put(Out, RecordTotal - S.LeadingMarkerRecords - S.TrailingMarkerRecords);
    Put(Out, 0);
    Put(Out, 0);
    Put(Out, 0);
    Put(Out, 0);
    Put(Out, 0);
    Put(Out, 0);

    Image.BlockEntries = Out.size();
    for (uint32_t R = 0; R < S.LeadingMarkerRecords; ++R) {
        for (uint32_t W : {kUnusedBlockMarkerWord, 0u, 0u, 0u, RecordTotal, RecordTotal, 0u}) {
            Put(Out, W);
        }
    }
    for (uint32_t I = 0; I < ItemTotal; ++I) {
        if (FirstBlock[I] == kNone) {
            continue;
        }
        Put(Out, kUsedBlockFlags);
        Put(Out, 0); // offset of this run within the file
        Put(Out, U32(Items[I].Data.size()));
        Put(Out, FirstBlock[I]);
        Put(Out, RecordTotal); // next record of the file
        Put(Out, RecordTotal); // link: ends the chain
        Put(Out, I);
    }
    for (uint32_t R = 0; R < S.TrailingMarkerRecords; ++R) {
        for (uint32_t W : {kUnusedBlockMarkerWord, 0u, 0u, 0u, RecordTotal, RecordTotal, 0u}) {
            Put(Out, W);
        }
    }

    // WordTable: the next data block of each block, as the format chains them.
    Image.WordTableHeader = Out.size();
    Put(Out, BlockTotal);
    Put(Out, BlockTotal - S.SpareBlocks); // first unused block
    Put(Out, 0xFFFFFFFFu);                // terminator
    Put(Out, 0);                          // checksum
    for (uint32_t I = 0; I < ItemTotal; ++I) {
        for (uint32_t B = 0; B < BlocksOf[I]; ++B) {
            Put(Out, B + 1 < BlocksOf[I] ? FirstBlock[I] + B + 1 : 0xFFFFFFFFu);
        }
    }
    for (uint32_t B = 0; B < S.SpareBlocks; ++B) {
        Put(Out, 0xFFFFFFFFu);
    }

    if (S.Version == 5) {
        Image.PairTableHeader = Out.size();
        Put(Out, RecordTotal);
        Put(Out, 0);
        Put(Out, 0);
        Put(Out, RecordTotal - 1);
        Put(Out, 0);
        for (uint32_t R = 0; R < RecordTotal; ++R) {
            Put(Out, R == 0 ? RecordTotal : R - 1);
            Put(Out, R + 1 < RecordTotal ? R + 1 : RecordTotal);
        }
    }

    // Directory: header, records, names, three word tables, slack.
    std::vector<uint8_t> Names;
    std::vector<uint32_t> NameOffset(ItemTotal, 0);
    Names.push_back(0); // the root's name
    for (uint32_t I = 1; I < ItemTotal; ++I) {
        NameOffset[I] = U32(Names.size());
        Names.insert(Names.end(), Items[I].Name.begin(), Items[I].Name.end());
        Names.push_back(0);
    }
    const uint32_t FirstTableWords = 2;
    const uint32_t ThirdTableWords = 1;
    const uint64_t DirectorySize = 56 + 28 * uint64_t{ItemTotal} + Names.size() +
                                   4 * (uint64_t{FirstTableWords} + ItemTotal + ThirdTableWords) +
                                   S.DirectorySlack;

    Image.DirectoryHeader = Out.size();
    const size_t DirectoryStart = Out.size();
    Put(Out, 4);                  // header version
    Put(Out, kAppId);             // application
    Put(Out, kAppVersion);        // application version
    Put(Out, ItemTotal);          // Ni
    Put(Out, 0);                  // first record index
    Put(Out, ItemTotal);          // dummy item count
    Put(Out, U32(DirectorySize)); // Sd
    Put(Out, U32(Names.size()));  // NameArea length
    Put(Out, FirstTableWords);    // first word table
    Put(Out, ThirdTableWords);    // third word table
    Put(Out, 0);
    Put(Out, 0x8000);
    Put(Out, ItemTotal);
    Put(Out, 0); // checksum

    // Sibling and child links, for a tree that other readers could walk.
    std::vector<uint32_t> FirstChild(ItemTotal, 0);
    std::vector<uint32_t> NextSibling(ItemTotal, 0);
    for (uint32_t I = ItemTotal; I-- > 1;) {
        const uint32_t P = Items[I].Parent;
        if (P < ItemTotal) {
            NextSibling[I] = FirstChild[P];
            FirstChild[P] = I;
        }
    }
    Image.DirectoryEntries = Out.size();
    for (uint32_t I = 0; I < ItemTotal; ++I) {
        const Item& It = Items[I];
        Put(Out, NameOffset[I]);
        Put(Out, It.IsFolder ? 0 : U32(It.Data.size()));
        Put(Out, It.IsFolder ? 0xFFFFFFFFu : I); // checksum index
        Put(Out, It.IsFolder ? 0 : 0x00004000u); // flags: 0 is a folder
        Put(Out, It.Parent);
        Put(Out, NextSibling[I]);
        Put(Out, It.IsFolder ? FirstChild[I] : 0);
    }
    Image.NameArea = Out.size();
    Out.insert(Out.end(), Names.begin(), Names.end());
    for (uint32_t W = 0; W < FirstTableWords; ++W) {
        Put(Out, W);
    }
    for (uint32_t I = 0; I < ItemTotal; ++I) {
        Put(Out, I);
    }
    for (uint32_t W = 0; W < ThirdTableWords; ++W) {
        Put(Out, 0);
    }
    for (uint32_t B = 0; B < S.DirectorySlack; ++B) {
        Out.push_back(0xA5);
    }
    if (Out.size() - DirectoryStart != DirectorySize) {
        throw std::logic_error("directory size mismatch");
    }

    // ItemWordTable: the first data block of each item.
    Image.ItemWordTableHeader = Out.size();
    Put(Out, 1);
    Put(Out, ItemTotal);
    for (uint32_t I = 0; I < ItemTotal; ++I) {
        Put(Out, FirstBlock[I]);
    }

    // SizedArea: four words whose word 2 counts the records after them.
    Image.SizedAreaHeader = Out.size();
    Put(Out, 1);
    Put(Out, 16 + 8 * S.SizedAreaRecords);
    Put(Out, 1);
    Put(Out, 0);
    Put(Out, S.SizedAreaRecords);
    Put(Out, 0);
    for (uint32_t R = 0; R < S.SizedAreaRecords; ++R) {
        Put(Out, R);
        Put(Out, 0x11111111u * (R + 1));
    }

    // DataBlockHeader and the data area.
    Image.DataBlockHeader = Out.size();
    Put(Out, kAppVersion);
    Put(Out, BlockTotal);
    Put(Out, S.BlockSize);
    const size_t FirstBlockWord = Out.size();
    Put(Out, 0);                          // position of data block 0, filled in below
    Put(Out, BlockTotal - S.SpareBlocks); // blocks used
    Put(Out, 0);                          // checksum
    Out.insert(Out.end(), S.DataAreaGap, 0x5A);
    Image.DataArea = Out.size();
    Image.SetWord(FirstBlockWord, U32(Image.DataArea));
    Out.resize(static_cast<size_t>(Out.size() + uint64_t{BlockTotal} * S.BlockSize), 0);
    for (uint32_t I = 0; I < ItemTotal; ++I) {
        if (FirstBlock[I] != kNone) {
            const auto At =
                static_cast<size_t>(Image.DataArea + uint64_t{FirstBlock[I]} * S.BlockSize);
            std::copy(Items[I].Data.begin(), Items[I].Data.end(),
                      Out.begin() + static_cast<std::ptrdiff_t>(At));
        }
    }
    Image.SetWord(FileSizeWord, U32(Out.size()));
    Image.SetWord(40, Checksum(Out, 0));
    return Image;
}

} // namespace gcf::writer
