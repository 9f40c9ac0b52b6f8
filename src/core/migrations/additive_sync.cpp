/*
 * Compares the declared tables with the database and adds what is missing, never dropping or
 * altering what exists. sync_schema first creates absent tables in dependency order, then goes
 * through the tables again and adds absent columns through add_column, which tries the statements
 * from attempts_for in turn. A failure while creating a table reaches the caller, but a column or
 * index that cannot be added is only logged and the sync goes on.
 */
#include "core/migrations/additive_sync.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "core/base/log.h"
#include "core/migrations/sql_helpers.h"

namespace norvane::migrations {

namespace {

// Returns the statements in the order to try them. A text column environment with default 'test'
// gives, on SQLite, ADD COLUMN "environment" TEXT DEFAULT 'test' and then the same without the
// default, so a refused default does not cost the column. A default that cannot be rendered leaves
// only the plain form.
std::vector<std::string> attempts_for(const std::string& table, const schema::Column& column,
                                      db::Dialect dialect) {
  const std::string base = "ALTER TABLE " + db::quote_identifier(table) + " ADD COLUMN " +
                           db::quote_identifier(column.name) + " " +
                           added_column_type(column, dialect);
  if (!column.server_default) return {base};
  try {
    return {base + " DEFAULT " + render_server_default(column, dialect), base};
  } catch (const std::exception& e) {
    logger("migrate")->error("migrate: could not render server_default for {}.{} — {}", table,
                             column.name, e.what());
    return {base};
  }
}

bool add_column(db::Database& db, const schema::Table& table, const schema::Column& column,
                const std::vector<std::string>& index_names) {
  auto log = logger("migrate");
  bool added = false;
  for (const auto& statement : attempts_for(table.name, column, db.dialect())) {
    try {
      // Each attempt takes a fresh lease, so a refused statement does not share an open lease with
      // the next one.
      db.lease()->exec(statement);
      log->info("migrate: added column {}", statement);
      added = true;
      break;
    } catch (const std::exception& e) {
      log->error("migrate: FAILED add {}.{} — {}", table.name, column.name, e.what());
    }
  }
  if (!added || !column.index) return added;

  // A plain index, also for a column declared unique: existing rows may already collide, and a
  // failing unique index would block the start for good.
  const std::string index = "ix_" + table.name + "_" + column.name;
  if (std::find(index_names.begin(), index_names.end(), index) != index_names.end()) return true;
  try {
    db.lease()->exec("CREATE INDEX IF NOT EXISTS " + db::quote_identifier(index) + " ON " +
                     db::quote_identifier(table.name) + " (" + db::quote_identifier(column.name) +
                     ")");
    log->info("migrate: created index {}", index);
  } catch (const std::exception& e) {
    log->error("migrate: FAILED index {} — {}", index, e.what());
  }
  // The column exists even if its index failed, so the caller must still learn that the schema
  // changed.
  return true;
}

}  // namespace

std::string added_column_type(const schema::Column& column, db::Dialect dialect) {
  if (dialect == db::Dialect::postgresql) return schema::type_sql(column, dialect);
  switch (column.type) {
    case schema::Type::integer:
    case schema::Type::big_integer:
    case schema::Type::boolean:
      return "INTEGER";
    case schema::Type::real:
      return "REAL";
    case schema::Type::numeric:
      return "NUMERIC";
    case schema::Type::date:
      return "DATE";
    case schema::Type::date_time:
      return "DATETIME";
    case schema::Type::string:
    case schema::Type::text:
    default:
      return "TEXT";
  }
}

std::string render_server_default(const schema::Column& column, db::Dialect dialect) {
  if (!column.server_default) throw std::invalid_argument("no server default declared");
  const auto& value = *column.server_default;
  // A blank expression would leave DEFAULT with nothing after it. Only expressions are checked,
  // since an empty literal is a valid default.
  if (value.kind == schema::ServerDefault::Kind::expression && trim(value.text).empty()) {
    throw std::invalid_argument("empty server default text");
  }
  return schema::default_literal(value, dialect);
}

// Depth-first walk that appends a table after the tables it refers to: if invoices refers to
// contacts, contacts comes out first. The result points at the tables metadata hands out, so
// metadata must stay alive and unchanged while it is used.
std::vector<const schema::Table*> tables_in_dependency_order(const schema::Metadata& metadata) {
  std::vector<const schema::Table*> ordered;
  std::set<std::string> placed;
  std::set<std::string> visiting;
  std::function<void(const schema::Table&)> place = [&](const schema::Table& table) {
    // The visiting set also stops a table that refers to itself; without it the recursion would
    // not end.
    if (placed.count(table.name) || visiting.count(table.name)) return;  // cycles: keep order
    visiting.insert(table.name);
    for (const auto& column : table.columns) {
      if (!column.foreign_key) continue;
      // A reference to an undeclared table is ignored, as there is nothing to place.
      if (const auto* referred = metadata.table(column.foreign_key->table)) place(*referred);
    }
    visiting.erase(table.name);
    placed.insert(table.name);
    ordered.push_back(&table);
  };
  for (const auto& table : metadata.tables())
    place(table);
  return ordered;
}

bool sync_schema(db::Database& db, const schema::Metadata& metadata) {
  bool changed = false;
  const auto tables = tables_in_dependency_order(metadata);
  {
    auto conn = db.lease();
    const auto before = conn->table_names();
    for (const auto* table : tables) {
      if (std::find(before.begin(), before.end(), table->name) != before.end()) continue;
      conn->exec(schema::create_table_sql(*table, conn->dialect()));
      for (const auto& index : table->all_indexes()) {
        conn->exec(schema::create_index_sql(*table, index, conn->dialect()));
      }
    }
    changed = conn->table_names().size() != before.size();
  }

  // Tables created above pass through here too, but with all their columns present nothing is
  // added.
  for (const auto* table : tables) {
    std::set<std::string> present;
    std::vector<std::string> index_names;
    {
      // The lease ends with this block, before add_column takes its own.
      auto conn = db.lease();
      if (!conn->has_table(table->name)) continue;
      present = present_columns(*conn, table->name);
      index_names = conn->index_names(table->name);
    }
    for (const auto& column : table->columns) {
      // The lookup uses the lower-cased name, so present_columns has to return lower-case names.
      // Primary keys are left to table creation.
      if (column.primary_key || present.count(lower(column.name))) continue;
      if (add_column(db, *table, column, index_names)) changed = true;
    }
  }
  return changed;
}

}  // namespace norvane::migrations
