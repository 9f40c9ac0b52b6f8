#include "modules/kefra/module.h"
#include "runtime/app.h"

namespace norvane::runtime {

// The modules this build carries, by id. Ids of the candidate list that are absent here are
// skipped by the mount loop.
ModuleCatalog builtin_module_catalog() {
  return [](const std::string& id) -> std::optional<ModuleSpec> {
    if (id == "kefra") return kefra::module_spec();
    return std::nullopt;
  };
}

}  // namespace norvane::runtime
