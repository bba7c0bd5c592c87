// A destination that a copy writes through a stream, told apart from
// whatever else its path may name, so that a copy that fails removes only
// the file it made: never a device, a pipe, the target of a symbolic link
// or a file that has taken the path's place since.
#pragma once

#include "platform/mapped_file.h"

#include <cstdio>

namespace gcf::platform {

// The identity of the file that Stream writes when it is a regular file;
// false, with Identity unknown, for anything else (a device, a pipe, a
// console) or when the platform cannot tell.
bool IdentifyRegularStream(std::FILE* Stream, FileIdentity& Identity);

// Removes the file at Path when the path itself (not a link's target) still
// names the regular file Identity; true when it was removed.
bool RemoveIfStillFile(const char* Path, const FileIdentity& Identity);

} // namespace gcf::platform
