#include "modules/kefra/services/bank/bank_stats.h"

namespace norvane::kefra {

BankStats bank_stats(db::Database& db) {
  auto lease = db.lease();
  // One pass over the table for the four tiles.
  const auto row = lease->query_one(
      "SELECT count(*) FILTER (WHERE has_bank_row) AS bank_count, "
      "count(*) FILTER (WHERE has_bank_row AND NOT has_pdf "
      "AND fusion_status IN ('unfused', 'no_candidate')) AS bank_unfused, "
      "count(*) FILTER (WHERE has_bank_row AND has_pdf) AS bank_fused, "
      "count(*) FILTER (WHERE has_bank_row AND NOT has_pdf "
      "AND NOT coalesce(manually_excluded, FALSE)) AS missing_pdf "
      "FROM movements");
  BankStats stats;
  if (!row) return stats;
  stats.bank_count = row->integer("bank_count");
  stats.bank_unfused = row->integer("bank_unfused");
  stats.bank_fused = row->integer("bank_fused");
  stats.missing_pdf = row->integer("missing_pdf");
  return stats;
}

}  // namespace norvane::kefra
