/*
 * Consults the environment on each call; an empty NORVANE_VERSION counts as unset.
 */
#include "core/version.h"

#include <cstdlib>

namespace norvane {

std::string app_version() {
  const char* env = std::getenv("NORVANE_VERSION");
  return env && *env ? env : "0.7.1";
}

}  // namespace norvane
