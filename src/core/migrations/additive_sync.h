#pragma once

#include <string>
#include <vector>

#include "core/db/database.h"
#include "core/db/schema.h"

namespace norvane::migrations {

// SQLite column type of a column added to an existing table. A String(n) becomes plain TEXT:
// ALTER never adds a length, NOT NULL, UNIQUE or a foreign key.
std::string added_column_type(const schema::Column& column);

// The column's schema-level default exactly as table creation writes it; throws
// std::invalid_argument when it cannot be rendered.
std::string render_server_default(const schema::Column& column);

// Declared tables with every table a foreign key refers to placed before the referring one
// (declaration order otherwise).
std::vector<const schema::Table*> tables_in_dependency_order(const schema::Metadata& metadata);

// Creates missing tables (with their indexes and constraints), adds missing columns (each attempt
// committed on its own) and indexes the added indexed columns. Returns whether the schema
// changed.
bool sync_schema(db::Database& db, const schema::Metadata& metadata);

}  // namespace norvane::migrations
