// The trace hook: fixed texts at fixed points. The shipped plugin links a
// hook that discards them; test builds link one that records them.
#pragma once

namespace gcf {

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void Trace(const char* Format, ...);

namespace trace_text {
inline constexpr const char* kProcessDetach = "Process detach\n";
inline constexpr const char* kOpenArchive = "Open Archive: %s\n";
inline constexpr const char* kReadHeader = "ReadHeader\n";
inline constexpr const char* kExtractFailed = "Extract failed\n";
inline constexpr const char* kExtracting = "Extracting: %s\n";
inline constexpr const char* kOpenFailed = "Open failed\n";
inline constexpr const char* kCloseFailed = "Close failed\n";
inline constexpr const char* kCloseArchive = "CloseArchive\n";
} // namespace trace_text

// "Process attach (dll version Mmm D YYYY HH:MM:SS)\n" with the build's date
// and time, which honour SOURCE_DATE_EPOCH for reproducible builds.
const char* ProcessAttachText();

} // namespace gcf
