#include "core/db/postgres_connection.h"

#include <libpq-fe.h>

#include <charconv>
#include <cstdlib>
#include <cstring>

#include "core/base/log.h"
#include "core/db/case_fold.h"
#include "core/db/pg_sql.h"

namespace norvane::db {

namespace {

// SQLite result codes that the mapped failures carry (see sqlite3.h).
constexpr int kSqliteError = 1;
constexpr int kSqliteBusy = 5;
constexpr int kSqliteReadOnly = 8;
constexpr int kSqliteCantOpen = 14;
constexpr int kSqliteConstraint = 19;
constexpr int kSqliteRange = 25;
constexpr int kSqliteConstraintCheck = 275;
constexpr int kSqliteConstraintForeignKey = 787;
constexpr int kSqliteConstraintNotNull = 1299;
constexpr int kSqliteConstraintUnique = 2067;

// Type OIDs of the built-in types (fixed by the server's catalogue).
constexpr Oid kBool = 16;
constexpr Oid kBytea = 17;
constexpr Oid kInt8 = 20;
constexpr Oid kInt2 = 21;
constexpr Oid kInt4 = 23;
constexpr Oid kOid = 26;
constexpr Oid kFloat4 = 700;
constexpr Oid kFloat8 = 701;
constexpr Oid kNumeric = 1700;
constexpr Oid kTimestamp = 1114;
constexpr Oid kTimestampTz = 1184;

// Writers of one database serialise on this transaction-scoped advisory lock (see begin()).
constexpr long long kWriterLock = 0x4e4f5256;  // "NORV"
// Processes that define our SQL functions at the same moment take turns on this one: two
// concurrent CREATE OR REPLACE of one function fail with "tuple concurrently updated".
constexpr long long kFunctionsLock = 0x4e4f5246;  // "NORF"

std::optional<int64_t> whole_number(std::string_view text) {
  int64_t out = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return out;
}

// A timestamp in the stored form: date, a space, the time with six fractional digits (the
// server drops trailing zeros, and gives "+00" on a timestamptz read in the UTC session).
std::string stored_timestamp(std::string_view text) {
  if (text.size() < 19 || text[10] != ' ' || text[13] != ':' || text[16] != ':') {
    return std::string(text);
  }
  std::string out(text.substr(0, 19));
  std::string fraction;
  if (text.size() > 19 && text[19] == '.') {
    for (size_t i = 20; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
      fraction += text[i];
  }
  fraction.resize(6, '0');
  return out + "." + fraction;
}

Value column_value(const PGresult* result, int row, int column) {
  if (PQgetisnull(result, row, column)) return Value();
  const char* data = PQgetvalue(result, row, column);
  const auto size = static_cast<size_t>(PQgetlength(result, row, column));
  const std::string_view text(data, size);
  switch (PQftype(result, column)) {
    case kBool:
      return Value(static_cast<long long>(text == "t" ? 1 : 0));
    case kInt2:
    case kInt4:
    case kInt8:
    case kOid:
      if (auto n = whole_number(text)) return Value(static_cast<long long>(*n));
      return Value(std::string(text));
    case kFloat4:
    case kFloat8:
      return Value(std::strtod(std::string(text).c_str(), nullptr));
    case kNumeric:
      // A whole number reads as an integer, as SQLite's NUMERIC affinity stores it; any other
      // value stays exact text (a Decimal reads it without a float in between).
      if (auto n = whole_number(text)) return Value(static_cast<long long>(*n));
      return Value(std::string(text));
    case kBytea: {
      size_t length = 0;
      unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(data), &length);
      if (!bytes) throw Error(Error::Kind::other, kSqliteError, "unreadable bytea value");
      Blob blob{std::string(reinterpret_cast<const char*>(bytes), length)};
      PQfreemem(bytes);
      return Value(std::move(blob));
    }
    case kTimestamp:
    case kTimestampTz:
      return Value(stored_timestamp(text));
    default:
      return Value(std::string(text));
  }
}

// Parameters in libpq's arrays; the texts live as long as this object.
struct BoundParams {
  explicit BoundParams(const Params& params) {
    texts.reserve(params.size());
    for (const auto& param : params) {
      const auto& v = param.variant();
      Oid type = 0;  // unknown: the server infers the type from where the value is used
      int format = 0;
      bool null = false;
      std::string text;
      if (std::holds_alternative<std::nullptr_t>(v)) {
        null = true;
      } else if (auto* n = std::get_if<int64_t>(&v)) {
        text = std::to_string(*n);
      } else if (auto* d = std::get_if<double>(&v)) {
        char buffer[64];
        const auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, *d);
        text.assign(buffer, ptr);
      } else if (auto* s = std::get_if<std::string>(&v)) {
        text = *s;
      } else if (auto* b = std::get_if<Blob>(&v)) {
        text = b->bytes;
        type = kBytea;
        format = 1;
      }
      texts.push_back(std::move(text));
      types.push_back(type);
      formats.push_back(format);
      nulls.push_back(null);
    }
    for (size_t i = 0; i < texts.size(); ++i) {
      values.push_back(nulls[i] ? nullptr : texts[i].data());
      lengths.push_back(static_cast<int>(texts[i].size()));
    }
  }
  std::vector<std::string> texts;
  std::vector<Oid> types;
  std::vector<int> formats;
  std::vector<bool> nulls;
  std::vector<const char*> values;
  std::vector<int> lengths;
};

void ignore_notice(void*, const char*) {}

std::string context_of(std::string_view sql) {
  return " [" + std::string(sql.substr(0, 200)) + "]";
}

// The fold_case function of SQLite's connections. Before version 18 the server has no case
// folding of its own; lower(upper(lower(x))) under ICU's root collation comes to the same
// result for every letter that folds to other letters ("ẞ", "ß" and "SS" all give "ss"). Without
// ICU in the server the database's own collation does the mapping, one character at a time.
void define_functions(PostgresConnection& conn) {
  const std::string name = kFoldCaseFunction;
  if (conn.scalar("SELECT to_regprocedure(?) IS NOT NULL", {name + "(text)"}).as_int() != 0) {
    return;
  }
  conn.exec("BEGIN");
  try {
    conn.exec("SELECT pg_advisory_xact_lock(" + std::to_string(kFunctionsLock) + ")");
    const bool icu =
        conn.scalar("SELECT count(*) FROM pg_collation WHERE collname = 'und-x-icu'").as_int() > 0;
    const std::string argument = icu ? "$1 COLLATE \"und-x-icu\"" : "$1";
    conn.exec("CREATE OR REPLACE FUNCTION " + quote_identifier(name) +
              "(text) RETURNS text LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE AS "
              "$fold$ SELECT lower(upper(lower(" +
              argument + "))) $fold$");
    conn.exec("COMMIT");
  } catch (...) {
    conn.exec("ROLLBACK");
    throw;
  }
}

}  // namespace

Error make_postgres_error(const std::string& sqlstate, const std::string& message) {
  const std::string category = sqlstate.substr(0, 2);
  if (sqlstate == "23505") return Error(Error::Kind::constraint, kSqliteConstraintUnique, message);
  if (sqlstate == "23502") return Error(Error::Kind::constraint, kSqliteConstraintNotNull, message);
  if (sqlstate == "23503") {
    return Error(Error::Kind::constraint, kSqliteConstraintForeignKey, message);
  }
  if (sqlstate == "23514") return Error(Error::Kind::constraint, kSqliteConstraintCheck, message);
  if (category == "23") return Error(Error::Kind::constraint, kSqliteConstraint, message);
  // Serialisation failures, deadlocks, lock and statement timeouts and a full server all mean
  // "another writer is in the way, try again", as SQLITE_BUSY does.
  if (sqlstate == "40001" || sqlstate == "40P01" || sqlstate == "55P03" || sqlstate == "57014" ||
      sqlstate == "53300") {
    return Error(Error::Kind::busy, kSqliteBusy, message);
  }
  if (sqlstate == "25006") return Error(Error::Kind::read_only, kSqliteReadOnly, message);
  if (category == "08" || category == "28" || sqlstate == "3D000" || sqlstate == "57P03") {
    return Error(Error::Kind::cannot_open, kSqliteCantOpen, message);
  }
  return Error(Error::Kind::other, kSqliteError, message);
}

void PostgresConnection::ResultDeleter::operator()(pg_result* result) const {
  PQclear(result);
}

PostgresConnection::PostgresConnection(const std::string& conninfo) {
  conn_ = PQconnectdb(conninfo.c_str());
  if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
    std::string message = conn_ ? PQerrorMessage(conn_) : "out of memory";
    while (!message.empty() && message.back() == '\n')
      message.pop_back();
    PQfinish(conn_);
    conn_ = nullptr;
    throw Error(Error::Kind::cannot_open, kSqliteCantOpen,
                "cannot connect to the PostgreSQL server: " + message);
  }
  PQsetNoticeProcessor(conn_, ignore_notice, nullptr);
  try {
    if (PQsetClientEncoding(conn_, "UTF8") != 0) {
      throw Error(Error::Kind::other, kSqliteError, "the server refused the UTF8 encoding");
    }
    // UTC and ISO dates, so timestamps read back in the stored text form; a lock wait gives up
    // after as long as SQLite's busy timeout does.
    exec(
        "SET TimeZone = 'UTC'; SET DateStyle = 'ISO, YMD'; SET lock_timeout = 15000; "
        "SET standard_conforming_strings = on");
  } catch (...) {
    PQfinish(conn_);
    conn_ = nullptr;
    throw;
  }
}

PostgresConnection::~PostgresConnection() {
  if (conn_) PQfinish(conn_);
}

void PostgresConnection::fail(pg_result* result, std::string_view sql) {
  const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  std::string message = result ? PQresultErrorMessage(result) : PQerrorMessage(conn_);
  while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
    message.pop_back();
  std::string sqlstate = state ? state : "";
  if (!result || PQstatus(conn_) != CONNECTION_OK) {
    if (sqlstate.empty()) sqlstate = "08006";  // the connection broke
  }
  throw make_postgres_error(sqlstate, message + context_of(sql));
}

PostgresConnection::Result PostgresConnection::run(std::string_view sql, const Params& params) {
  const NumberedSql numbered = numbered_placeholders(sql);
  if (numbered.parameters != params.size()) {
    throw Error(Error::Kind::other, kSqliteRange,
                "statement expects " + std::to_string(numbered.parameters) + " parameters, got " +
                    std::to_string(params.size()) + context_of(sql));
  }
  const BoundParams bound(params);
  Result result(PQexecParams(conn_, numbered.text.c_str(), static_cast<int>(params.size()),
                             bound.types.data(), bound.values.data(), bound.lengths.data(),
                             bound.formats.data(), 0));
  const auto status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) fail(result.get(), sql);
  return result;
}

void PostgresConnection::exec(std::string_view sql) {
  const std::string text(sql);
  Result result(PQexec(conn_, text.c_str()));
  const auto status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_EMPTY_QUERY) {
    fail(result.get(), sql);
  }
}

void PostgresConnection::for_each(std::string_view sql, const Params& params,
                                  const std::function<bool(const Row&)>& visit) {
  const Result result = run(sql, params);
  const int count = PQnfields(result.get());
  auto names = std::make_shared<std::vector<std::string>>();
  for (int i = 0; i < count; ++i)
    names->emplace_back(PQfname(result.get(), i));
  std::shared_ptr<const std::vector<std::string>> columns = names;
  const int rows = PQntuples(result.get());
  for (int r = 0; r < rows; ++r) {
    std::vector<Value> values;
    values.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
      values.push_back(column_value(result.get(), r, i));
    if (!visit(Row(columns, std::move(values)))) return;
  }
}

Rows PostgresConnection::query(std::string_view sql, const Params& params) {
  Rows rows;
  for_each(sql, params, [&](const Row& row) {
    rows.push_back(row);
    return true;
  });
  return rows;
}

int64_t PostgresConnection::execute(std::string_view sql, const Params& params) {
  const Result result = run(sql, params);
  const char* changed = PQcmdTuples(result.get());
  return changed && *changed ? std::strtoll(changed, nullptr, 10) : 0;
}

bool PostgresConnection::in_transaction() const {
  return PQtransactionStatus(conn_) != PQTRANS_IDLE &&
         PQtransactionStatus(conn_) != PQTRANS_UNKNOWN;
}

void PostgresConnection::begin(bool writer) {
  exec("BEGIN");
  if (!writer) return;
  // The writer lock of SQLite's BEGIN IMMEDIATE: one transaction-scoped advisory lock that
  // every writer of this database takes first. A second writer waits for the first to commit
  // (and gives up as busy after lock_timeout), readers never wait, and the lock goes away with
  // COMMIT or ROLLBACK. LOCK TABLE would need one table that every write touches, which
  // there is not.
  try {
    exec("SELECT pg_advisory_xact_lock(" + std::to_string(kWriterLock) + ")");
  } catch (...) {
    exec("ROLLBACK");
    throw;
  }
}

void PostgresConnection::resync_id_generator(const std::string& table) {
  const std::string name = quote_identifier(table);
  query(
      "SELECT setval(s, m) FROM (SELECT pg_get_serial_sequence(?, 'id') AS s, (SELECT "
      "max(\"id\") FROM " +
          name + ") AS m) x WHERE s IS NOT NULL AND m IS NOT NULL",
      {name});
}

int64_t PostgresConnection::schema_version() {
  if (scalar("SELECT to_regclass(?) IS NULL", {kVersionTable}).as_int() != 0) return 0;
  return scalar(std::string("SELECT max(version) FROM ") + kVersionTable).as_int();
}

void PostgresConnection::set_schema_version(int64_t version) {
  const std::string table = quote_identifier(kVersionTable);
  exec("CREATE TABLE IF NOT EXISTS " + table + " (version BIGINT NOT NULL)");
  execute("DELETE FROM " + table);
  execute("INSERT INTO " + table + " (version) VALUES (?)", {static_cast<long long>(version)});
}

std::vector<std::string> PostgresConnection::table_names() {
  std::vector<std::string> names;
  for (const auto& row : query(
           "SELECT c.relname AS name FROM pg_class c WHERE c.relkind IN ('r', 'p') AND "
           "c.relnamespace = (SELECT n.oid FROM pg_namespace n WHERE n.nspname = current_schema()) "
           "AND c.relname <> ? "
           "ORDER BY c.relname",
           {kVersionTable})) {
    names.push_back(row.text("name"));
  }
  return names;
}

std::vector<ColumnInfo> PostgresConnection::columns(const std::string& table) {
  std::vector<ColumnInfo> out;
  for (const auto& row :
       query("SELECT a.attname AS name, format_type(a.atttypid, a.atttypmod) AS type, "
             "a.attnotnull AS not_null, pg_get_expr(d.adbin, d.adrelid) AS dflt_value, "
             "EXISTS (SELECT 1 FROM pg_index i WHERE i.indrelid = a.attrelid AND i.indisprimary "
             "AND a.attnum = ANY (i.indkey)) AS pk "
             "FROM pg_attribute a LEFT JOIN pg_attrdef d ON d.adrelid = a.attrelid AND "
             "d.adnum = a.attnum WHERE a.attrelid = to_regclass(quote_ident(?)) AND a.attnum > 0 "
             "AND NOT a.attisdropped ORDER BY a.attnum",
             {table})) {
    out.push_back({row.text("name"), row.text("type"), row.integer("not_null") != 0,
                   row.opt_text("dflt_value"), row.integer("pk") != 0});
  }
  return out;
}

std::vector<std::string> PostgresConnection::index_names(const std::string& table) {
  std::vector<std::string> out;
  for (const auto& row :
       query("SELECT c.relname AS name FROM pg_index i JOIN pg_class c ON "
             "c.oid = i.indexrelid WHERE i.indrelid = to_regclass(quote_ident(?)) "
             "ORDER BY c.relname",
             {table})) {
    out.push_back(row.text("name"));
  }
  return out;
}

std::vector<std::string> PostgresConnection::index_definitions(const std::string& table) {
  std::vector<std::string> out;
  for (const auto& row :
       query("SELECT pg_get_indexdef(i.indexrelid) AS sql FROM pg_index i JOIN pg_class c ON "
             "c.oid = i.indexrelid WHERE i.indrelid = to_regclass(quote_ident(?)) AND NOT EXISTS "
             "(SELECT 1 FROM pg_constraint k WHERE k.conindid = i.indexrelid AND k.conrelid = "
             "i.indrelid AND k.contype IN ('p', 'u', 'x')) ORDER BY c.relname",
             {table})) {
    out.push_back(row.text("sql"));
  }
  return out;
}

std::optional<std::string> PostgresConnection::table_definition(const std::string&) {
  return std::nullopt;
}

PostgresDatabase::PostgresDatabase(std::string conninfo, size_t max_connections)
    : Database(max_connections), conninfo_(std::move(conninfo)) {}

std::unique_ptr<Connection> PostgresDatabase::open_connection() {
  auto conn = std::make_unique<PostgresConnection>(conninfo_);
  std::lock_guard lock(functions_mutex_);
  if (!functions_defined_) {
    try {
      define_functions(*conn);
    } catch (const Error& e) {
      // Only searches need them: the rest of the program keeps working, and says why a search
      // fails. A role without the right to create functions needs them made by the owner.
      logger("db")->warn("SQL functions not defined on {}: {}", describe(), e.what());
    }
    functions_defined_ = true;
  }
  return conn;
}

std::string PostgresDatabase::describe() const {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo_.c_str(), &error);
  if (!options) {
    PQfreemem(error);
    return "postgresql://(unreadable address)";
  }
  std::string host;
  std::string port;
  std::string dbname;
  std::string user;
  for (auto* o = options; o->keyword; ++o) {
    if (!o->val) continue;
    const std::string key = o->keyword;
    if (key == "host") host = o->val;
    if (key == "port") port = o->val;
    if (key == "dbname") dbname = o->val;
    if (key == "user") user = o->val;
  }
  PQconninfoFree(options);
  std::string out = "postgresql://";
  if (!user.empty()) out += user + "@";
  out += host;
  if (!port.empty()) out += ":" + port;
  return out + "/" + dbname;
}

}  // namespace norvane::db
