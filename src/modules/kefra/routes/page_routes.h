#pragma once

#include <vector>

#include "core/module_spec.h"
#include "modules/kefra/services/storage/pdf_storage.h"
#include "web/router.h"

namespace norvane::kefra {

// The module's three main pages (dashboard, movements, reconcile) and the stored PDF of a movement.
std::vector<web::RouteGroup> page_routes(ModuleContext& context, const PdfStorage& storage);

}  // namespace norvane::kefra
