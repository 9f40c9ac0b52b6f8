#pragma once

#include "web/router.h"

namespace norvane::runtime {

class Application;

// POST /api/heartbeat, GET /api/instance, POST /shutdown.
web::RouteGroup system_routes(Application& app);

}  // namespace norvane::runtime
