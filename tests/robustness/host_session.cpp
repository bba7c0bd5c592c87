/*
 * Runs an archive through the linked exports as a host would and records each result, so that two
 * runs can be compared field by field. Open starts a fresh report and session, each Step handles
 * one item, and BrowseAndExtract strings them together. Step depends on the state Open leaves: a
 * null Archive or a set Ended makes it return false. The counters at the end read /proc, so a test
 * can compare descriptors and mappings before and after.
 */
#include "tests/robustness/host_session.h"

#include "plugin/host_interface.h"

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace gcf::testing {

// A field added to SeenItem must be added here too, or runs that differ in it would compare equal.
// Extracted contents are compared by length and hash.
bool SeenItem::operator==(const SeenItem& Other) const {
    return Path == Other.Path && PackSize == Other.PackSize && UnpSize == Other.UnpSize &&
           FileAttr == Other.FileAttr && TestResult == Other.TestResult &&
           ExtractResult == Other.ExtractResult && Written == Other.Written &&
           DataLength == Other.DataLength && DataHash == Other.DataHash;
}

bool ArchiveReport::operator==(const ArchiveReport& Other) const {
    return Opened == Other.Opened && OpenResult == Other.OpenResult &&
           ExtractBeforeFirstHeader == Other.ExtractBeforeFirstHeader && Items == Other.Items &&
           EndResult == Other.EndResult && EndResultAgain == Other.EndResultAgain;
}

HostSession::HostSession(std::string Cache, std::string Scratch)
    : Exports(LinkedExports()), CachePath(std::move(Cache)), DestPath(std::move(Scratch) + "/"),
      DestName("extracted") {}

HostSession::~HostSession() {
    Close();
}

bool HostSession::Open() {
    Close();
    Seen = ArchiveReport();
    Ended = false;
    Archive = std::make_unique<wcx::ArchiveSession>(Exports, CachePath, PK_OM_EXTRACT);
    Seen.Opened = Archive->IsOpen();
    Seen.OpenResult = Archive->OpenResult();
    if (!Archive->IsOpen()) {
        // Dropping the failed session leaves nothing open for Step and Handle; its result is
        // already in the report.
        Archive.reset();
        return false;
    }
    // Before any header there is no current item to extract.
    Seen.ExtractBeforeFirstHeader =
        Archive->Process(PK_EXTRACT, DestPath.c_str(), DestName.c_str());
    return true;
}

bool HostSession::Step() {
    if (!Archive || Ended) {
        return false;
    }
    bool Stopped = false;
    const int Result = wcx::ReadNextItem(
        *Archive, tHeaderData{},
        [this](wcx::ArchiveSession& Session, const tHeaderData& Header) {
            SeenItem Item;
            // A name that fills the field without a terminator is cut one short of the field's
            // size, not read beyond it.
            Item.Path.assign(Header.FileName, strnlen(Header.FileName, sizeof Header.FileName - 1));
            Item.PackSize = Header.PackSize;
            Item.UnpSize = Header.UnpSize;
            Item.FileAttr = Header.FileAttr;
            Item.TestResult = Session.Process(PK_TEST, DestPath.c_str(), DestName.c_str());
            Item.ExtractResult = Session.Process(PK_EXTRACT, DestPath.c_str(), DestName.c_str());
            const std::string Written = DestPath + DestName;
            std::vector<uint8_t> Bytes;
            // Looked for after both calls, so a file left by PK_TEST counts as well.
            if (ReadWholeFile(Written, Bytes)) {
                Item.Written = true;
                Item.DataLength = Bytes.size();
                Item.DataHash = HashBytes(Bytes);
                // Left in place, it would be taken for the output of a later item that wrote
                // nothing.
                std::remove(Written.c_str());
            }
            Seen.Items.push_back(std::move(Item));
            return true;
        },
        Stopped);
    // An error ends the walk just as the end of the archive does. The header is asked for once
    // more to record whether the answer stays the same.
    if (Result != E_SUCCESS) {
        Seen.EndResult = Result;
        tHeaderData Again{};
        Seen.EndResultAgain = Archive->ReadHeader(Again);
        Ended = true;
        return false;
    }
    return true;
}

void HostSession::Close() {
    Archive.reset();
}

ArchiveReport BrowseAndExtract(const std::string& CachePath, const std::string& Scratch) {
    HostSession Session(CachePath, Scratch);
    if (Session.Open()) {
        while (Session.Step()) {
        }
    }
    Session.Close();
    return Session.Report();
}

// The descriptor opendir uses is counted too, so a count has meaning only against another one. 0
// means the folder could not be opened.
size_t OpenDescriptorCount() {
    DIR* Folder = opendir("/proc/self/fd");
    if (Folder == nullptr) {
        return 0;
    }
    size_t Count = 0;
    while (const dirent* Entry = readdir(Folder)) {
        Count += Entry->d_name[0] != '.' ? 1u : 0u;
    }
    closedir(Folder);
    return Count;
}

size_t MappingCount(const std::string& Folder) {
    std::ifstream Maps("/proc/self/maps");
    size_t Count = 0;
    for (std::string Line; std::getline(Maps, Line);) {
        Count += Folder.empty() || Line.find(Folder) != std::string::npos ? 1u : 0u;
    }
    return Count;
}

} // namespace gcf::testing
