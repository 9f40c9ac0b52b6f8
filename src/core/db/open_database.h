#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/db/database.h"

namespace norvane::db {

// Whether the address names a PostgreSQL server ("postgresql://..." or "postgres://...").
bool is_postgres_address(const std::string& address);

// The database behind an address: a PostgreSQL server for a "postgresql://" address, else an
// SQLite file, the address being its path (a "sqlite:///" prefix is allowed). `key` is the
// normalised key of an encrypted SQLite file; a server address ignores it.
std::shared_ptr<Database> open_database(const std::string& address,
                                        std::optional<std::string> key = {});

}  // namespace norvane::db
