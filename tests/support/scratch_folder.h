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
    // Path joined with Name by '/', which every platform here accepts.
    std::string Join(const std::string& Name) const { return Folder + "/" + Name; }

private:
    std::string Folder;
};

} // namespace gcf::testing
