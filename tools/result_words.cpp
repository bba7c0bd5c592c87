/*
 * Maps a plugin's result code to a fixed English phrase through one switch, with no state and no
 * failure of its own.
 */
#include "tools/result_words.h"

#include "wcx/wcx_interface.h"

namespace gcf::tool {

std::string ResultWords(int Code) {
    // Every code of the WCX interface: a plugin may return any of them, not
    // only the ones this project's plugin uses.
    switch (Code) {
    case E_SUCCESS:
        return "success";
    case E_END_ARCHIVE:
        return "no more items in the archive";
    case E_NO_MEMORY:
        return "not enough memory";
    case E_BAD_DATA:
        return "the item's data is bad";
    case E_BAD_ARCHIVE:
        return "the archive is damaged";
    case E_UNKNOWN_FORMAT:
        return "the archive's format is unknown";
    case E_EOPEN:
        return "cannot open the archive";
    case E_ECREATE:
        return "cannot create the destination file";
    case E_ECLOSE:
        return "cannot close the destination file";
    case E_EREAD:
        return "cannot read the archive";
    case E_EWRITE:
        return "cannot write the destination file";
    case E_SMALL_BUF:
        return "the buffer is too small";
    case E_EABORTED:
        return "the operation was aborted";
    case E_NO_FILES:
        return "no files found";
    case E_TOO_MANY_FILES:
        return "too many files";
    case E_NOT_SUPPORTED:
        return "the operation is not supported";
    // Codes come from plugins and may have any value, negative ones included, so a code without a
    // case still gets words. The phrase leaves the number out; a message that should show it has
    // to add Code itself.
    default:
        return "an unknown result";
    }
}

} // namespace gcf::tool
