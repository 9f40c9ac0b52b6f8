#include "modules/kefra/routes/page_routes.h"

namespace norvane::kefra {

std::vector<web::RouteGroup> page_routes(ModuleContext& context) {
  web::App& app = context.app;
  web::RouteGroup dashboard("kefra.dashboard");
  dashboard.get("/", "index", [&app](web::Request& request) {
    return app.render(request, "kefra/dashboard.html", {{"page_title", "Dashboard"}});
  });
  web::RouteGroup invoices("kefra.invoices", "/invoices");
  invoices.get("/", "list_invoices", [&app](web::Request& request) {
    return app.render(request, "kefra/movements.html", {{"page_title", "Movements"}});
  });
  web::RouteGroup reconcile("kefra.reconcile", "/reconcile");
  reconcile.get("/", "index", [&app](web::Request& request) {
    return app.render(request, "kefra/reconcile.html", {{"page_title", "Reconcile"}});
  });
  return {dashboard, invoices, reconcile};
}

}  // namespace norvane::kefra
