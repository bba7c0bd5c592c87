// The WCX packer-plugin interface as a host sees it: the records, codes and
// function types that pass between a host and any packer plugin. The records
// are byte-packed, as hosts declare them.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef _WIN32
#include <windows.h>
#define WCX_API WINAPI
#else
using HANDLE = void*;
#define WCX_API
#endif

// Operation codes of ProcessFile.
inline constexpr int PK_SKIP = 0;
inline constexpr int PK_TEST = 1;
inline constexpr int PK_EXTRACT = 2;

// Open modes of tOpenArchiveData.
inline constexpr int PK_OM_LIST = 0;
inline constexpr int PK_OM_EXTRACT = 1;

// Capability flag: an archive holds many files.
inline constexpr int PK_CAPS_MULTIPLE = 4;

// Result codes. A host may get any of them from a plugin, not only those
// that this project's plugin returns.
inline constexpr int E_SUCCESS = 0;
inline constexpr int E_END_ARCHIVE = 10;
inline constexpr int E_NO_MEMORY = 11;
inline constexpr int E_BAD_DATA = 12;
inline constexpr int E_BAD_ARCHIVE = 13;
inline constexpr int E_UNKNOWN_FORMAT = 14;
inline constexpr int E_EOPEN = 15;
inline constexpr int E_ECREATE = 16;
inline constexpr int E_ECLOSE = 17;
inline constexpr int E_EREAD = 18;
inline constexpr int E_EWRITE = 19;
inline constexpr int E_SMALL_BUF = 20;
inline constexpr int E_EABORTED = 21;
inline constexpr int E_NO_FILES = 22;
inline constexpr int E_TOO_MANY_FILES = 23;
inline constexpr int E_NOT_SUPPORTED = 24;

#pragma pack(push, 1)

struct tOpenArchiveData {
    char* ArcName;
    int OpenMode;
    int OpenResult;
    char* CmtBuf;
    int CmtBufSize;
    int CmtSize;
    int CmtState;
};

struct tHeaderData {
    char ArcName[260];
    char FileName[260];
    int Flags;
    int PackSize;
    int UnpSize;
    int HostOS;
    int FileCRC;
    int FileTime;
    int UnpVer;
    int Method;
    int FileAttr;
    char* CmtBuf;
    int CmtBufSize;
    int CmtSize;
    int CmtState;
};

#pragma pack(pop)

// Pointers and handles are 4 bytes wide in the 32-bit build and 8 in 64-bit
// builds; every other field keeps its width and order.
inline constexpr size_t kPointerWidth = sizeof(void*);
static_assert(kPointerWidth == 4 || kPointerWidth == 8);

static_assert(offsetof(tOpenArchiveData, ArcName) == 0);
static_assert(offsetof(tOpenArchiveData, OpenMode) == kPointerWidth);
static_assert(offsetof(tOpenArchiveData, OpenResult) == kPointerWidth + 4);
static_assert(offsetof(tOpenArchiveData, CmtBuf) == kPointerWidth + 8);
static_assert(offsetof(tOpenArchiveData, CmtBufSize) == 2 * kPointerWidth + 8);
static_assert(offsetof(tOpenArchiveData, CmtSize) == 2 * kPointerWidth + 12);
static_assert(offsetof(tOpenArchiveData, CmtState) == 2 * kPointerWidth + 16);
static_assert(sizeof(tOpenArchiveData) == (kPointerWidth == 4 ? 28 : 36));

static_assert(offsetof(tHeaderData, ArcName) == 0);
static_assert(offsetof(tHeaderData, FileName) == 260);
static_assert(offsetof(tHeaderData, Flags) == 520);
static_assert(offsetof(tHeaderData, PackSize) == 524);
static_assert(offsetof(tHeaderData, UnpSize) == 528);
static_assert(offsetof(tHeaderData, HostOS) == 532);
static_assert(offsetof(tHeaderData, FileCRC) == 536);
static_assert(offsetof(tHeaderData, FileTime) == 540);
static_assert(offsetof(tHeaderData, UnpVer) == 544);
static_assert(offsetof(tHeaderData, Method) == 548);
static_assert(offsetof(tHeaderData, FileAttr) == 552);
static_assert(offsetof(tHeaderData, CmtBuf) == 556);
static_assert(offsetof(tHeaderData, CmtBufSize) == 556 + kPointerWidth);
static_assert(offsetof(tHeaderData, CmtSize) == 560 + kPointerWidth);
static_assert(offsetof(tHeaderData, CmtState) == 564 + kPointerWidth);
static_assert(sizeof(tHeaderData) == (kPointerWidth == 4 ? 572 : 576));

// The host's callbacks; the plugin takes them and keeps neither.
using tChangeVolProc = int(WCX_API*)(char* ArcName, int Mode);
using tProcessDataProc = int(WCX_API*)(char* FileName, int Size);

// Function types of the exports, for hosts that look them up by name.
using OpenArchiveFunction = HANDLE(WCX_API*)(tOpenArchiveData* ArchiveData);
using ReadHeaderFunction = int(WCX_API*)(HANDLE Archive, tHeaderData* HeaderData);
using ProcessFileFunction = int(WCX_API*)(HANDLE Archive, int Operation, char* DestPath,
                                          char* DestName);
using CloseArchiveFunction = int(WCX_API*)(HANDLE Archive);
using SetChangeVolProcFunction = void(WCX_API*)(HANDLE Archive, tChangeVolProc Callback);
using SetProcessDataProcFunction = void(WCX_API*)(HANDLE Archive, tProcessDataProc Callback);
using GetPackerCapsFunction = int(WCX_API*)();

// The exports of one plugin, as a host finds them.
struct WcxExports {
    // Every packer plugin has these four.
    OpenArchiveFunction OpenArchive = nullptr;
    ReadHeaderFunction ReadHeader = nullptr;
    ProcessFileFunction ProcessFile = nullptr;
    CloseArchiveFunction CloseArchive = nullptr;
    // Called only where the plugin exports them.
    SetChangeVolProcFunction SetChangeVolProc = nullptr;
    SetProcessDataProcFunction SetProcessDataProc = nullptr;
    GetPackerCapsFunction GetPackerCaps = nullptr;
};

// The longest path that tHeaderData's FileName holds, its NUL aside.
inline constexpr size_t kMaxPathLength = sizeof(tHeaderData::FileName) - 1;
