#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "modules/kefra/services/reconcile/reconcile_service.h"

namespace norvane::kefra {

// The wire forms of the Reconcile screen's state.

// {"kind", "invoice" (a brief, null on a grouped card), "invoices", "bank", "reason", "high",
// "score"}
nlohmann::ordered_json proposal_json(const Proposal& proposal);
// {"ok": true, "proposals", "invoices", "bank"} as text: written directly, since it carries a
// brief for every unmatched row.
std::string state_json_text(const ReconcileState& state);

}  // namespace norvane::kefra
