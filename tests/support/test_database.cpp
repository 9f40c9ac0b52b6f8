#include "tests/support/test_database.h"

#include "core/db/postgres_connection.h"
#include "tests/support/postgres_server.h"

namespace norvane::testing {

std::string backend_name(const ::testing::TestParamInfo<Backend>& info) {
  return info.param == Backend::sqlite ? "sqlite" : "postgresql";
}

std::shared_ptr<db::Database> fresh_database(Backend backend, const TempDir& dir,
                                             size_t max_connections) {
  if (backend == Backend::sqlite) {
    return std::make_shared<db::SqliteDatabase>(dir / "norvane.db", std::nullopt, max_connections);
  }
  return std::make_shared<db::PostgresDatabase>(PostgresServer::instance().fresh_database(),
                                                max_connections);
}

}  // namespace norvane::testing
