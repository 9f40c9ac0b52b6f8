#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/value.h"

namespace norvane::db {

enum class Dialect { sqlite, postgresql };

// A database failure. `code` is the engine's primary error code (SQLite result codes; the
// PostgreSQL backend maps its SQLSTATE classes onto the same few kinds).
class Error : public std::runtime_error {
 public:
  enum class Kind { other, busy, constraint, not_a_database, cannot_open, read_only };
  Error(Kind kind, int code, const std::string& message)
      : std::runtime_error(message), kind_(kind), code_(code) {}
  Kind kind() const { return kind_; }
  int code() const { return code_; }

 private:
  Kind kind_;
  int code_;
};

struct ColumnInfo {
  std::string name;
  std::string type;
  bool not_null = false;
  std::optional<std::string> default_value;
  bool primary_key = false;
};

// One open connection. Parameters are bound to "?" placeholders only: no SQL is ever built by
// pasting outside input into its text.
class Connection {
 public:
  virtual ~Connection() = default;
  virtual Dialect dialect() const = 0;

  // Runs one or more statements without parameters (schema changes, pragmas).
  virtual void exec(std::string_view sql) = 0;
  virtual Rows query(std::string_view sql, const Params& params = {}) = 0;
  // Streams rows to `visit`, which returns false to stop early.
  virtual void for_each(std::string_view sql, const Params& params,
                        const std::function<bool(const Row&)>& visit) = 0;
  // Runs a statement and returns the number of rows it changed.
  virtual int64_t execute(std::string_view sql, const Params& params = {}) = 0;
  virtual int64_t last_insert_id() = 0;
  virtual bool in_transaction() const = 0;

  std::optional<Row> query_one(std::string_view sql, const Params& params = {});
  // The first column of the first row, or a null value when there is no row.
  Value scalar(std::string_view sql, const Params& params = {});

  // Schema introspection.
  virtual std::vector<std::string> table_names() = 0;
  virtual std::vector<ColumnInfo> columns(const std::string& table) = 0;
  virtual std::vector<std::string> index_names(const std::string& table) = 0;
  bool has_table(const std::string& table);
};

// Quotes an identifier that comes from our own schema declarations (never from a request).
std::string quote_identifier(std::string_view name);

}  // namespace norvane::db
