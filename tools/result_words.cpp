#include "tools/result_words.h"

namespace gcf::tool {

std::string ResultWords(int Code) {
    // The codes of the WCX interface; a plugin may return any of them, not
    // only the ones this project's plugin uses.
    switch (Code) {
    case 0:
        return "success";
    case 10:
        return "no more items in the archive";
    case 11:
        return "not enough memory";
    case 12:
        return "the item's data is bad";
    case 13:
        return "the archive is damaged";
    case 14:
        return "the archive's format is unknown";
    case 15:
        return "cannot open the archive";
    case 16:
        return "cannot create the destination file";
    case 17:
        return "cannot close the destination file";
    case 18:
        return "cannot read the archive";
    case 19:
        return "cannot write the destination file";
    case 20:
        return "the buffer is too small";
    case 21:
        return "the operation was aborted";
    case 22:
        return "no files found";
    case 23:
        return "too many files";
    case 24:
        return "the operation is not supported";
    default:
        return "an unknown result";
    }
}

} // namespace gcf::tool
