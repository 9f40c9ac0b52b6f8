#include "modules/kefra/models/reconciliation_rows.h"

#include <algorithm>

#include "modules/kefra/models/movement_fields.h"

namespace norvane::kefra {

namespace {

// Keeps every statement well under the store's limit on bound parameters.
constexpr size_t kIdChunk = 500;

const std::vector<const MovementField*>& bank_side() {
  static const auto fields = movement_fields_with(kBankSide);
  return fields;
}

}  // namespace

std::string id_placeholders(const std::vector<long long>& ids, db::Params& params) {
  std::string out;
  for (long long id : ids) {
    out += out.empty() ? "?" : ", ?";
    params.emplace_back(id);
  }
  return out;
}

long long insert_match_ledger_entry(db::Connection& conn, MatchLedgerEntry& e, const Clock& clock) {
  if (!e.merged_at) e.merged_at = clock.now_utc();
  e.id = conn.insert_returning_id(
      "INSERT INTO \"match_ledger_entries\" (\"movement_id\", \"side\", \"source_id\", "
      "\"merged_at\", \"direction\", \"entry_date\", \"amount\", \"currency\", \"description\", "
      "\"movement_type\", \"invoice_number\", \"pdf_number\") "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {e.movement_id, e.side, e.source_id, e.merged_at, e.direction, e.entry_date, e.amount,
       e.currency, e.description, e.movement_type, e.invoice_number, e.pdf_number});
  return e.id;
}

std::vector<MatchLedgerEntry> match_ledger_entries_of(db::Connection& conn, long long movement_id) {
  std::vector<MatchLedgerEntry> out;
  for (const auto& row : conn.query(
           "SELECT * FROM \"match_ledger_entries\" WHERE \"movement_id\" = ? ORDER BY \"id\"",
           {movement_id})) {
    out.push_back(MatchLedgerEntry::from_row(row));
  }
  return out;
}

void purge_match_history(db::Connection& conn, const std::vector<long long>& movement_ids) {
  for (size_t start = 0; start < movement_ids.size(); start += kIdChunk) {
    const std::vector<long long> chunk(
        movement_ids.begin() + start,
        movement_ids.begin() + std::min(movement_ids.size(), start + kIdChunk));
    db::Params params;
    const std::string list = id_placeholders(chunk, params);
    conn.execute("DELETE FROM \"match_ledger_entries\" WHERE \"movement_id\" IN (" + list + ")",
                 params);
  }
}

void insert_bank_row_split(db::Connection& conn, std::string_view split_group,
                           const Movement& bank_row, const Clock& clock) {
  std::string columns = "\"split_group\", \"created_at\"";
  std::string values = "?, ?";
  db::Params params{split_group, clock.now_utc()};
  for (const MovementField* f : bank_side()) {
    columns += ", " + db::quote_identifier(f->name());
    values += ", ?";
    params.push_back(f->value(bank_row));
  }
  conn.execute("INSERT INTO \"bank_row_splits\" (" + columns + ") VALUES (" + values + ")", params);
}

std::optional<Movement> bank_row_split_snapshot(db::Connection& conn,
                                                std::string_view split_group) {
  std::string columns;
  for (const MovementField* f : bank_side())
    columns += (columns.empty() ? "" : ", ") + db::quote_identifier(f->name());
  const auto row = conn.query_one(
      "SELECT " + columns + " FROM \"bank_row_splits\" WHERE \"split_group\" = ?", {split_group});
  if (!row) return std::nullopt;
  // The snapshot's columns carry the bank-side names, so the movement reads them as its own;
  // every other member keeps its new-row default.
  return Movement::from_row(*row);
}

bool delete_bank_row_split(db::Connection& conn, std::string_view split_group) {
  return conn.execute("DELETE FROM \"bank_row_splits\" WHERE \"split_group\" = ?", {split_group}) >
         0;
}

}  // namespace norvane::kefra
