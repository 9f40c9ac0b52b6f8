#include "modules/kefra/routes/movement_list_routes.h"

#include "modules/kefra/models/movement_fields.h"
#include "modules/kefra/routes/query_params.h"
#include "modules/kefra/services/listing/movement_list.h"

namespace norvane::kefra {

web::RouteGroup movement_list_routes(db::Database& db, const ExclusionRules& rules) {
  web::RouteGroup group("kefra.movement_list", "/invoices/api");
  group.get("/list", "list", [&db, &rules](web::Request& request) {
    MovementListQuery query;
    query.search = request.param_or("q", "");
    query.page = whole_param(request, "page", 1, -1'000'000, 1'000'000);
    query.per_page = whole_param(request, "per_page", 50, -1'000'000, 1'000'000);
    const RuleMatcher matcher = rules.enabled_rules().matcher();
    MovementPage page;
    {
      auto lease = db.lease();
      page = list_movements(*lease, query);
    }
    nlohmann::ordered_json answer;
    answer["total"] = page.total;
    answer["page"] = page.page;
    answer["per_page"] = page.per_page;
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& m : page.movements) {
      nlohmann::ordered_json row = movement_json(m, matcher);
      row["locked"] = m.is_locked();  // the page offers lock or unlock
      list.push_back(std::move(row));
    }
    answer["movements"] = std::move(list);
    return web::Response::json_ordered(answer);
  });
  return group;
}

}  // namespace norvane::kefra
