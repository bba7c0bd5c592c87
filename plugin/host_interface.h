// This plugin's side of the WCX interface: the seven exports that a host
// calls, over the host's records and codes.
#pragma once

#include "wcx/wcx_interface.h"

#ifdef _WIN32
// Exported by the module definition file, which a link-time optimized
// build does not read as a use: kept so that the names have a body.
#define WCX_EXPORT __attribute__((used))
#else
#define WCX_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
WCX_EXPORT HANDLE WCX_API OpenArchive(tOpenArchiveData* ArchiveData);
WCX_EXPORT int WCX_API ReadHeader(HANDLE Archive, tHeaderData* HeaderData);
WCX_EXPORT int WCX_API ProcessFile(HANDLE Archive, int Operation, char* DestPath, char* DestName);
WCX_EXPORT int WCX_API CloseArchive(HANDLE Archive);
// One function, exported as SetChangeVolProc and as SetProcessDataProc.
WCX_EXPORT void WCX_API SetProcessDataProc(HANDLE Archive, tProcessDataProc Callback);
WCX_EXPORT int WCX_API GetPackerCaps();
}

// The exports as linked into a program, for hosts that drive this plugin
// without loading it.
inline WcxExports LinkedExports() {
    WcxExports Exports;
    Exports.OpenArchive = OpenArchive;
    Exports.ReadHeader = ReadHeader;
    Exports.ProcessFile = ProcessFile;
    Exports.CloseArchive = CloseArchive;
    Exports.SetProcessDataProc = SetProcessDataProc;
    Exports.GetPackerCaps = GetPackerCaps;
    return Exports;
}
