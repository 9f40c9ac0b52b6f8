#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/time.h"
#include "modules/kefra/models/movement.h"
#include "modules/kefra/models/reconciliation_records.h"

namespace norvane::kefra {

// Statements over the reconciliation memory (match ledger, split snapshots). None of these
// commit: they run on the caller's connection, inside the caller's transaction.

// Appends one entry; `merged_at` defaults to now. Returns the entry's id.
long long insert_match_ledger_entry(db::Connection& conn, MatchLedgerEntry& entry,
                                    const Clock& clock);
// The entries of a surviving movement, oldest first.
std::vector<MatchLedgerEntry> match_ledger_entries_of(db::Connection& conn, long long movement_id);
// Deletes the ledger entries of movements about to be hard-deleted: the store reuses row ids,
// and a stale entry would show this history on an unrelated later movement. Every hard-delete
// site calls it. An empty list does nothing.
void purge_match_history(db::Connection& conn, const std::vector<long long>& movement_ids);

// Snapshots the bank side of `bank_row` (the bank-side fields of the movement field table)
// under a split group label.
void insert_bank_row_split(db::Connection& conn, std::string_view split_group,
                           const Movement& bank_row, const Clock& clock);
// The snapshot of a split group as a movement that carries only those bank-side values, or
// nullopt when there is none.
std::optional<Movement> bank_row_split_snapshot(db::Connection& conn, std::string_view split_group);
// Forgets a split group's snapshot; false when there was none.
bool delete_bank_row_split(db::Connection& conn, std::string_view split_group);

// "?, ?, ?" for the ids, which are appended to `params`.
std::string id_placeholders(const std::vector<long long>& ids, db::Params& params);

}  // namespace norvane::kefra
