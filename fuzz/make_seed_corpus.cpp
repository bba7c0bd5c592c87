// Writes the seed corpus of the fuzzers: the hostile cache catalogue and a
// few seeded valid caches, back to back and fragmented, one file each, into
// the folder given.
#include "writer/hostile_caches.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>

using namespace gcf::writer;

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
    std::printf("%zu seeds in %s\n", Written, Folder.c_str());
    return 0;
}
