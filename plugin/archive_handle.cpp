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
    // Every item's data is located while the list is built, so that no
    // later call reads the view, which is then released: another program
    // may cut the file short once the open is done, and a page past the new
    // end kills the process on first touch; and an open archive then keeps
    // of a 32-bit host's address space nothing for its cache but, on
    // Windows, the one page that keeps it from being cut. Memory running
    // out here unwinds through the unique_ptr, which releases the list, then
    // the cache file, then the handle.
    try {
        Archive->Items.Build(Archive->CacheFile, kHostSeparator, kMaxPathLength);
    } catch (const std::bad_alloc&) {
        ArchiveData.OpenResult = E_EOPEN;
        return nullptr;
    }
    Archive->CacheFile.ReleaseView();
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
    const auto Count = static_cast<int64_t>(Archive.Items.Count());
    if (Archive.Cursor >= Count) {
        return E_END_ARCHIVE;
    }
    std::memset(HeaderData.ArcName, 0, 4);
    const auto Slot = static_cast<uint32_t>(Archive.Cursor);
    ++Archive.Cursor;
    Archive.CurrentItem = Slot;
    // The list holds no path longer than kMaxPathLength, so this fits.
    Archive.Items.FormPath(Slot, HeaderData.FileName, Archive.LastPath);
    const uint32_t Size = Archive.Items.Size(Slot);
    HeaderData.UnpSize = static_cast<int>(Size);
    HeaderData.PackSize = static_cast<int>(Size);
    HeaderData.FileAttr |= Archive.Items.IsDirectory(Slot) ? kDirectoryAttributes : kFileAttributes;
    return E_SUCCESS;
}

namespace {

using ItemData = HostItemList::DataState;

// A file whose directory size is 0 has nothing to locate: an empty file is
// its whole content, with or without a data record. An item that claims a
// size but has no data, and a folder without data, stay missing. The runs
// were located at open, so nothing here reads the view.
ItemData LocateCurrentItem(const ArchiveHandle& Archive, ItemRuns& Runs) {
    const uint32_t Slot = Archive.CurrentItem;
    if (Slot == HostItemList::kNoSlot) {
        return ItemData::Missing;
    }
    Runs = Archive.Items.Runs(Slot);
    return Archive.Items.Data(Slot);
}

// The end of the run that reaches furthest into the file: the runs lie in
// the file exactly when it does.
uint64_t FurthestEnd(const ItemRuns& Runs) {
    uint64_t End = 0;
    for (size_t Index = 0; Index < Runs.Count(); ++Index) {
        End = std::max(End, Runs[Index].Position + Runs[Index].Length);
    }
    return End;
}

platform::CopyResult CopyRuns(const platform::FileSource& Source, const ItemRuns& Runs,
                              std::FILE* Stream) {
    for (size_t Index = 0; Index < Runs.Count(); ++Index) {
        const platform::CopyResult Copied =
            platform::CopyRun(Source, Runs[Index].Position, Runs[Index].Length, Stream);
        if (Copied != platform::CopyResult::Copied) {
            return Copied;
        }
    }
    return platform::CopyResult::Copied;
}

} // namespace

int ExtractCurrentItem(const ArchiveHandle& Archive, const char* DestPath, const char* DestName) {
    ItemRuns Runs;
    if (LocateCurrentItem(Archive, Runs) == ItemData::Missing) {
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
    const platform::FileSource& Source = Archive.CacheFile.Source();
    // Data that the file no longer holds leaves the destination alone.
    if (!platform::RunLiesInFile(Source, 0, FurthestEnd(Runs))) {
        return E_EREAD;
    }
    std::FILE* Stream = std::fopen(Destination.c_str(), "wb");
    if (Stream == nullptr) {
        Trace(trace_text::kOpenFailed);
        return E_ECREATE;
    }
    // An empty file has no runs to copy.
    const platform::CopyResult Copied = CopyRuns(Source, Runs, Stream);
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
    if (Archive.CurrentItem != HostItemList::kNoSlot &&
        Archive.Items.IsDirectory(Archive.CurrentItem)) {
        return E_SUCCESS;
    }
    ItemRuns Runs;
    return LocateCurrentItem(Archive, Runs) == ItemData::Missing ? E_BAD_DATA : E_SUCCESS;
}

} // namespace gcf
