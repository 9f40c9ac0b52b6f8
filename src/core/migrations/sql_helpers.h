#pragma once

#include <set>
#include <string>

#include "core/db/connection.h"

namespace norvane::migrations {

// Column names of a table as present in the database, lower-cased (SQLite compares column
// names case-insensitively). Empty when the table does not exist.
std::set<std::string> present_columns(db::Connection& conn, const std::string& table);

bool has_column(db::Connection& conn, const std::string& table, const std::string& column);

// True when the table exists and has every one of the columns.
bool has_columns(db::Connection& conn, const std::string& table,
                 const std::set<std::string>& columns);

int64_t row_count(db::Connection& conn, const std::string& table);

// A flag written into SQL text: 1 or 0 in SQLite (the text older builds ran, kept unchanged),
// TRUE or FALSE in PostgreSQL, where flags are BOOLEAN columns and an integer does not compare
// with them.
std::string flag_literal(const db::Connection& conn, bool value);

// The current UTC time in the stored form (date, a space, time with microseconds).
std::string now_text();

std::string lower(std::string text);
std::string trim(const std::string& text);

}  // namespace norvane::migrations
