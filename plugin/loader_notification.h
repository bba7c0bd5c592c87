// What the library does when the loader attaches or detaches it: it only
// traces, since the library keeps no global state to set up or tear down.
#pragma once

#include <cstdint>

namespace gcf {

inline constexpr uint32_t kProcessDetach = 0; // DLL_PROCESS_DETACH
inline constexpr uint32_t kProcessAttach = 1; // DLL_PROCESS_ATTACH

// Returns the loader's boolean: 0 refuses the load (a null module handle).
int OnLoaderNotification(const void* Module, uint32_t Reason);

} // namespace gcf
