#pragma once

#include "modules/kefra/services/reconcile/reconcile_service.h"
#include "web/router.h"

namespace norvane::kefra {

// /kefra/reconcile/api: the Reconcile screen's state and actions. A request that refers to a row
// that vanished, changed side or changed since the screen showed it answers 409
// {"ok": false, "error": "stale"} and changes nothing.
web::RouteGroup reconcile_routes(ReconcileService& reconcile);

}  // namespace norvane::kefra
