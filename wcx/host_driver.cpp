/*
 * Drives one archive through a plugin's exports: the constructor opens it, ReadHeader and Process
 * step through its items, and Close, which the destructor calls too, ends the session. A null
 * handle means that opening failed or that the session is already closed.
 */
#include "wcx/host_driver.h"

namespace gcf::wcx {

ArchiveSession::ArchiveSession(const WcxExports& Plugin, const std::string& Path, int Mode)
    : Exports(Plugin), Name(Path) {
    // The record wants a writable char pointer, so it points into the session's own copy of the
    // path, which lives as long as the record.
    OpenRecord.ArcName = Name.data();
    OpenRecord.OpenMode = Mode;
    OpenRecord.OpenResult = -1;
    Archive = Exports.OpenArchive(&OpenRecord);
}

ArchiveSession::~ArchiveSession() {
    Close();
}

void ArchiveSession::SetCallbacks(tChangeVolProc ChangeVolume, tProcessDataProc ProcessData) {
    if (Archive == nullptr) {
        return;
    }
    if (Exports.SetChangeVolProc != nullptr) {
        Exports.SetChangeVolProc(Archive, ChangeVolume);
    }
    if (Exports.SetProcessDataProc != nullptr) {
        Exports.SetProcessDataProc(Archive, ProcessData);
    }
}

int ArchiveSession::ReadHeader(tHeaderData& Header) {
    // Reset before the plugin is called, so that ReadNextItem can tell whether the new item was
    // processed or still needs a skip.
    ProcessCalls = 0;
    return Exports.ReadHeader(Archive, &Header);
}

int ArchiveSession::Process(int Operation, const char* DestPath, const char* DestName) {
    ++ProcessCalls;
    // No texts, as for every skipped item: nothing to copy.
    if (DestPath == nullptr && DestName == nullptr) {
        return Exports.ProcessFile(Archive, Operation, nullptr, nullptr);
    }
    // The plugin takes writable texts; it gets copies, so no caller's text
    // can be changed.
    std::string Path = DestPath != nullptr ? DestPath : "";
    std::string FileName = DestName != nullptr ? DestName : "";
    return Exports.ProcessFile(Archive, Operation, DestPath != nullptr ? Path.data() : nullptr,
                               DestName != nullptr ? FileName.data() : nullptr);
}

int ArchiveSession::Close() {
    if (Archive == nullptr) {
        return E_SUCCESS;
    }
    const int Result = Exports.CloseArchive(Archive);
    // Cleared so that a later Close, such as the destructor's, does not pass the same handle to
    // the plugin twice.
    Archive = nullptr;
    return Result;
}

} // namespace gcf::wcx
