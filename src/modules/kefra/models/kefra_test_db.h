#pragma once

#include "core/db/database.h"
#include "core/db/schema.h"
#include "modules/kefra/models/kefra_tables.h"
#include "tests/support/temp_dir.h"

namespace norvane::kefra {

// A temp-file SQLite database holding only the KEFRA tables, as the migrator creates them.
struct KefraTestDb {
  KefraTestDb() : database(dir / "norvane.db") {
    declare_kefra_tables(metadata);
    auto lease = database.lease();
    schema::create_all(*lease, metadata);
  }
  db::Database::Lease conn() { return database.lease(); }

  norvane::testing::TempDir dir;
  db::SqliteDatabase database;
  schema::Metadata metadata;
};

}  // namespace norvane::kefra
