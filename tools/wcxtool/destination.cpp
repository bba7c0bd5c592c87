#include "tools/wcxtool/destination.h"

#include "tools/host_paths.h"
#include "tools/wcxtool/console.h"
#include "tools/wcxtool/host_calls.h"

#include <cstdio>
#include <utility>

namespace gcf::tool {

namespace {

// The one file in the temporary folder, made and removed for each item.
constexpr const char* kCopiedFile = "item";

constexpr size_t kCopyBuffer = size_t{1} << 20;

} // namespace

Destination::Destination(std::string Folder, const Console& To, Writing Mode)
    : Base(std::move(Folder)), Out(To), How(Mode) {}

std::string Destination::PlaceOf(const PlannedItem& Planned) const {
    if (How == Writing::StandardOutput) {
        return JoinHostPath(Base, kCopiedFile);
    }
    std::string Place = Base;
    for (const std::string& Part : Planned.Path.Parts) {
        Place = JoinHostPath(Place, Part);
    }
    return Place;
}

Step Destination::Prepare(const PlannedItem& Planned, ExtractTally& Tally, const Tell& Say) {
    if (How == Writing::StandardOutput) {
        // Bytes on standard output go nowhere that a path could lead.
        return Planned.Item.IsDirectory ? Step::FolderMade : Step::WriteFile;
    }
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
                            ExtractTally& Tally, const Tell& Say) {
    if (How == Writing::StandardOutput) {
        CopyOut(Archive, Planned, Tally, Say);
        return;
    }
    const std::string& Shown = Planned.Shown;
    const std::string Place = PlaceOf(Planned);
    const HostPathKind Found = KindOfHostPath(Place);
    if (How == Writing::FilesKeepingExisting &&
        (Found == HostPathKind::Other || Found == HostPathKind::Link)) {
        ++Tally.Kept;
        Skip(Archive);
        return;
    }
    if (Found == HostPathKind::Link) {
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

// The file written to the temporary folder, then its bytes copied out and
// the file removed; a file that fails ends the output.
void Destination::CopyOut(wcx::ArchiveSession& Archive, const PlannedItem& Planned,
                          ExtractTally& Tally, const Tell& Say) {
    if (OutputEnded) {
        Skip(Archive);
        return;
    }
    const std::string Place = PlaceOf(Planned);
    // Nothing of an earlier item may pass for this one's bytes.
    (void)RemoveHostFile(Place);
    const int Code = ExtractTo(Archive, Place);
    uint64_t Copied = 0;
    std::string Error;
    if (Code == E_BAD_DATA && Planned.Item.Size == 0) {
        // As for files: nothing is lost of an empty one.
        Say("warning: " + Planned.Shown + ": " + InWords(Code) + "; its size is 0");
    } else if (Code != E_SUCCESS) {
        Error = InWords(Code);
    } else if (!CopyToOutput(Place, Copied, Error)) {
        OutputEnded = true; // the stream's error is told at the end
    }
    (void)RemoveHostFile(Place);
    if (!Error.empty()) {
        Say(Planned.Shown + ": " + Error);
        ++Tally.Failed;
        OutputEnded = true;
        return;
    }
    if (Code == E_SUCCESS && Copied != Planned.Item.Size) {
        Say("warning: " + Planned.Shown + ": wrote " + std::to_string(Copied) + " of " +
            std::to_string(Planned.Item.Size) + " bytes");
    }
    ++Tally.Files;
    Tally.Bytes += Copied;
}

// False with Error empty when standard output failed; with Error set when
// the plugin's file cannot be read.
bool Destination::CopyToOutput(const std::string& Place, uint64_t& Copied, std::string& Error) {
    std::FILE* From = std::fopen(Place.c_str(), "rb");
    if (From == nullptr) {
        Error = "the plugin reported success but no file is there";
        return true;
    }
    std::vector<char> Buffer(kCopyBuffer);
    bool Written = true;
    for (size_t Got = 0;
         Written && (Got = std::fread(Buffer.data(), 1, Buffer.size(), From)) != 0;) {
        Written = std::fwrite(Buffer.data(), 1, Got, Out.Out()) == Got;
        Copied += Got;
    }
    if (std::ferror(From) != 0) {
        Error = "cannot read what the plugin wrote";
    }
    (void)std::fclose(From);
    return Written;
}

} // namespace gcf::tool
