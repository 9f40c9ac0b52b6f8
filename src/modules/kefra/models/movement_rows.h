#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/time.h"
#include "modules/kefra/models/movement.h"

namespace norvane::kefra {

// Statements over `movements`, with column lists taken from the field table. None of these
// commit: they run on the caller's connection, inside the caller's transaction.

// "SELECT <every column> FROM "movements"": callers append their own WHERE / ORDER BY text
// (placeholders only for values).
const std::string& movement_select_sql();

std::optional<Movement> find_movement(db::Connection& conn, long long id);

// Inserts the row (with its id when it has one, else the store assigns it and `m.id` takes
// it). created_at and updated_at default to now when unset.
long long insert_movement(db::Connection& conn, Movement& m, const Clock& clock);

// Writes every column of an existing row and refreshes updated_at.
void update_movement(db::Connection& conn, Movement& m, const Clock& clock);

// Writes only the named columns (and refreshes updated_at). A name that is not a column of
// the table, or is the id, is a programming error: std::logic_error, nothing written.
void update_movement_columns(db::Connection& conn, Movement& m,
                             const std::vector<std::string>& columns, const Clock& clock);

// Hard-deletes movements together with their match rejections and match-ledger entries: the
// store reuses row ids, and a stale row would attach to an unrelated later movement.
void hard_delete_movements(db::Connection& conn, const std::vector<long long>& ids);

}  // namespace norvane::kefra
