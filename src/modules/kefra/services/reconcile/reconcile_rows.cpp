#include "modules/kefra/services/reconcile/reconcile_rows.h"

#include <cmath>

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
