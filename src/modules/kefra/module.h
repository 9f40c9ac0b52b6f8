#pragma once

#include "core/module_spec.h"

namespace norvane::kefra {

// The bookkeeping module's description: its routes, tabs, tables and registry entries.
ModuleSpec module_spec();

}  // namespace norvane::kefra
