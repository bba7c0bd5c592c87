// Writes the seed corpus of the fuzzers: the hostile cache catalogue, a few
// seeded valid caches, back to back and fragmented, with checksum tables,
// and small caches whose table or data is damaged in one way each, one file
// each, into the folder given.
#include "writer/hostile_caches.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace gcf::writer;

namespace {

// Two files of two chunks and of one, item 1 damaged as Damage says.
CacheImage DamagedTable(const ChecksumDamage& Damage) {
    WriterOptions Options;
    Options.BlockSize = 512;
    Options.Damage = Damage;
    CacheWriter Writer(Options);
    std::vector<uint8_t> Data(40000);
    for (size_t At = 0; At < Data.size(); ++At) {
        Data[At] = static_cast<uint8_t>(At * 7 + At / 251);
    }
    Writer.AddFile(kRootItem, "two-chunks", Data);
    Writer.AddFile(kRootItem, "one-chunk", std::string(100, 'c'));
    return Writer.Build();
}

} // namespace

int main(int Count, char** Arguments) {
    if (Count != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", Arguments[0]);
        return 2;
    }
    const std::string Folder = Arguments[1];
    if (mkdir(Folder.c_str(), 0755) != 0 && errno != EEXIST) {
        std::perror(Folder.c_str());
        return 1;
    }
    size_t Written = 0;
    auto Write = [&](const std::string& Name, const CacheImage& Image) {
        const std::string Path = Folder + "/" + Name + ".gcf";
        if (!Image.WriteTo(Path)) {
            std::perror(Path.c_str());
            return false;
        }
        ++Written;
        return true;
    };
    for (const HostileCache& Cache : HostileCaches()) {
        CacheImage Image;
        Image.Bytes = Cache.Bytes;
        if (!Write(Cache.Name, Image)) {
            return 1;
        }
    }
    for (uint32_t Seed = 0; Seed < 8; ++Seed) {
        if (!Write("seeded-" + std::to_string(Seed), SeededCache(Seed)) ||
            !Write("fragmented-" + std::to_string(Seed), SeededCache(Seed, true))) {
            return 1;
        }
    }
    const std::pair<const char*, ChecksumDamage> Damaged[] = {
        {"flipped-byte", {{{1, 33000}}, {}, {}, {}, {}}},
        {"checksum-word", {{}, {{1, 0, 0x12345678}}, {}, {}, {}}},
        {"map-entry-count", {{}, {}, {{1, 1, std::nullopt}}, {}, {}}},
        {"map-entry-range", {{}, {}, {{1, std::nullopt, 2}}, {}, {}}},
        {"map-index-past-map", {{}, {}, {}, {{1, 2}}, {}}},
        {"data-short", {{}, {}, {}, {}, {{1, 20000}}}},
    };
    for (const auto& [Name, Damage] : Damaged) {
        if (!Write(std::string("checksums-") + Name, DamagedTable(Damage))) {
            return 1;
        }
    }
    std::printf("%zu seeds in %s\n", Written, Folder.c_str());
    return 0;
}
