#include "modules/kefra/routes/reconcile_requests.h"

#include <algorithm>

#include "core/text/numbers.h"

namespace norvane::kefra {

std::optional<std::vector<long long>> id_list(const nlohmann::json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<long long> ids;
  for (const auto& entry : value) {
    if (!entry.is_number_integer()) return std::nullopt;
    const long long id = entry.get<long long>();
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
  return ids;
}

SeenVersions seen_versions(const nlohmann::json& body) {
  SeenVersions seen;
  if (!body.is_object() || !body.contains("seen") || !body["seen"].is_object()) return seen;
  for (const auto& [key, value] : body["seen"].items()) {
    const auto id = text::parse_whole_number(key);
    if (id && value.is_string()) seen[*id] = value.get<std::string>();
  }
  return seen;
}

}  // namespace norvane::kefra
