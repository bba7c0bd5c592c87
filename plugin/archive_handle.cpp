#include "plugin/archive_handle.h"

#include "platform/mapped_file.h"
#include "plugin/host_conventions.h"
#include "plugin/open_caches.h"
#include "plugin/trace.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace gcf {

ArchiveHandle::~ArchiveHandle() {
    if (CountedOpen) {
        RemoveOpenCache(CacheFile.Identity());
    }
}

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
    // Every item's data is located now, so that no later call reads the
    // view: another program may cut the file short once the open is done,
    // and a page past the new end kills the process on first touch.
    if (!Archive->CacheFile.PrepareLookup()) {
        ArchiveData.OpenResult = E_EOPEN;
        return nullptr;
    }
    for (ItemEntry& Entry : Archive->Items) {
        Archive->CacheFile.LocateItemRun(Entry.ItemIndex, Entry.Data);
    }
    if (!AddOpenCache(Archive->CacheFile.Identity())) {
        ArchiveData.OpenResult = E_EOPEN;
        return nullptr;
    }
    Archive->CountedOpen = true;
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
// size but has no data, and a folder without data, stay missing. The run was
// located at open, so nothing here reads the view.
ItemData LocateCurrentItem(const ArchiveHandle& Archive, DataRun& Run) {
    const ItemEntry* Item = Archive.CurrentItem;
    if (Item == nullptr) {
        return ItemData::Missing;
    }
    if (Item->Data.Located) {
        Run = Item->Data;
        return ItemData::Located;
    }
    Run = DataRun();
    return !Item->IsDirectory && Item->Size == 0 ? ItemData::Empty : ItemData::Missing;
}

} // namespace

int ExtractCurrentItem(const ArchiveHandle& Archive, const char* DestPath, const char* DestName) {
    DataRun Run;
    if (LocateCurrentItem(Archive, Run) == ItemData::Missing) {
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
    // Opening a cache that an archive holds with "wb" would cut it to
    // nothing: the cache lost, and that archive's data gone with it.
    if (IsOpenCache(Destination.c_str())) {
        Trace(trace_text::kOpenFailed);
        return E_ECREATE;
    }
    const platform::MappedView& Source = Archive.CacheFile.Source();
    // A run that the file no longer holds leaves the destination alone.
    if (!platform::RunLiesInFile(Source, Run.Position, Run.Length)) {
        return E_EREAD;
    }
    std::FILE* Stream = std::fopen(Destination.c_str(), "wb");
    if (Stream == nullptr) {
        Trace(trace_text::kOpenFailed);
        return E_ECREATE;
    }
    // An empty file has no run to copy, and fwrite of zero bytes would
    // report no element written.
    const platform::CopyResult Copied =
        Run.Length == 0 ? platform::CopyResult::Copied
                        : platform::CopyRun(Source, Run.Position, Run.Length, Stream);
    const int Closed = std::fclose(Stream);
    if (Closed != 0) {
        Trace(trace_text::kCloseFailed);
    }
    // A short read or write loses data whatever the close says, so either
    // decides the result: the close alone would report it as success.
    if (Copied == platform::CopyResult::ReadFailed) {
        return E_EREAD;
    }
    if (Copied == platform::CopyResult::WriteFailed) {
        return E_EWRITE;
    }
    return Closed != 0 ? E_ECLOSE : E_SUCCESS;
}

int TestCurrentItem(const ArchiveHandle& Archive) {
    if (Archive.CurrentItem != nullptr && Archive.CurrentItem->IsDirectory) {
        return E_SUCCESS;
    }
    DataRun Run;
    return LocateCurrentItem(Archive, Run) == ItemData::Missing ? E_BAD_DATA : E_SUCCESS;
}

} // namespace gcf
