#include "modules/kefra/services/reconcile/reconcile_rows.h"

#include <algorithm>
#include <cmath>

#include "core/text/numbers.h"
#include "modules/kefra/models/movement_rows.h"

namespace norvane::kefra {

bool has_origin(const Movement& m, Origin origin) {
  switch (origin) {
    case Origin::invoice_only:
      return m.has_pdf && !m.has_bank_row;
    case Origin::bank_only:
      return !m.has_pdf && m.has_bank_row;
    case Origin::matched:
      return m.has_pdf && m.has_bank_row;
    case Origin::archived:
      return m.archived_at.has_value();
    case Origin::unarchived:
      return !m.archived_at.has_value();
  }
  return false;
}

nlohmann::ordered_json MovementBrief::to_json() const {
  nlohmann::ordered_json out;
  out["id"] = id;
  out["pdf_number"] = pdf_number ? nlohmann::ordered_json(*pdf_number) : nullptr;
  out["name"] = name;
  out["invoice_number"] = invoice_number ? nlohmann::ordered_json(*invoice_number) : nullptr;
  out["movement_type"] = movement_type ? nlohmann::ordered_json(*movement_type) : nullptr;
  out["amount"] = amount;
  out["amount_num"] = amount_num;
  out["fx"] = fx;
  out["date"] = date ? nlohmann::ordered_json(*date) : nullptr;
  out["direction"] = direction;
  out["v"] = version;
  return out;
}

std::string movement_version(const Movement& m) {
  return m.updated_at ? iso_utc(*m.updated_at) : "";
}

MovementBrief movement_brief(const Movement& m) {
  MovementBrief brief;
  brief.id = m.id;
  brief.pdf_number = m.pdf_number;
  const auto filled = [](const std::optional<std::string>& text) { return text && !text->empty(); };
  brief.name = filled(m.company_name) ? *m.company_name : filled(m.reason) ? *m.reason : "—";
  brief.invoice_number = m.invoice_number;
  brief.movement_type = m.movement_type;
  const std::string currency = m.invoice_currency.value_or("EUR");
  brief.fx = currency != "EUR" && !m.has_bank_row;
  const bool invoice_side = m.has_pdf;
  if (brief.fx) {
    const Decimal shown = m.total_amount ? *m.total_amount : m.amount.value_or(Decimal());
    brief.amount = shown.to_string() + " " + currency;
  } else {
    brief.amount = m.amount.value_or(Decimal()).to_string() + " €";
  }
  const std::optional<Decimal> magnitude =
      invoice_side && m.total_amount ? m.total_amount : m.amount;
  brief.amount_num = magnitude ? std::fabs(magnitude->to_double()) : 0.0;
  const std::optional<Date> when = m.invoice_date ? m.invoice_date
                                   : m.value_date ? m.value_date
                                                  : m.transaction_date;
  if (when) brief.date = when->iso();
  brief.direction = m.direction;
  brief.version = movement_version(m);
  return brief;
}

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

Movement require_row(db::Connection& conn, long long id, Origin origin, const SeenVersions& seen) {
  auto m = find_movement(conn, id);
  if (!m || !has_origin(*m, origin)) throw Stale();
  if (const auto it = seen.find(id); it != seen.end() && it->second != movement_version(*m)) {
    throw Stale();
  }
  return std::move(*m);
}

std::vector<Movement> require_rows(db::Connection& conn, const std::vector<long long>& ids,
                                   Origin origin, const SeenVersions& seen) {
  std::vector<Movement> rows;
  rows.reserve(ids.size());
  for (const long long id : ids)
    rows.push_back(require_row(conn, id, origin, seen));
  return rows;
}

}  // namespace norvane::kefra
