// A fresh folder under the system's temporary folder for tests that need real
// files, removed with all it holds when the object goes away.
#pragma once

#include <string>

namespace gcf::testing {

class ScratchFolder {
public:
    // Tag becomes part of the folder's name, to tell a run's folders apart.
    explicit ScratchFolder(const std::string& Tag = "test");
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& Path() const { return Folder; }
    // Path, the platform's separator, then Name.
    std::string Join(const std::string& Name) const;

private:
    std::string Folder;
};

// Where a folder that cannot be removed is reported; by default nowhere. On
// Windows a file that the plugin left open keeps its folder, so the host tests
// count it as a failure.
using RemovalFailureReport = void (*)(const std::string& What);
void ReportScratchRemovalFailuresTo(RemovalFailureReport Report);

} // namespace gcf::testing
