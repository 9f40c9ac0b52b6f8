#include "modules/kefra/routes/movement_list_routes.h"

#include "core/text/numbers.h"
#include "modules/kefra/models/movement_fields.h"
#include "modules/kefra/services/listing/movement_list.h"

namespace norvane::kefra {

namespace {

int int_param(const web::Request& request, std::string_view name, int fallback) {
  const auto text = request.param(name);
  if (!text) return fallback;
  const auto number = text::parse_whole_number(*text);
  if (!number || *number > 1'000'000 || *number < -1'000'000) return fallback;
  return static_cast<int>(*number);
}

}  // namespace

web::RouteGroup movement_list_routes(db::Database& db, const ExclusionRules& rules) {
  web::RouteGroup group("kefra.movement_list", "/invoices/api");
  group.get("/list", "list", [&db, &rules](web::Request& request) {
    MovementListQuery query;
    query.search = request.param_or("q", "");
    query.page = int_param(request, "page", 1);
    query.per_page = int_param(request, "per_page", 50);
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
    for (const auto& m : page.movements)
      list.push_back(movement_json(m, matcher));
    answer["movements"] = std::move(list);
    return web::Response::json_ordered(answer);
  });
  return group;
}

}  // namespace norvane::kefra
