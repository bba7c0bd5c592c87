// The WCX result codes in words, for messages about failed items.
#pragma once

#include <string>

namespace gcf::tool {

// "cannot create the destination file" for 16, and so on; "an unknown
// result" for a code outside the interface.
std::string ResultWords(int Code);

} // namespace gcf::tool
