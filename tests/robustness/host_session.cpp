#include "tests/robustness/host_session.h"

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace gcf::testing {

bool ReportedItem::operator==(const ReportedItem& Other) const {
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
    : CachePath(std::move(Cache)), DestPath(std::move(Scratch) + "/"), DestName("extracted") {}

HostSession::~HostSession() {
    Close();
}

bool HostSession::Open() {
    Close();
    Seen = ArchiveReport();
    Ended = false;
    tOpenArchiveData Data{};
    Data.ArcName = CachePath.data();
    Data.OpenMode = PK_OM_EXTRACT;
    Data.OpenResult = -1;
    Archive = OpenArchive(&Data);
    Seen.Opened = Archive != nullptr;
    Seen.OpenResult = Data.OpenResult;
    if (Archive != nullptr) {
        // Before any header there is no current item to extract.
        Seen.ExtractBeforeFirstHeader =
            ProcessFile(Archive, PK_EXTRACT, DestPath.data(), DestName.data());
    }
    return Archive != nullptr;
}

bool HostSession::Step() {
    if (Archive == nullptr || Ended) {
        return false;
    }
    tHeaderData Header{};
    const int Result = ReadHeader(Archive, &Header);
    if (Result != E_SUCCESS) {
        Seen.EndResult = Result;
        Seen.EndResultAgain = ReadHeader(Archive, &Header);
        Ended = true;
        return false;
    }
    ReportedItem Item;
    Header.FileName[sizeof Header.FileName - 1] = '\0';
    Item.Path = Header.FileName;
    Item.PackSize = Header.PackSize;
    Item.UnpSize = Header.UnpSize;
    Item.FileAttr = Header.FileAttr;
    Item.TestResult = ProcessFile(Archive, PK_TEST, DestPath.data(), DestName.data());
    Item.ExtractResult = ProcessFile(Archive, PK_EXTRACT, DestPath.data(), DestName.data());
    const std::string Written = DestPath + DestName;
    std::vector<uint8_t> Bytes;
    if (ReadWholeFile(Written, Bytes)) {
        Item.Written = true;
        Item.DataLength = Bytes.size();
        Item.DataHash = HashBytes(Bytes);
        std::remove(Written.c_str());
    }
    Seen.Items.push_back(std::move(Item));
    return true;
}

void HostSession::Close() {
    if (Archive != nullptr) {
        CloseArchive(Archive);
        Archive = nullptr;
    }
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
