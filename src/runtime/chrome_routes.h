#pragma once

#include "web/router.h"

namespace norvane::runtime {

class Application;

// The shell's own pages and services: the home page, global search and reminders.
web::RouteGroup chrome_routes(Application& app);

}  // namespace norvane::runtime
