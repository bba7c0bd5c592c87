// The seven exports, kept thin over ArchiveHandle. No exception leaves them.
#include "plugin/archive_handle.h"
#include "plugin/host_interface.h"
#include "plugin/loader_notification.h"
#include "plugin/trace.h"

using gcf::ArchiveHandle;
using gcf::Trace;

extern "C" {

// The returned handle owns an ArchiveHandle; the host passes it back to the other exports until
// CloseArchive deletes it.
HANDLE WCX_API OpenArchive(tOpenArchiveData* ArchiveData) {
    try {
        Trace(gcf::trace_text::kOpenArchive, ArchiveData->ArcName);
        return gcf::OpenArchiveHandle(*ArchiveData);
    } catch (...) {
        // A null handle says only that opening failed, so the reason has to travel in OpenResult.
        ArchiveData->OpenResult = E_EOPEN;
        return nullptr;
    }
}

int WCX_API ReadHeader(HANDLE Archive, tHeaderData* HeaderData) {
    Trace(gcf::trace_text::kReadHeader);
    return gcf::ReadNextHeader(*static_cast<ArchiveHandle*>(Archive), *HeaderData);
}

int WCX_API ProcessFile(HANDLE Archive, int Operation, char* DestPath, char* DestName) {
    // Testing has its own handler because an exception here means bad data, while one during
    // extraction is reported as a create error.
    if (Operation == PK_TEST) {
        try {
            return gcf::TestCurrentItem(*static_cast<const ArchiveHandle*>(Archive));
        } catch (...) {
            return E_BAD_DATA;
        }
    }
    // Any other operation, such as a skip, succeeds without touching the handle or the destination
    // names.
    if (Operation != PK_EXTRACT) {
        return E_SUCCESS;
    }
    try {
        return gcf::ExtractCurrentItem(*static_cast<const ArchiveHandle*>(Archive), DestPath,
                                       DestName);
    } catch (...) {
        return E_ECREATE;
    }
}

int WCX_API CloseArchive(HANDLE Archive) {
    Trace(gcf::trace_text::kCloseArchive);
    delete static_cast<ArchiveHandle*>(Archive);
    return E_SUCCESS;
}

// The callback is neither stored nor called, so setting it has no effect on later calls.
void WCX_API SetProcessDataProc(HANDLE /*Archive*/, tProcessDataProc /*Callback*/) {}

#ifndef _WIN32
// The same function under its second name; on Windows the .def file does this.
WCX_EXPORT void SetChangeVolProc(HANDLE Archive, tChangeVolProc Callback)
    __attribute__((alias("SetProcessDataProc")));
#endif

int WCX_API GetPackerCaps() {
    // Announces archives with several files, and no support for creating or changing them.
    return PK_CAPS_MULTIPLE;
}

} // extern "C"

#ifdef _WIN32
BOOL WINAPI DllMain(HINSTANCE Module, DWORD Reason, LPVOID /*Reserved*/) {
    return gcf::OnLoaderNotification(Module, Reason);
}
#endif
