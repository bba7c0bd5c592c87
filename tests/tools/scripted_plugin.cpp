// A WCX plugin that reports whatever its "archive" says, for testing how a
// host treats names and results that this project's plugin never produces.
// The archive is a text file, one item a line:
//
//     ATTRIBUTES SIZE RESULT NAME
//
// ATTRIBUTES is a C number (0x11, 040555), SIZE the size to report, RESULT
// what ProcessFile returns for PK_TEST and PK_EXTRACT, NAME the rest of the
// line. On PK_EXTRACT with RESULT 0 it writes SIZE bytes to DestPath
// followed by DestName, wherever that is, as a careless plugin would. When
// WCX_SCRIPTED_LOG names a file, every call is appended to it. When
// WCX_SCRIPTED_PAUSE_MS is set, a file goes out in ten parts with that pause
// after each, as a slow disk would have it, for a host that watches it grow.
#include "plugin/host_interface.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct ScriptedItem {
    int Attributes = 0;
    int Size = 0;
    int Result = 0;
    std::string Name;
};

struct ScriptedArchive {
    std::vector<ScriptedItem> Items;
    size_t Next = 0;
};

void Log(const std::string& Line) {
    const char* Path = std::getenv("WCX_SCRIPTED_LOG");
    if (Path == nullptr) {
        return;
    }
    std::ofstream(Path, std::ios::app) << Line << '\n';
}

std::string Text(const char* Value) {
    return Value != nullptr ? Value : "(null)";
}

} // namespace

extern "C" {

HANDLE OpenArchive(tOpenArchiveData* ArchiveData) {
    Log("OpenArchive " + std::to_string(ArchiveData->OpenMode));
    std::ifstream Script(ArchiveData->ArcName);
    if (!Script) {
        ArchiveData->OpenResult = E_EOPEN;
        return nullptr;
    }
    auto* Archive = new ScriptedArchive;
    std::string Line;
    while (std::getline(Script, Line)) {
        std::istringstream Fields(Line);
        std::string Attributes;
        ScriptedItem Item;
        if (!(Fields >> Attributes >> Item.Size >> Item.Result)) {
            continue;
        }
        Item.Attributes = static_cast<int>(std::strtol(Attributes.c_str(), nullptr, 0));
        std::getline(Fields >> std::ws, Item.Name);
        Archive->Items.push_back(Item);
    }
    ArchiveData->OpenResult = 0;
    return Archive;
}

int ReadHeader(HANDLE Handle, tHeaderData* HeaderData) {
    auto* Archive = static_cast<ScriptedArchive*>(Handle);
    if (Archive->Next == Archive->Items.size()) {
        Log("ReadHeader end");
        return E_END_ARCHIVE;
    }
    const ScriptedItem& Item = Archive->Items[Archive->Next++];
    Log("ReadHeader " + Item.Name);
    std::snprintf(HeaderData->FileName, sizeof HeaderData->FileName, "%s", Item.Name.c_str());
    HeaderData->FileAttr = Item.Attributes;
    HeaderData->PackSize = Item.Size;
    HeaderData->UnpSize = Item.Size;
    return 0;
}

int ProcessFile(HANDLE Handle, int Operation, char* DestPath, char* DestName) {
    auto* Archive = static_cast<ScriptedArchive*>(Handle);
    Log("ProcessFile " + std::to_string(Operation) + " " + Text(DestPath) + " " + Text(DestName));
    if (Operation == PK_SKIP || Archive->Next == 0) {
        return 0;
    }
    const ScriptedItem& Item = Archive->Items[Archive->Next - 1];
    if (Operation != PK_EXTRACT || Item.Result != 0) {
        return Item.Result;
    }
    const std::string Destination = (DestPath != nullptr ? std::string(DestPath) : "") +
                                    (DestName != nullptr ? std::string(DestName) : "");
    std::ofstream Out(Destination, std::ios::binary);
    const char* Pause = std::getenv("WCX_SCRIPTED_PAUSE_MS");
    const int Parts = Pause != nullptr ? 10 : 1;
    for (int Part = 0; Part < Parts; ++Part) {
        const int Size = Item.Size / Parts + (Part + 1 == Parts ? Item.Size % Parts : 0);
        Out << std::string(static_cast<size_t>(Size), 'x') << std::flush;
        if (Pause != nullptr) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(Pause)));
        }
    }
    return Out ? 0 : E_ECREATE;
}

int CloseArchive(HANDLE Handle) {
    Log("CloseArchive");
    delete static_cast<ScriptedArchive*>(Handle);
    return 0;
}

WCX_EXPORT void SetChangeVolProc(HANDLE /*Archive*/, tChangeVolProc Callback) {
    Log(std::string("SetChangeVolProc ") + (Callback != nullptr ? "set" : "null"));
}

void SetProcessDataProc(HANDLE /*Archive*/, tProcessDataProc Callback) {
    Log(std::string("SetProcessDataProc ") + (Callback != nullptr ? "set" : "null"));
}

int GetPackerCaps() {
    Log("GetPackerCaps");
    return PK_CAPS_MULTIPLE;
}

} // extern "C"
