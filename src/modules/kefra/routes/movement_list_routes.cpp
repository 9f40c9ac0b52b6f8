#include "modules/kefra/routes/movement_list_routes.h"

#include "modules/kefra/models/movement_fields.h"
#include "modules/kefra/routes/page_json.h"
#include "modules/kefra/routes/query_params.h"
#include "modules/kefra/services/listing/movement_list.h"

namespace norvane::kefra {

web::RouteGroup movement_list_routes(db::Database& db, const ExclusionRules& rules) {
  web::RouteGroup group("kefra.movement_list", "/invoices/api");
  group.get("/list", "list", [&db, &rules](web::Request& request) {
    const MovementFilter filter = movement_filter_params(request);
    const MovementSort sort = movement_sort_params(request, {SortKey::date, true});
    const PageRequest asked = page_request(request);
    const RuleMatcher matcher = rules.enabled_rules().matcher();
    Page<Movement> page;
    {
      auto lease = db.lease();
      page = list_movements(*lease, filter, sort, asked, matcher);
    }
    nlohmann::ordered_json answer;
    write_page_fields(answer, page);
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& m : page.items) {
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
