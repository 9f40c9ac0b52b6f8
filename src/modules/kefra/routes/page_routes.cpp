#include "modules/kefra/routes/page_routes.h"

#include "modules/kefra/models/movement_rows.h"
#include "web/i18n.h"

namespace norvane::kefra {

std::vector<web::RouteGroup> page_routes(ModuleContext& context, const PdfStorage& storage) {
  web::App& app = context.app;
  db::Database& db = context.core.database();
  web::RouteGroup dashboard("kefra.dashboard");
  dashboard.get("/", "index", [&app](web::Request& request) {
    return app.render(request, "kefra/dashboard.html",
                      {{"page_title", web::tr(request, N_("Dashboard"))}});
  });
  web::RouteGroup invoices("kefra.invoices", "/invoices");
  invoices.get("/", "list_invoices", [&app](web::Request& request) {
    return app.render(request, "kefra/movements.html",
                      {{"page_title", web::tr(request, N_("Movements"))}});
  });
  invoices.get("/api/<int:id>/pdf", "pdf", [&db, &storage](web::Request& request) {
    const long long id = request.path_int("id");
    const auto movement = find_movement(*db.lease(), id);
    if (!movement) throw NotFound(Message("Movement #{0} not found", id));
    const auto path = storage.resolve_pdf_path(movement->pdf_filename, movement->extraction_notes);
    if (!path) throw NotFound(Message("The PDF of movement #{0} was not found", id));
    // Inline: the browser shows it in a tab of its own.
    auto response = web::Response::send_file(*path, "application/pdf");
    response.set_header("Content-Disposition", "inline");
    return response;
  });
  web::RouteGroup reconcile("kefra.reconcile", "/reconcile");
  reconcile.get("/", "index", [&app](web::Request& request) {
    return app.render(request, "kefra/reconcile.html",
                      {{"page_title", web::tr(request, N_("Reconcile"))}});
  });
  return {dashboard, invoices, reconcile};
}

}  // namespace norvane::kefra
