#include "core/db/pg_sql.h"

#include <gtest/gtest.h>

#include "core/db/postgres_connection.h"

namespace norvane::db {
namespace {

TEST(NumberedPlaceholders, RenumbersOnlyPlaceholdersOutsideQuotesAndComments) {
  struct Case {
    const char* sql;
    const char* expected;
    size_t parameters;
  };
  const Case cases[] = {
      {"SELECT 1", "SELECT 1", 0},
      {"INSERT INTO t (a, b) VALUES (?, ?)", "INSERT INTO t (a, b) VALUES ($1, $2)", 2},
      {"SELECT '?', ? FROM t", "SELECT '?', $1 FROM t", 1},
      {"SELECT 'it''s ?', ?", "SELECT 'it''s ?', $1", 1},
      {"SELECT \"odd?name\" FROM \"t\"\"?\" WHERE x = ?",
       "SELECT \"odd?name\" FROM \"t\"\"?\" WHERE x = $1", 1},
      {"SELECT E'\\'?' , ?", "SELECT E'\\'?' , $1", 1},
      {"SELECT ? -- why?\n, ?", "SELECT $1 -- why?\n, $2", 2},
      {"SELECT /* ? */ ?", "SELECT /* ? */ $1", 1},
      {"SELECT $$ ? $$, $tag$ '?' $tag$, ?", "SELECT $$ ? $$, $tag$ '?' $tag$, $1", 1},
      {"SELECT ?||?", "SELECT $1||$2", 2},
      {"SELECT 'unterminated ?", "SELECT 'unterminated ?", 0},
  };
  for (const auto& c : cases) {
    const NumberedSql out = numbered_placeholders(c.sql);
    EXPECT_EQ(out.text, c.expected) << c.sql;
    EXPECT_EQ(out.parameters, c.parameters) << c.sql;
  }
}

TEST(PostgresErrors, SqlStatesMapOntoTheKindsOfTheSqliteConnection) {
  struct Case {
    const char* sqlstate;
    Error::Kind kind;
    int code;
  };
  const Case cases[] = {
      {"23505", Error::Kind::constraint, 2067},  // unique violation
      {"23502", Error::Kind::constraint, 1299},  // not null
      {"23503", Error::Kind::constraint, 787},   // foreign key
      {"23514", Error::Kind::constraint, 275},   // check
      {"23P01", Error::Kind::constraint, 19},    // exclusion
      {"55P03", Error::Kind::busy, 5},           // lock not available (lock_timeout)
      {"40P01", Error::Kind::busy, 5},           // deadlock
      {"40001", Error::Kind::busy, 5},           // serialization failure
      {"25006", Error::Kind::read_only, 8},     {"08006", Error::Kind::cannot_open, 14},
      {"28P01", Error::Kind::cannot_open, 14},  {"3D000", Error::Kind::cannot_open, 14},
      {"42P01", Error::Kind::other, 1},  // undefined table
  };
  for (const auto& c : cases) {
    const Error e = make_postgres_error(c.sqlstate, "message");
    EXPECT_EQ(e.kind(), c.kind) << c.sqlstate;
    EXPECT_EQ(e.code(), c.code) << c.sqlstate;
  }
}

}  // namespace
}  // namespace norvane::db
