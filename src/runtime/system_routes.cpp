#include "runtime/system_routes.h"

#include <unistd.h>

#include "runtime/app.h"

namespace norvane::runtime {

web::RouteGroup system_routes(Application& app) {
  web::RouteGroup group("system");
  group.post("/api/heartbeat", "heartbeat", [&app](web::Request&) {
    app.heartbeat->beat();
    return web::Response::json({{"ok", true}});
  });
  group.get("/api/instance", "instance", [&app](web::Request&) {
    return web::Response::json({{"app", "NORVANE"},
                                {"pid", static_cast<long long>(::getpid())},
                                {"version", app.config.app_version}});
  });
  group.post(
      "/shutdown", "shutdown",
      [&app](web::Request&) {
        app.request_quit();
        return web::Response::json({{"ok", true}});
      },
      web::Access::this_computer);
  return group;
}

}  // namespace norvane::runtime
