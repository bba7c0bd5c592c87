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
        Archive->CacheFile.BuildItemList(Archive->Items, kHostSeparator);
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

namespace {

enum class ItemData { Located, Empty, Missing };

// A file whose directory size is 0 has nothing to locate: an empty file is
// its whole content, with or without a data record. An item that claims a
// size but has no data, and a folder without data, stay missing.
ItemData LocateCurrentItem(const ArchiveHandle& Archive, const uint8_t*& Data, uint32_t& Length) {
    const ItemEntry* Item = Archive.CurrentItem;
    if (Item == nullptr) {
        return ItemData::Missing;
    }
    if (Archive.CacheFile.LocateItemData(Item->ItemIndex, Data, Length)) {
        return ItemData::Located;
    }
    Data = nullptr;
    Length = 0;
    return !Item->IsDirectory && Item->Size == 0 ? ItemData::Empty : ItemData::Missing;
}

} // namespace

int ExtractCurrentItem(const ArchiveHandle& Archive, const char* DestPath, const char* DestName) {
    const uint8_t* Data = nullptr;
    uint32_t Length = 0;
    if (LocateCurrentItem(Archive, Data, Length) == ItemData::Missing) {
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
    // fwrite of zero bytes reports no element written, so an empty file
    // skips it rather than reading as a short write.
    const bool WroteAll = Length == 0 || std::fwrite(Data, Length, 1, Stream) == 1;
    const int Closed = std::fclose(Stream);
    if (Closed != 0) {
        Trace(trace_text::kCloseFailed);
    }
    // A short write loses data whatever the close says, so it decides the
    // result: the close alone would report it as success.
    if (!WroteAll) {
        return E_EWRITE;
    }
    return Closed != 0 ? E_ECLOSE : E_SUCCESS;
}

int TestCurrentItem(const ArchiveHandle& Archive) {
    if (Archive.CurrentItem != nullptr && Archive.CurrentItem->IsDirectory) {
        return E_SUCCESS;
    }
    const uint8_t* Data = nullptr;
    uint32_t Length = 0;
    return LocateCurrentItem(Archive, Data, Length) == ItemData::Missing ? E_BAD_DATA : E_SUCCESS;
}

} // namespace gcf
