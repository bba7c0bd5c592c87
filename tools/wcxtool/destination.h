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
    uint64_t Kept = 0; // existing files left as they were (-n)

    void Add(const ExtractTally& Other) {
        Folders += Other.Folders;
        Files += Other.Files;
        Bytes += Other.Bytes;
        Failed += Other.Failed;
        Kept += Other.Kept;
    }
};

// Where the messages about one item go: straight to the user from the
// serial runner, kept with the item by the parallel one, to be shown in the
// items' order.
using Tell = std::function<void(const std::string& Text)>;

// How the host's part of an item ended: refused or failed, a folder made, or
// a file's folders made for the plugin to write it.
enum class Step : uint8_t { Failed, FolderMade, WriteFile };

// What becomes of the files: files in the folder, overwriting what is there
// or keeping it (-n), or their bytes on standard output (-O), written first
// to a file in a temporary folder of the tool's own and copied out.
enum class Writing : uint8_t { Files, FilesKeepingExisting, StandardOutput };

class Destination {
public:
    // Folder: the destination folder, or for StandardOutput the temporary one.
    Destination(std::string Folder, const Console& To, Writing Mode = Writing::Files);

    // The host's part: a path that would leave the folder is refused, the
    // item's folders are made, and a folder item is then done. Nothing is
    // refused or made for standard output.
    Step Prepare(const PlannedItem& Planned, ExtractTally& Tally, const Tell& Say);

    // Where the plugin writes the planned file.
    std::string PlaceOf(const PlannedItem& Planned) const;

    // The plugin's part: the current item of Archive, a file whose folders
    // are made, written to its place, or to standard output. Files are safe
    // to write on several threads at once; standard output takes one.
    void WriteFile(wcx::ArchiveSession& Archive, const PlannedItem& Planned, ExtractTally& Tally,
                   const Tell& Say);

    // The folder as given, for the closing line.
    const std::string& Folder() const { return Base; }

private:
    bool MakeFolders(const std::vector<std::string>& Parts, size_t Count, std::string& Error);
    void CopyOut(wcx::ArchiveSession& Archive, const PlannedItem& Planned, ExtractTally& Tally,
                 const Tell& Say);
    bool CopyToOutput(const std::string& Place, uint64_t& Copied, std::string& Error);

    std::string Base;
    const Console& Out;
    Writing How;
    // Standard output: after a file that failed, no more bytes go out, so
    // that what came out is a whole prefix of what was asked for.
    bool OutputEnded = false;
    // Folders found or made so far, '/' between parts: the files of one
    // folder cost no further look at the folders above them.
    std::unordered_set<std::string> Known;
};

} // namespace gcf::tool
