// One line of progress on a terminal, redrawn at most ten times a second;
// nothing at all when standard error goes elsewhere.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace gcf::tool {

class Progress {
public:
    // Shown when standard error is a terminal.
    Progress();
    ~Progress() { Clear(); }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void Update(uint64_t Items, uint64_t Bytes);
    // Clears the line, so that a message starts at the left edge.
    void Clear();

private:
    void Draw(const std::string& Text);

    bool Enabled;
    bool Shown = false;
    size_t Width = 0;
    std::chrono::steady_clock::time_point LastDrawn;
};

} // namespace gcf::tool
