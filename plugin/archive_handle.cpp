#include "plugin/archive_handle.h"

#include "cache/item_contents.h"
#include "platform/destination_file.h"
#include "platform/mapped_file.h"
#include "plugin/host_conventions.h"
#include "plugin/open_caches.h"
#include "plugin/trace.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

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
    // A shared item's runs are made from the view as it is read; only a cache
    // whose items share blocks, which no sound one does, keeps it.
    if (!Archive->Items.HasShared()) {
        Archive->CacheFile.ReleaseView();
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

// The current item's contents as the list located them at open, so that
// nothing here reads the view but for a shared item. False before the
// first ReadHeader.
bool CurrentContents(const ArchiveHandle& Archive, std::optional<ItemContents>& Contents) {
    const uint32_t Slot = Archive.CurrentItem;
    if (Slot == HostItemList::kNoSlot) {
        return false;
    }
    Contents.emplace(Archive.CacheFile, Archive.Items.ItemIndex(Slot), Archive.Items.DataOf(Slot),
                     Archive.Items.Size(Slot), Archive.Items.IsDirectory(Slot));
    return true;
}

int HostResult(ContentsOutcome Outcome) {
    switch (Outcome) {
    case ContentsOutcome::Sound:
        return E_SUCCESS;
    case ContentsOutcome::ReadFailed:
        return E_EREAD;
    case ContentsOutcome::WriteFailed:
        return E_EWRITE;
    case ContentsOutcome::NotLocated:
    case ContentsOutcome::BadChecksums:
    case ContentsOutcome::ChunkMismatch:
        break;
    }
    return E_BAD_DATA;
}

// The destination path: DestPath followed directly by DestName.
bool FormDestination(const char* DestPath, const char* DestName, std::string& Destination) {
    try {
        if (DestPath != nullptr) {
            Destination += DestPath;
        }
        if (DestName != nullptr) {
            Destination += DestName;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Writes the contents to the file at Destination, which is opened here.
// When anything fails after the open, the file is removed, but only while
// the path still names the regular file that the open made or cut: never a
// device, a pipe, a link's target or a file put there since.
int WriteDestination(ItemContents& Contents, const std::string& Destination) {
    std::FILE* Stream = std::fopen(Destination.c_str(), "wb");
    if (Stream == nullptr) {
        Trace(trace_text::kOpenFailed);
        return E_ECREATE;
    }
    ContentsOutcome Copied = ContentsOutcome::Sound;
    bool OutOfMemory = false;
    try {
        std::vector<uint8_t> Buffer;
        Copied = Contents.CopyTo(Stream, Buffer);
    } catch (const std::bad_alloc&) {
        OutOfMemory = true;
    }
    // What the stream still holds is written out before the close, so that
    // a failure is known while the stream still names the file it made.
    const bool Flushed = std::fflush(Stream) == 0;
    const bool Failed = OutOfMemory || Copied != ContentsOutcome::Sound || !Flushed;
    platform::FileIdentity Made;
    if (Failed) {
        (void)platform::IdentifyRegularStream(Stream, Made);
    }
    const bool Closed = std::fclose(Stream) == 0 && Flushed;
    if (!Closed) {
        Trace(trace_text::kCloseFailed);
    }
    if (Failed) {
        (void)platform::RemoveIfStillFile(Destination.c_str(), Made);
    }
    // A short read or write loses data whatever the close says, so either
    // decides the result: the close alone would report it as success.
    return OutOfMemory                        ? E_NO_MEMORY
           : Copied != ContentsOutcome::Sound ? HostResult(Copied)
           : !Closed                          ? E_ECLOSE
                                              : E_SUCCESS;
}

} // namespace

int ExtractCurrentItem(const ArchiveHandle& Archive, const char* DestPath, const char* DestName) {
    std::optional<ItemContents> Contents;
    if (!CurrentContents(Archive, Contents) || !Contents->Delivers()) {
        Trace(trace_text::kExtractFailed);
        return Contents ? HostResult(Contents->WhyNotDelivered()) : E_BAD_DATA;
    }
    std::string Destination;
    if (!FormDestination(DestPath, DestName, Destination)) {
        return E_ECREATE;
    }
    Trace(trace_text::kExtracting, Destination.c_str());
    // Opening a cache that an archive holds with "wb" would cut it to
    // nothing: the cache lost, and that archive's data gone with it.
    if (IsOpenCache(Destination.c_str())) {
        Trace(trace_text::kOpenFailed);
        return E_ECREATE;
    }
    // Data that the file no longer holds, and a map entry that breaks the
    // table's rules, leave the destination alone.
    if (!platform::RunLiesInFile(Archive.CacheFile.Source(), 0, Contents->FurthestEnd())) {
        return E_EREAD;
    }
    if (const ContentsOutcome Looked = Contents->FindChecksums();
        Looked != ContentsOutcome::Sound) {
        return HostResult(Looked);
    }
    return WriteDestination(*Contents, Destination);
}

// Folders pass, since hosts make them themselves.
int TestCurrentItem(const ArchiveHandle& Archive) {
    std::optional<ItemContents> Contents;
    if (!CurrentContents(Archive, Contents)) {
        return E_BAD_DATA;
    }
    if (Archive.Items.IsDirectory(Archive.CurrentItem)) {
        return E_SUCCESS;
    }
    try {
        std::vector<uint8_t> Buffer;
        return HostResult(Contents->Check(Buffer));
    } catch (const std::bad_alloc&) {
        return E_NO_MEMORY;
    }
}

} // namespace gcf
