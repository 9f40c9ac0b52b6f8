#pragma once

#include "core/db/database.h"
#include "modules/kefra/services/rules/exclusion_rules.h"
#include "web/router.h"

namespace norvane::kefra {

// GET /kefra/invoices/api/list: one page of movements in their JSON form, for the Movements
// page: `page`, `per_page`, `pages`, `total`, then `movements`. Takes the movement filter's
// parameters, `sort` and `dir` (newest first by default), `page` and `per_page`. The enabled
// exclusion rules are read once for the whole page.
web::RouteGroup movement_list_routes(db::Database& db, const ExclusionRules& rules);

}  // namespace norvane::kefra
