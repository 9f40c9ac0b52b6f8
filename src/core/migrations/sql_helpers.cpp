/*
 * Gives the migration steps shared text and schema helpers. The column checks all go through
 * present_columns, which lower-cases what the database reports, so the names asked for are
 * lower-cased as well before they are compared.
 */
#include "core/migrations/sql_helpers.h"

#include <algorithm>
#include <cctype>

#include "core/time.h"

namespace norvane::migrations {

// Works byte by byte and keeps the length, so an offset found in the result also fits the original
// text. The unsigned char parameter matters because std::tolower is undefined for negative values.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string trim(const std::string& text) {
  const auto is_space = [](unsigned char c) { return std::isspace(c) != 0; };
  auto begin = std::find_if_not(text.begin(), text.end(), is_space);
  auto end = std::find_if_not(text.rbegin(), text.rend(), is_space).base();
  // For blank text the forward search ends at end() and the backward one at begin(), so the range
  // is reversed and an empty string is returned.
  return begin < end ? std::string(begin, end) : std::string();
}

std::set<std::string> present_columns(db::Connection& conn, const std::string& table) {
  std::set<std::string> names;
  for (const auto& column : conn.columns(table))
    names.insert(lower(column.name));
  return names;
}

bool has_column(db::Connection& conn, const std::string& table, const std::string& column) {
  return present_columns(conn, table).count(lower(column)) > 0;
}

bool has_columns(db::Connection& conn, const std::string& table,
                 const std::set<std::string>& columns) {
  const auto present = present_columns(conn, table);
  // Without this check, an empty set of columns would report a missing table as present.
  if (present.empty()) return false;
  for (const auto& c : columns) {
    if (!present.count(lower(c))) return false;
  }
  return true;
}

int64_t row_count(db::Connection& conn, const std::string& table) {
  return conn.scalar("SELECT count(*) FROM " + db::quote_identifier(table)).as_int();
}

std::string flag_literal(const db::Connection& conn, bool value) {
  if (conn.dialect() == db::Dialect::postgresql) return value ? "TRUE" : "FALSE";
  return value ? "1" : "0";
}

std::string now_text() {
  return db_timestamp(utcnow());
}

}  // namespace norvane::migrations
