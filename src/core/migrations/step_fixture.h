#pragma once

// Shared by the step tests: a fresh database file and a way to run one step's operation in
// its own committed transaction, as the migrator does.

#include <gtest/gtest.h>

#include <memory>

#include "core/db/database.h"
#include "core/migrate.h"
#include "tests/support/temp_dir.h"

namespace norvane::migrations {

class StepFixture : public ::testing::Test {
 protected:
  StepFixture() : database(std::make_shared<db::SqliteDatabase>(dir / "norvane.db")) {
    options.data_dir = dir.path();
  }

  void run(const std::function<void(MigrationContext&)>& step) {
    db::Transaction tx(*database);
    MigrationContext ctx{tx.conn(), metadata, options};
    step(ctx);
    tx.commit();
  }

  void exec(const std::string& sql) { database->lease()->exec(sql); }
  db::Rows query(const std::string& sql) { return database->lease()->query(sql); }
  db::Value scalar(const std::string& sql) { return database->lease()->scalar(sql); }

  norvane::testing::TempDir dir;
  std::shared_ptr<db::SqliteDatabase> database;
  schema::Metadata metadata;
  MigrationOptions options;
};

}  // namespace norvane::migrations
