#pragma once

#include <spawn.h>

namespace norvane::platform {

// Makes a child start with every signal at its default action and none blocked, whatever this
// process set for itself (the server blocks SIGINT and SIGTERM for its signal thread and may
// ignore SIGPIPE; a browser or tool started from here must still stop when asked to). Adds to
// the attribute's flags; returns 0 or an error number.
int start_with_default_signals(posix_spawnattr_t* attributes);

}  // namespace norvane::platform
