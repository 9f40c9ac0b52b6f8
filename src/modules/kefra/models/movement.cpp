#include "modules/kefra/models/movement.h"

#include <algorithm>

#include "core/settings.h"
#include "modules/kefra/models/movement_fields.h"
#include "modules/kefra/setting_keys.h"

namespace norvane::kefra {

namespace {

// Far beyond any payment term, and small enough that the date arithmetic stays in range
// whatever the setting holds.
constexpr long long kMaxTermDays = 36600;

}  // namespace

Movement Movement::from_row(const db::Row& row) {
  Movement m;
  const auto& columns = row.columns();
  for (size_t i = 0; i < columns.size(); ++i) {
    if (const MovementField* f = find_movement_field(columns[i])) f->assign(m, row[i]);
  }
  return m;
}

nlohmann::ordered_json Movement::to_json(const RuleMatcher& matches_rule) const {
  return movement_json(*this, matches_rule);
}

std::string Movement::invoice_currency_symbol() const {
  const std::string code = invoice_currency.value_or("EUR");
  if (code == "EUR") return "€";
  if (code == "USD") return "$";
  if (code == "GBP") return "£";
  return code;
}

bool Movement::needs_fx_warning() const {
  return invoice_currency.value_or("EUR") != "EUR" && !has_bank_row;
}

std::optional<Decimal> Movement::eur_value() const {
  if (has_bank_row) return amount ? amount : total_amount;
  return total_amount ? total_amount : amount;
}

std::optional<std::string> Movement::amount_anomaly() const {
  const auto& total = total_amount;
  const auto& base = amount_excl_vat;
  const auto& vat = vat_amount;
  const Decimal zero;
  if (base && vat && *base == *vat && *base > zero) return "Base equals the VAT amount";
  if (total && vat && *total == *vat && *vat > zero) return "VAT amount equals the invoice total";
  if (total && base && vat && *total == *base && !vat->is_zero()) {
    return "Total equals the base but VAT is not zero";
  }
  return std::nullopt;
}

std::string Movement::display_id() const {
  return pdf_number ? std::to_string(*pdf_number) : "\u2014";
}

std::optional<Decimal> Movement::signed_amount() const {
  if (!amount) return std::nullopt;
  return direction == kEmitted ? *amount : -*amount;
}

bool Movement::is_excluded(const RuleMatcher& matches_rule) const {
  if (manually_excluded.value_or(false)) return true;
  return matches_rule && matches_rule(*this);
}

bool Movement::is_missing_pdf(const RuleMatcher& matches_rule) const {
  return has_bank_row && !has_pdf && !is_excluded(matches_rule);
}

bool Movement::is_paid() const {
  return has_bank_row || payment_date.has_value() || validated.value_or(false);
}

std::optional<Date> Movement::effective_due_date(int default_days) const {
  if (due_date) return due_date;
  if (!invoice_date) return std::nullopt;
  return invoice_date->plus_days(default_days);
}

bool Movement::is_overdue(Date today, int default_days) const {
  if (is_paid()) return false;
  const auto due = effective_due_date(default_days);
  return due && *due < today;
}

std::string Movement::fiscal_category_or_default() const {
  return fiscal_category.value_or(std::string(kFiscalNotAssigned));
}

nlohmann::ordered_json Movement::extraction_notes_object() const {
  if (!extraction_notes) return nlohmann::ordered_json::object();
  auto parsed = nlohmann::ordered_json::parse(*extraction_notes, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return nlohmann::ordered_json::object();
  return parsed;
}

int default_payment_term_days(db::Database& database) {
  const long long days =
      AppSetting::get_int(database, setting::default_payment_term_days.key_text(),
                          setting::default_payment_term_days.fallback_number());
  return static_cast<int>(std::clamp(days, -kMaxTermDays, kMaxTermDays));
}

}  // namespace norvane::kefra
