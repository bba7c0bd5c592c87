// The destination folder as an extraction fills it: the host refuses an
// item or makes its folders, then the plugin writes a file's bytes.
#pragma once

#include "tools/wcxtool/extraction_plan.h"
#include "wcx/host_driver.h"

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

namespace gcf::tool {

class Console;

struct ExtractTally {
    uint64_t Folders = 0;
    uint64_t Files = 0;
    uint64_t Bytes = 0;
    uint64_t Failed = 0;

    void Add(const ExtractTally& Other) {
        Folders += Other.Folders;
        Files += Other.Files;
        Bytes += Other.Bytes;
        Failed += Other.Failed;
    }
};

// Where the messages about one item go: straight to the user from the
// serial runner, kept with the item by the parallel one, to be shown in the
// items' order.
using Tell = std::function<void(const std::string& Text)>;

// How the host's part of an item ended: refused or failed, a folder made, or
// a file's folders made for the plugin to write it.
enum class Step : uint8_t { Failed, FolderMade, WriteFile };

class Destination {
public:
    Destination(std::string Folder, const Console& To);

    // The host's part: a path that would leave the folder is refused, the
    // item's folders are made, and a folder item is then done.
    Step Prepare(const PlannedItem& Planned, ExtractTally& Tally, const Tell& Say);

    // The plugin's part: the current item of Archive, a file whose folders
    // are made, written to its place. Safe on several threads at once.
    void WriteFile(wcx::ArchiveSession& Archive, const PlannedItem& Planned, ExtractTally& Tally,
                   const Tell& Say) const;

    // The folder as given, for the closing line.
    const std::string& Folder() const { return Base; }

private:
    bool MakeFolders(const std::vector<std::string>& Parts, size_t Count, std::string& Error);

    std::string Base;
    const Console& Out;
    // Folders found or made so far, '/' between parts: the files of one
    // folder cost no further look at the folders above them.
    std::unordered_set<std::string> Known;
};

} // namespace gcf::tool
