#pragma once

#include <string>

namespace norvane {

// NORVANE_VERSION when set, else the built-in version.
std::string app_version();

}  // namespace norvane
