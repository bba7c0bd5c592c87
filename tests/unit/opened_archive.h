// A cache opened for extraction through the plugin's exports, closed when the
// object goes away, for the unit tests that walk it as a host does.
#pragma once

#include "plugin/host_conventions.h"
#include "plugin/host_interface.h"

#include <string>
#include <utility>

namespace gcf::testing {

struct Archive {
    explicit Archive(std::string Path) : Name(std::move(Path)) {
        tOpenArchiveData Data{};
        Data.ArcName = Name.data();
        Data.OpenMode = PK_OM_EXTRACT;
        Handle = OpenArchive(&Data);
    }
    ~Archive() {
        if (Handle != nullptr) {
            CloseArchive(Handle);
        }
    }
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    // Reads headers up to the one named Wanted; false when none is.
    bool SeekTo(const std::string& Wanted) {
        tHeaderData Header{};
        while (ReadHeader(Handle, &Header) == 0) {
            if (Wanted == Header.FileName) {
                return true;
            }
            Header = tHeaderData{};
        }
        return false;
    }

    std::string Name;
    HANDLE Handle = nullptr;
};

} // namespace gcf::testing
