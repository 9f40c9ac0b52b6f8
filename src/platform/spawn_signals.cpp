/*
 * Prepares a spawn attribute in two steps, first storing the signal sets and then switching them
 * on through the flags, and stops at the first error.
 */
#include "platform/spawn_signals.h"

#include <signal.h>

namespace norvane::platform {

int start_with_default_signals(posix_spawnattr_t* attributes) {
  // SIGKILL and SIGSTOP are left out because their action cannot be changed.
  sigset_t defaults;
  ::sigfillset(&defaults);
  ::sigdelset(&defaults, SIGKILL);
  ::sigdelset(&defaults, SIGSTOP);
  sigset_t empty;
  ::sigemptyset(&empty);
  short flags = 0;
  // Read first so that flags the caller already set, such as the process group, survive.
  int rc = ::posix_spawnattr_getflags(attributes, &flags);
  if (rc == 0) rc = ::posix_spawnattr_setsigdefault(attributes, &defaults);
  if (rc == 0) rc = ::posix_spawnattr_setsigmask(attributes, &empty);
  if (rc == 0) {
    rc = ::posix_spawnattr_setflags(attributes,
                                    flags | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  return rc;
}

}  // namespace norvane::platform
