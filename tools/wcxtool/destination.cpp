#include "tools/wcxtool/destination.h"

#include "tools/host_paths.h"
#include "tools/wcxtool/console.h"
#include "tools/wcxtool/host_calls.h"

#include <cstdio>
#include <utility>

namespace gcf::tool {

namespace {

std::string PlaceOf(const std::string& Base, const RelativePath& Path) {
    std::string Place = Base;
    for (const std::string& Part : Path.Parts) {
        Place = JoinHostPath(Place, Part);
    }
    return Place;
}

} // namespace

Destination::Destination(std::string Folder, const Console& To)
    : Base(std::move(Folder)), Out(To) {}

Step Destination::Prepare(const PlannedItem& Planned, ExtractTally& Tally, const Tell& Say) {
    const RelativePath& Path = Planned.Path;
    if (!Path.Safe) {
        Say(Planned.Shown + ": refused: " + Path.Refusal + "; nothing written");
        ++Tally.Failed;
        return Step::Failed;
    }
    std::string Error;
    const bool Folder = Planned.Item.IsDirectory;
    // A safe path has at least one part.
    const size_t FolderParts = Folder ? Path.Parts.size() : Path.Parts.size() - 1;
    if (!MakeFolders(Path.Parts, FolderParts, Error)) {
        Say(std::string(Planned.Shown).append(": ").append(Error));
        ++Tally.Failed;
        return Step::Failed;
    }
    if (Folder) {
        // Folders are the host's to make; the plugin only skips them.
        ++Tally.Folders;
        return Step::FolderMade;
    }
    return Step::WriteFile;
}

// Every folder from Base down through Parts[0, Count). A part that exists
// as a symbolic link is refused: following it could lead out of Base.
bool Destination::MakeFolders(const std::vector<std::string>& Parts, size_t Count,
                              std::string& Error) {
    std::string Key;
    for (size_t I = 0; I < Count; ++I) {
        Key.append(I == 0 ? "" : "/").append(Parts[I]);
    }
    if (Count == 0 || Known.count(Key) != 0) {
        return true;
    }
    std::string Folder = Base;
    Key.clear();
    for (size_t I = 0; I < Count; ++I) {
        Folder = JoinHostPath(Folder, Parts[I]);
        Key.append(I == 0 ? "" : "/").append(Parts[I]);
        if (Known.count(Key) != 0) {
            continue;
        }
        const HostPathKind Kind = KindOfHostPath(Folder);
        if (Kind == HostPathKind::Link) {
            Error = "the folder " + Out.Printable(Folder) + " is a symbolic link";
            return false;
        }
        std::string Failure;
        if (Kind != HostPathKind::Folder && !MakeHostFolder(Folder, Failure)) {
            Error = "cannot create the folder " + Out.Printable(Folder) +
                    (Failure.empty() ? "" : ": " + Failure);
            return false;
        }
        Known.insert(Key);
    }
    return true;
}

void Destination::WriteFile(wcx::ArchiveSession& Archive, const PlannedItem& Planned,
                            ExtractTally& Tally, const Tell& Say) const {
    const std::string& Shown = Planned.Shown;
    const std::string Place = PlaceOf(Base, Planned.Path);
    if (KindOfHostPath(Place) == HostPathKind::Link) {
        Say(Shown + ": refused: the destination is a symbolic link");
        ++Tally.Failed;
        Skip(Archive);
        return;
    }
    const int Code = ExtractTo(Archive, Place);
    if (Code == E_BAD_DATA && Planned.Item.Size == 0) {
        // Some plugins find no data to write for an empty file; its reported
        // size says nothing is lost, so the host makes the empty file itself,
        // and says so, so that a plugin's real failure stays visible.
        std::FILE* Empty = std::fopen(Place.c_str(), "wb");
        if (Empty != nullptr && std::fclose(Empty) == 0) {
            Say("warning: " + Shown + ": " + InWords(Code) +
                "; made it as an empty file, as its size is 0");
            ++Tally.Files;
            return;
        }
    }
    if (Code != E_SUCCESS) {
        Say(Shown + ": " + InWords(Code));
        ++Tally.Failed;
        return;
    }
    uint64_t Written = 0;
    if (!HostFileSize(Place, Written)) {
        Say(Shown + ": the plugin reported success but no file is there");
        ++Tally.Failed;
        return;
    }
    if (Written != Planned.Item.Size) {
        Say("warning: " + Shown + ": wrote " + std::to_string(Written) + " of " +
            std::to_string(Planned.Item.Size) + " bytes");
    }
    ++Tally.Files;
    Tally.Bytes += Written;
}

} // namespace gcf::tool
