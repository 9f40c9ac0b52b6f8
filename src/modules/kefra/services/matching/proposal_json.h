#pragma once

#include <functional>
#include <nlohmann/json.hpp>

#include "modules/kefra/services/matching/group_search.h"
#include "modules/kefra/services/matching/match_config.h"
#include "modules/kefra/services/matching/proposal_engine.h"

namespace norvane::kefra {

// The wire forms of the matching results, for the routes. The caller chooses how a movement
// is shown (a brief on the reconcile screen, the full form elsewhere).
using MovementJson = std::function<nlohmann::ordered_json(const Movement&)>;

// {"kind", "invoice" (1:1 only; absent on a grouped card), "invoices", "bank", "score",
// "high", "reason"}
nlohmann::ordered_json to_json(const Proposal& proposal, const MovementJson& movement);
// {"match_amount_tolerance": "0.05", "match_date_window": 90, "match_auto_confirm_days": 7}
nlohmann::ordered_json to_json(const MatchConfig& config);
// {"invoice_ids", "total": "300.00", "name_score", "date_span_days", "reason"}
nlohmann::ordered_json to_json(const GroupSolution& solution);
// {"solutions": [...], "nodes", "truncated"}
nlohmann::ordered_json to_json(const GroupSearch& search);

}  // namespace norvane::kefra
