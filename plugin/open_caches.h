// The cache files that this plugin's archives hold open, so that none of
// them is taken as a destination and cut to nothing while another archive
// reads it. The one piece of state the archives share; it is guarded for
// threads, since hosts open archives on more than one.
#pragma once

#include "platform/mapped_file.h"

namespace gcf {

// Counts one more archive that holds the file Identity names. Returns false
// when memory runs out, and then nothing is counted. A file without a known
// identity is not counted and gives true.
bool AddOpenCache(const platform::FileIdentity& Identity);

// Counts one archive fewer; the identity must have been added before.
void RemoveOpenCache(const platform::FileIdentity& Identity) noexcept;

// True when Path names an existing file that some open archive holds.
bool IsOpenCache(const char* Path);

} // namespace gcf
