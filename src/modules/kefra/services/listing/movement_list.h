#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "modules/kefra/models/movement.h"
#include "modules/kefra/services/listing/movement_filter.h"
#include "modules/kefra/services/listing/page.h"

namespace norvane::kefra {

// One page of the filtered movements in the sort's order, with the count over every page. The
// page request is brought into the page-size whitelist first; a page past the end is empty.
Page<Movement> list_movements(db::Connection& conn, const MovementFilter& filter,
                              const MovementSort& sort, PageRequest request,
                              const RuleMatcher& matches_rule);

// Every filtered movement in the sort's order, or the first `limit` of them.
std::vector<Movement> find_movements(db::Connection& conn, const MovementFilter& filter,
                                     const MovementSort& sort, const RuleMatcher& matches_rule,
                                     std::optional<int> limit = std::nullopt);

// The global search box: at most `limit` movements that contain the query, newest invoice date
// first. Nothing before the module's tables exist.
std::vector<Movement> search_movements(db::Connection& conn, std::string_view query, int limit);

}  // namespace norvane::kefra
