// The trace hook of test programs: it keeps every formatted text so that a
// test can check which traces a call made, in their order.
#pragma once

#include <string>
#include <vector>

namespace gcf::testing {

// Returns the texts traced since the last call, and forgets them.
std::vector<std::string> TakeTraces();

} // namespace gcf::testing
