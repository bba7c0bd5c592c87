#include "plugin/trace.h"

namespace gcf {

void Trace(const char* /*Format*/, ...) {}

} // namespace gcf
