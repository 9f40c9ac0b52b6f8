#pragma once

#include <string>
#include <vector>

#include "core/db/database.h"
#include "core/db/schema.h"

namespace norvane::migrations {

// Column type of a column added to an existing table. In SQLite a String(n) becomes plain TEXT
// and a Boolean INTEGER, as older builds added them; PostgreSQL gets the declared type. ALTER
// never adds NOT NULL, UNIQUE or a foreign key.
std::string added_column_type(const schema::Column& column, db::Dialect dialect);

// The column's schema-level default exactly as table creation writes it for the dialect;
// throws std::invalid_argument when it cannot be rendered.
std::string render_server_default(const schema::Column& column, db::Dialect dialect);

// Declared tables with every table a foreign key refers to placed before the referring one
// (declaration order otherwise).
std::vector<const schema::Table*> tables_in_dependency_order(const schema::Metadata& metadata);

// Creates missing tables (with their indexes and constraints), adds missing columns (each attempt
// committed on its own) and indexes the added indexed columns. Returns whether the schema
// changed.
bool sync_schema(db::Database& db, const schema::Metadata& metadata);

}  // namespace norvane::migrations
