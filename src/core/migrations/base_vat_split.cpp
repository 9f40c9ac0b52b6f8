/*
 * Fills in missing base or VAT amounts of movements from their stored total.
 * backfill_kefra_base_vat_split reads the candidate rows into TotalParts, recover_base_vat decides
 * whether a split can be derived and how, and the result is written back on the step's connection,
 * inside its transaction. Rows whose figures are unreadable, contradictory or include extra lines
 * keep what they have.
 */
#include "core/migrations/base_vat_split.h"

#include "core/base/log.h"
#include "core/db/value.h"
#include "core/migrations/sql_helpers.h"
#include "core/migrations/steps.h"

namespace norvane::migrations {

namespace {

const Decimal kDefaultVatRate = Decimal::from_cents(2100);

// Regimes where the supplier charges no Spanish VAT: the whole total is the base.
bool zero_rate_regime(const std::string& regime) {
  return regime == "adq_intracomunitaria" || regime == "inversion_sujeto_pasivo";
}

// A zero total never counts as flipped, whatever the part is.
bool flips_sign(Decimal total, Decimal part) {
  const Decimal zero;
  return (total > zero && part < zero) || (total < zero && part > zero);
}

// Gives no value for an absent column, NULL or unreadable content alike; unreadable below tells
// the last case apart.
std::optional<Decimal> amount_of(const db::Row& row, const char* column) {
  if (!row.has(column) || row.is_null(column)) return std::nullopt;
  return row.decimal(column);
}

bool unreadable(const db::Row& row, const char* column) {
  return row.has(column) && !row.is_null(column) && !row.decimal(column);
}

}  // namespace

// A total of 110.50 at 10.5 gives 11050 ÷ 110.5 = 100 as base and 10.50 as VAT. VAT is the
// remainder, not a second rounded product, so both parts add up to the total exactly.
BaseVat split_total_by_rate(Decimal total, Decimal rate) {
  if (rate == Decimal()) return BaseVat{total, Decimal()};
  // Computed as total×100 ÷ (100 + rate) so that a rate such as 10.5 stays exact and the result
  // is rounded once.
  const auto base = (total * 100).divided_by(Decimal::from_cents(10000) + rate);
  if (!base) return BaseVat{total, Decimal()};  // a rate of −100 % has no base; keep the total
  return BaseVat{*base, total - *base};
}

// A total of 121 with 21 known gives 100. A total of 100 with 121 known would give −21, a sign
// opposite to the total, so nothing is derived. Credit notes work the same way: −121 and −21 give
// −100.
std::optional<Decimal> derive_from_total(Decimal total, Decimal known) {
  const Decimal part = total - known;
  if (flips_sign(total, part)) return std::nullopt;
  return part;
}

// The rate matters only when both halves are missing; with one half stored, that half is kept and
// the other is the difference.
std::optional<BaseVat> recover_base_vat(const TotalParts& p) {
  if (!p.total || (p.base && p.vat) || p.has_adjustments) return std::nullopt;
  const Decimal total = *p.total;
  if (!p.base && !p.vat) {
    const Decimal rate =
        zero_rate_regime(p.vat_regime) ? Decimal() : p.vat_rate.value_or(kDefaultVatRate);
    // split_total_by_rate would answer with the whole total as base, which must not be stored as a
    // recovered split.
    if (rate == Decimal::from_cents(-10000)) return std::nullopt;
    return split_total_by_rate(total, rate);
  }
  if (!p.base) {
    const auto base = derive_from_total(total, *p.vat);
    if (!base) return std::nullopt;
    return BaseVat{*base, *p.vat};
  }
  const auto vat = derive_from_total(total, *p.base);
  if (!vat) return std::nullopt;
  return BaseVat{*p.base, *vat};
}

void backfill_kefra_base_vat_split(MigrationContext& ctx) {
  auto& conn = ctx.conn;
  const auto present = present_columns(conn, "movements");
  if (!present.count("total_amount") || !present.count("amount_excl_vat") ||
      !present.count("vat_amount")) {
    return;
  }
  std::string select = "SELECT \"id\", \"total_amount\", \"amount_excl_vat\", \"vat_amount\"";
  const char* optional_columns[] = {"vat_rate",  "vat_regime",     "irpf_retention",
                                    "surcharge", "total_suplidos", "supplement"};
  // Only columns that exist can be selected; the row.has checks below allow for those left out.
  for (const char* column : optional_columns) {
    if (present.count(column)) select += ", " + db::quote_identifier(column);
  }
  const auto rows =
      conn.query(select +
                 " FROM \"movements\" WHERE \"total_amount\" IS NOT NULL AND "
                 "(\"amount_excl_vat\" IS NULL OR \"vat_amount\" IS NULL) ORDER BY \"id\"");

  int64_t filled = 0;
  for (const auto& row : rows) {
    TotalParts parts;
    parts.total = amount_of(row, "total_amount");
    parts.base = amount_of(row, "amount_excl_vat");
    parts.vat = amount_of(row, "vat_amount");
    // A stored half that cannot be read is not a missing half: leave such rows alone.
    if (!parts.total || unreadable(row, "amount_excl_vat") || unreadable(row, "vat_amount")) {
      continue;
    }
    parts.vat_rate = amount_of(row, "vat_rate");
    if (row.has("vat_regime")) parts.vat_regime = row.text("vat_regime");
    // With base 100, VAT 21 and a retention of 15 the total is 106, and splitting that at 21 %
    // would give a base of about 87.60. Any non-zero extra therefore blocks the split, while NULL
    // and zero do not.
    for (const char* extra : {"irpf_retention", "surcharge", "total_suplidos", "supplement"}) {
      if (!row.has(extra) || row.is_null(extra)) continue;
      const auto value = row.decimal(extra);
      // Unreadable text counts as an extra line: the total cannot be trusted to split.
      if (!value || *value != Decimal()) parts.has_adjustments = true;
    }
    const auto split = recover_base_vat(parts);
    if (!split) continue;
    // Both columns are written, and a half that was already stored gets its own value back. The
    // row then no longer matches the query's NULL condition.
    conn.execute(
        "UPDATE \"movements\" SET \"amount_excl_vat\" = ?, \"vat_amount\" = ? WHERE \"id\" = ?",
        {split->base, split->vat, row.integer("id")});
    ++filled;
  }
  if (filled > 0) {
    logger("migrate")->info("migrate: recovered the Base/VAT split on {} movement(s)", filled);
  }
}

}  // namespace norvane::migrations
