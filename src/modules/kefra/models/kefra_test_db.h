#pragma once

#include <gtest/gtest.h>

#include "core/db/database.h"
#include "core/db/schema.h"
#include "core/models/contact.h"
#include "modules/kefra/models/kefra_tables.h"
#include "tests/support/test_database.h"

namespace norvane::kefra {

// A fresh database of one engine holding the KEFRA tables as the migrator creates them, after
// the core contact tables that they refer to (PostgreSQL checks that a foreign key's table
// exists). `metadata` declares the KEFRA tables only.
struct KefraTestDb {
  explicit KefraTestDb(norvane::testing::Backend backend)
      : database(norvane::testing::fresh_database(backend, dir)) {
    schema::Metadata core;
    declare_contact_tables(core);
    declare_kefra_tables(metadata);
    auto lease = database->lease();
    schema::create_all(*lease, core);
    schema::create_all(*lease, metadata);
  }
  db::Database::Lease conn() { return database->lease(); }

  norvane::testing::TempDir dir;
  std::shared_ptr<db::Database> database;
  schema::Metadata metadata;
};

// The model suites run once on each engine.
class KefraDbTest : public ::testing::TestWithParam<norvane::testing::Backend> {
 protected:
  bool sqlite() const { return GetParam() == norvane::testing::Backend::sqlite; }

  KefraTestDb db{GetParam()};
};

}  // namespace norvane::kefra
