#include "core/db/open_database.h"

#include "core/db/postgres_connection.h"

namespace norvane::db {

bool is_postgres_address(const std::string& address) {
  return address.rfind("postgresql://", 0) == 0 || address.rfind("postgres://", 0) == 0;
}

std::shared_ptr<Database> open_database(const std::string& address,
                                        std::optional<std::string> key) {
  if (is_postgres_address(address)) return std::make_shared<PostgresDatabase>(address);
  const std::string prefix = "sqlite:///";
  const std::string path = address.rfind(prefix, 0) == 0 ? address.substr(prefix.size()) : address;
  return std::make_shared<SqliteDatabase>(path, std::move(key));
}

}  // namespace norvane::db
