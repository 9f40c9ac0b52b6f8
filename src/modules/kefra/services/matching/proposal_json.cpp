#include "modules/kefra/services/matching/proposal_json.h"

namespace norvane::kefra {

nlohmann::ordered_json to_json(const Proposal& p, const MovementJson& movement) {
  nlohmann::ordered_json out;
  out["kind"] = p.kind;
  if (p.invoice) out["invoice"] = movement(*p.invoice);
  out["invoices"] = nlohmann::ordered_json::array();
  for (const auto& inv : p.invoices)
    out["invoices"].push_back(movement(inv));
  out["bank"] = movement(p.bank);
  out["score"] = p.score;
  out["high"] = p.high;
  out["reason"] = p.reason;
  return out;
}

nlohmann::ordered_json to_json(const MatchConfig& config) {
  return {{std::string(setting::match_amount_tolerance.field), config.amount_tolerance.to_string()},
          {std::string(setting::match_date_window.field), config.date_window_days},
          {std::string(setting::match_auto_confirm_days.field), config.auto_confirm_days}};
}

nlohmann::ordered_json to_json(const GroupSolution& s) {
  return {{"invoice_ids", s.invoice_ids},
          {"total", s.total.to_string()},
          {"name_score", s.name_score},
          {"date_span_days", s.date_span_days},
          {"reason", s.reason}};
}

nlohmann::ordered_json to_json(const GroupSearch& search) {
  nlohmann::ordered_json solutions = nlohmann::ordered_json::array();
  for (const auto& s : search.solutions)
    solutions.push_back(to_json(s));
  return {{"solutions", solutions}, {"nodes", search.nodes}, {"truncated", search.truncated}};
}

}  // namespace norvane::kefra
