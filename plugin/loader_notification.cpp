#include "plugin/loader_notification.h"

#include "plugin/trace.h"

namespace gcf {

int OnLoaderNotification(const void* Module, uint32_t Reason) {
    if (Module == nullptr) {
        return 0;
    }
    if (Reason == kProcessDetach) {
        Trace(trace_text::kProcessDetach);
    } else if (Reason == kProcessAttach) {
        // The text holds no conversion; it is a format only to suit the hook.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        Trace(ProcessAttachText());
#pragma GCC diagnostic pop
    }
    return 1;
}

} // namespace gcf
