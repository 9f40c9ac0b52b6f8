#include "modules/kefra/routes/reconcile_json.h"

#include <charconv>

namespace norvane::kefra {

namespace {

void append_briefs(std::string& out, const std::vector<Movement>& rows) {
  out += '[';
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i) out += ',';
    append_json(out, movement_brief(rows[i]));
  }
  out += ']';
}

void append_proposal(std::string& out, const Proposal& proposal) {
  out += "{\"kind\":";
  append_json_string(out, proposal.kind);
  out += ",\"invoice\":";
  if (proposal.invoice) {
    append_json(out, movement_brief(*proposal.invoice));
  } else {
    out += "null";
  }
  out += ",\"invoices\":";
  append_briefs(out, proposal.invoices);
  out += ",\"bank\":";
  append_json(out, movement_brief(proposal.bank));
  out += ",\"reason\":";
  append_json_string(out, proposal.reason);
  out += ",\"high\":";
  out += proposal.high ? "true" : "false";
  out += ",\"score\":";
  char number[32];
  const auto written = std::to_chars(number, number + sizeof number, proposal.score);
  out.append(number, written.ptr);
  out += '}';
}

}  // namespace

nlohmann::ordered_json proposal_json(const Proposal& proposal) {
  std::string text;
  append_proposal(text, proposal);
  return nlohmann::ordered_json::parse(text);
}

std::string state_json_text(const ReconcileState& state) {
  std::string out = "{\"ok\":true,\"proposals\":[";
  for (size_t i = 0; i < state.proposals.size(); ++i) {
    if (i) out += ',';
    append_proposal(out, state.proposals[i]);
  }
  out += "],\"invoices\":";
  append_briefs(out, state.invoices);
  out += ",\"bank\":";
  append_briefs(out, state.bank);
  out += '}';
  return out;
}

}  // namespace norvane::kefra
