// The life of a mounted session, beside gcfmount's request handlers: its
// loop, the daemon it becomes without -f, the signals that end it and the
// order in which it ends.
#pragma once

#include "tools/read_ahead.h"

#include <fuse_lowlevel.h>
#include <string>

namespace gcf::mount {

// Serves Session, mounted at Folder, until it is unmounted or ended by
// SIGTERM, SIGINT or SIGHUP: in the foreground with -f, otherwise as a
// daemon, the process started ending with 0 once the daemon serves, or with
// 1 and FUSE's message when it does not. Starts Ahead once the session runs
// and stops it before the session ends. True when the session ended well,
// unmounted; it is unmounted in any case.
bool ServeMounted(fuse_session* Session, ReadAhead& Ahead, const fuse_cmdline_opts& Fuse,
                  const std::string& Folder);

} // namespace gcf::mount
