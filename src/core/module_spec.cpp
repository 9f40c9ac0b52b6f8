#include "core/module_spec.h"

#include <stdexcept>

namespace norvane {

void ModuleSpec::validate() const {
  if (url_prefix.empty() || url_prefix.front() != '/') {
    throw std::invalid_argument(id + ": url_prefix must start with '/' (got '" + url_prefix + "')");
  }
  if (build_tier != "light" && build_tier != "full" && build_tier != "dev") {
    throw std::invalid_argument(id + ": build_tier must be 'light', 'full' or 'dev' (got '" +
                                build_tier + "')");
  }
}

}  // namespace norvane
