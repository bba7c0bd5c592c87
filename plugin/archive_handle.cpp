#include "plugin/archive_handle.h"

#include "platform/mapped_file.h"
#include "plugin/host_conventions.h"
#include "plugin/trace.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace gcf {

void PruneEmptyPaths(std::vector<ItemEntry>& Items) {
    Items.erase(std::remove_if(Items.begin(), Items.end(),
                               [](const ItemEntry& Entry) { return Entry.Path.empty(); }),
                Items.end());
}

ArchiveHandle* OpenArchiveHandle(tOpenArchiveData& ArchiveData) {
    std::unique_ptr<ArchiveHandle> Archive(new (std::nothrow) ArchiveHandle);
    if (!Archive) {
        ArchiveData.OpenResult = E_EOPEN;
        return nullptr;
    }
    if (!Archive->CacheFile.Open(ArchiveData.ArcName)) {
        ArchiveData.OpenResult = E_EOPEN;
        return nullptr;
    }
    // Memory running out here unwinds through the unique_ptr, which
    // releases the list, then the cache file, then the handle.
    try {
        BuildItemList(Archive->CacheFile, Archive->Items, kHostSeparator);
        PruneEmptyPaths(Archive->Items);
    } catch (const std::bad_alloc&) {
        ArchiveData.OpenResult = E_EOPEN;
        return nullptr;
    }
    // Only the named fields: a host whose record is shorter is never written past.
    ArchiveData.OpenResult = E_SUCCESS;
    ArchiveData.CmtBuf = nullptr;
    ArchiveData.CmtBufSize = 0;
    ArchiveData.CmtSize = 0;
    ArchiveData.CmtState = 0;
    return Archive.release();
}

int ReadNextHeader(ArchiveHandle& Archive, tHeaderData& HeaderData) {
    const auto Count = static_cast<int64_t>(Archive.Items.size());
    if (Archive.Cursor >= Count) {
        return E_END_ARCHIVE;
    }
    std::memset(HeaderData.ArcName, 0, 4);
    const ItemEntry& Entry = Archive.Items[static_cast<size_t>(Archive.Cursor)];
    ++Archive.Cursor;
    Archive.CurrentItem = &Entry;
    // The list holds no path longer than kMaxPathLength, so this fits.
    std::memcpy(HeaderData.FileName, Entry.Path.c_str(), Entry.Path.size() + 1);
    HeaderData.UnpSize = static_cast<int>(Entry.Size);
    HeaderData.PackSize = static_cast<int>(Entry.Size);
    HeaderData.FileAttr |= Entry.IsDirectory ? kDirectoryAttributes : kFileAttributes;
    return E_SUCCESS;
}

int ExtractCurrentItem(const ArchiveHandle& Archive, const char* DestPath, const char* DestName) {
    const uint8_t* Data = nullptr;
    uint32_t Length = 0;
    if (Archive.CurrentItem == nullptr ||
        !Archive.CacheFile.LocateItemData(Archive.CurrentItem->ItemIndex, Data, Length)) {
        Trace(trace_text::kExtractFailed);
        return E_BAD_DATA;
    }
    std::string Destination;
    try {
        if (DestPath != nullptr) {
            Destination += DestPath;
        }
        if (DestName != nullptr) {
            Destination += DestName;
        }
    } catch (const std::bad_alloc&) {
        return E_ECREATE;
    }
    Trace(trace_text::kExtracting, Destination.c_str());
    // Opening the mapped cache itself with "wb" would cut it to nothing
    // under the view: the cache lost, and the next read of the view fatal.
    if (platform::IsSameFile(Destination.c_str(), Archive.CacheFile.Identity())) {
        Trace(trace_text::kOpenFailed);
        return E_ECREATE;
    }
    std::FILE* Stream = std::fopen(Destination.c_str(), "wb");
    if (Stream == nullptr) {
        Trace(trace_text::kOpenFailed);
        return E_ECREATE;
    }
    const size_t Written = std::fwrite(Data, Length, 1, Stream);
    const int Closed = std::fclose(Stream);
    if (Closed != 0) {
        Trace(trace_text::kCloseFailed);
    }
    // A short write loses data whatever the close says, so it decides the
    // result: the close alone would report it as success.
    if (Written != 1) {
        return E_EWRITE;
    }
    return Closed != 0 ? E_ECLOSE : E_SUCCESS;
}

} // namespace gcf
