// The host's call order, in one place: open an archive in a mode, read its
// headers one by one with a ProcessFile call after each, close it. Every host
// here (wcxtool, the host-level and robustness tests, the exports fuzzer)
// drives a plugin through it.
#pragma once

#include "wcx/wcx_interface.h"

#include <cstddef>
#include <string>

namespace gcf::wcx {

// One archive opened through a plugin's exports, closed by the destructor
// unless closed before.
class ArchiveSession {
public:
    // OpenArchive on Path in Mode (PK_OM_LIST or PK_OM_EXTRACT). OpenResult
    // starts at -1, a value no plugin result has, so a plugin that returns
    // without setting it shows.
    ArchiveSession(const WcxExports& Plugin, const std::string& Path, int Mode);
    ~ArchiveSession();
    ArchiveSession(const ArchiveSession&) = delete;
    ArchiveSession& operator=(const ArchiveSession&) = delete;

    bool IsOpen() const { return Archive != nullptr; }
    HANDLE Handle() const { return Archive; }
    int OpenResult() const { return OpenRecord.OpenResult; }

    // Hands the host's callbacks to the plugin where it exports the setters.
    void SetCallbacks(tChangeVolProc ChangeVolume, tProcessDataProc ProcessData);

    // ReadHeader into Header as the caller prepared it.
    int ReadHeader(tHeaderData& Header);
    // ProcessFile with writable copies of the two texts; a null text stays
    // null.
    int Process(int Operation, const char* DestPath, const char* DestName);
    // CloseArchive's result; E_SUCCESS when nothing is open.
    int Close();

    // ProcessFile calls since the last ReadHeader.
    int ProcessCallsSinceHeader() const { return ProcessCalls; }

private:
    const WcxExports& Exports;
    std::string Name;
    tOpenArchiveData OpenRecord{};
    HANDLE Archive = nullptr;
    int ProcessCalls = 0;
};

// One turn of the loop: ReadHeader into a copy of Start and, when it
// reports an item, Action on it. A host calls ProcessFile after every
// header, so an item that Action did not process is skipped with PK_SKIP. Returns ReadHeader's
// result; Stopped is set when Action returned false. Action is called as bool(ArchiveSession&
// Session, const tHeaderData& Header): any ProcessFile calls through Session, false to end the loop
// after this item.
template <typename Action>
int ReadNextItem(ArchiveSession& Session, const tHeaderData& Start, const Action& Act,
                 bool& Stopped) {
    tHeaderData Header = Start;
    const int Result = Session.ReadHeader(Header);
    if (Result != E_SUCCESS) {
        return Result;
    }
    Stopped = !Act(Session, static_cast<const tHeaderData&>(Header));
    if (Session.ProcessCallsSinceHeader() == 0) {
        Session.Process(PK_SKIP, nullptr, nullptr);
    }
    return Result;
}

// Turns of the loop until ReadHeader reports anything but E_SUCCESS, or
// Action asks to stop. Returns the result that ended it: ReadHeader's, or
// E_SUCCESS when Action stopped the loop.
template <typename Action>
int ReadEachItem(ArchiveSession& Session, const tHeaderData& Start, const Action& Act) {
    for (;;) {
        bool Stopped = false;
        const int Result = ReadNextItem(Session, Start, Act, Stopped);
        if (Result != E_SUCCESS || Stopped) {
            return Result;
        }
    }
}

} // namespace gcf::wcx
