#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "modules/kefra/services/reconcile/reconcile_rows.h"

namespace norvane::kefra {

// How the Reconcile actions read the lists and versions of their JSON bodies. A reference that
// cannot be read is the route's to refuse (mostly as stale, so that the page reloads).

// The ids of a request list, duplicates removed keeping the first; nothing when the value is not
// a list or an entry is not an integer.
std::optional<std::vector<long long>> id_list(const nlohmann::json& value);

// The versions the screen saw, from the body's `seen` object (id → version text); entries that
// are not of that shape are left out, and a missing object gives none.
SeenVersions seen_versions(const nlohmann::json& body);

}  // namespace norvane::kefra
