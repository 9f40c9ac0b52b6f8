#pragma once

#include "core/db/database.h"
#include "web/router.h"

namespace norvane {

// GET /api/settings/audit (loopback only through the runtime's guard): the newest audit events,
// for one module when `module` (trimmed) is not empty; `limit` is a whole number where missing,
// unreadable or 0 means 200, then kept within 1 to 1000.
web::RouteGroup audit_routes(db::Database& db);

}  // namespace norvane
