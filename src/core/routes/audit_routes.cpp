#include "core/routes/audit_routes.h"

#include <algorithm>

#include "core/services/audit.h"
#include "core/text/numbers.h"
#include "core/text/unicode.h"

namespace norvane {

namespace {

// {"id", "event_type", "module", "summary", "contact_id", "created_at"}, the time as the stored
// UTC time in ISO-8601 without an offset.
nlohmann::ordered_json event_json(const audit::AuditEvent& event) {
  nlohmann::ordered_json j;
  j["id"] = event.id;
  j["event_type"] = event.event_type;
  j["module"] = event.module;
  j["summary"] = event.summary;
  j["contact_id"] = event.contact_id ? nlohmann::ordered_json(*event.contact_id) : nullptr;
  if (event.created_at) {
    const std::string utc = iso_utc(*event.created_at);
    j["created_at"] = utc.substr(0, utc.size() - std::string_view("+00:00").size());
  } else {
    j["created_at"] = nullptr;
  }
  return j;
}

int limit_of(const web::Request& request) {
  const auto asked = text::parse_whole_number(request.param_or("limit", ""));
  if (!asked || *asked == 0) return 200;
  return static_cast<int>(std::clamp<long long>(*asked, 1, 1000));
}

}  // namespace

web::RouteGroup audit_routes(db::Database& db) {
  web::RouteGroup group("audit", "/api/settings", web::Access::this_computer);
  group.get("/audit", "recent", [&db](web::Request& request) {
    const std::string module(text::trim(request.param_or("module", "")));
    nlohmann::ordered_json events = nlohmann::ordered_json::array();
    for (const auto& event : audit::recent(db, limit_of(request), module))
      events.push_back(event_json(event));
    nlohmann::ordered_json answer;
    answer["events"] = std::move(events);
    return web::Response::json_ordered(answer);
  });
  return group;
}

}  // namespace norvane
