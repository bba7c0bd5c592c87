#include "tools/unreadable_log.h"

namespace gcf::mount {

UnreadableLog::UnreadableLog(const CacheMount& Mounted)
    : Mount(Mounted), Said(std::make_unique<std::atomic<uint64_t>[]>(
                          Mounted.Tree().NodeCount() / kBitsPerWord + 1)) {}

std::string UnreadableLog::FirstFailure(uint32_t Node) {
    const uint64_t Bit = uint64_t{1} << (Node % kBitsPerWord);
    if ((Said[Node / kBitsPerWord].fetch_or(Bit) & Bit) != 0) {
        return "";
    }
    // The path as the mount shows it, '/' between names.
    const MountTree& Tree = Mount.Tree();
    std::string Path;
    for (uint32_t Up = Node; Up != kRootNode; Up = Tree.Node(Up).Parent) {
        Path.insert(0,
                    Path.empty() ? std::string(Tree.Name(Up)) : std::string(Tree.Name(Up)) + "/");
    }
    std::string Why = Mount.WhyUnreadable(Node);
    // Located at open, so the bytes were there to be read then.
    if (Why.empty()) {
        Why = "its bytes could not be read from the cache, which may have changed since the mount";
    }
    return Path + ": " + Why;
}

} // namespace gcf::mount
