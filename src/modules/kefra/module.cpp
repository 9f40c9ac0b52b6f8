#include "modules/kefra/module.h"

namespace norvane::kefra {

ModuleSpec module_spec() {
  ModuleSpec spec;
  spec.id = "kefra";
  spec.label = "KEFRA";
  spec.build_tier = "light";
  spec.url_prefix = "/kefra";
  spec.template_folder = "src/modules/kefra/templates";
  spec.static_folder = "src/modules/kefra/static";
  spec.consumes = {"numbering"};
  return spec;
}

}  // namespace norvane::kefra
