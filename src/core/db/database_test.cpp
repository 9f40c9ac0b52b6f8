#include "core/db/database.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/db/schema.h"
#include "core/db/sqlite_connection.h"
#include "tests/support/temp_dir.h"

namespace norvane::db {
namespace {

class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    database = std::make_shared<SqliteDatabase>(dir / "norvane.db");
    database->lease()->exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)");
  }
  long long count() { return database->lease()->scalar("SELECT count(*) FROM t").as_int(); }

  norvane::testing::TempDir dir;
  std::shared_ptr<SqliteDatabase> database;
};

TEST_F(DatabaseTest, EveryConnectionUsesTheWriteAheadJournal) {
  EXPECT_EQ(database->lease()->scalar("PRAGMA journal_mode").as_text(), "wal");
}

TEST_F(DatabaseTest, NestedLeasesOnOneThreadShareTheConnection) {
  auto outer = database->lease();
  auto inner = database->lease();
  EXPECT_EQ(&outer.get(), &inner.get());
  std::thread([&] { EXPECT_NE(&database->lease().get(), &outer.get()); }).join();
}

TEST_F(DatabaseTest, TransactionRollsBackUnlessCommitted) {
  {
    Transaction tx(*database);
    tx->execute("INSERT INTO t (v) VALUES (?)", {"lost"});
  }
  EXPECT_EQ(count(), 0);
  {
    Transaction tx(*database);
    tx->execute("INSERT INTO t (v) VALUES (?)", {"kept"});
    tx.commit();
  }
  EXPECT_EQ(count(), 1);
}

TEST_F(DatabaseTest, InnerTransactionIsASavepoint) {
  Transaction outer(*database);
  outer->execute("INSERT INTO t (v) VALUES ('a')");
  {
    Transaction inner(*database);
    inner->execute("INSERT INTO t (v) VALUES ('b')");
  }  // only 'b' is undone
  outer.commit();
  EXPECT_EQ(count(), 1);
  EXPECT_EQ(database->lease()->scalar("SELECT v FROM t").as_text(), "a");
}

TEST_F(DatabaseTest, ParametersAreBoundNeverPasted) {
  const std::string hostile = "x'); DROP TABLE t; --";
  database->lease()->execute("INSERT INTO t (v) VALUES (?)", {hostile});
  EXPECT_EQ(database->lease()->scalar("SELECT v FROM t").as_text(), hostile);
  EXPECT_THROW(database->lease()->execute("INSERT INTO t (v) VALUES (?)", {}), Error);
}

TEST_F(DatabaseTest, ConcurrentImmediateWritersAllSucceed) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        try {
          Transaction tx(*database);
          tx->execute("INSERT INTO t (v) VALUES ('w')");
          tx.commit();
        } catch (const std::exception&) {
          ++failures;
        }
      }
    });
  }
  for (auto& th : threads)
    th.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(count(), 100);
}

TEST_F(DatabaseTest, MaintenanceWaitsForLeasesAndClosesConnections) {
  std::atomic<bool> leased{false};
  std::atomic<bool> released{false};
  std::thread holder([&] {
    auto lease = database->lease();
    leased = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    released = true;
  });
  while (!leased)
    std::this_thread::yield();
  {
    Database::Maintenance maintenance(*database);
    EXPECT_TRUE(released);
    EXPECT_EQ(database->open_connections(), 0u);
  }
  holder.join();
  EXPECT_EQ(count(), 0);  // usable again afterwards
  auto lease = database->lease();
  EXPECT_THROW(Database::Maintenance{*database}, std::logic_error);
}

TEST(SqliteConnection, AFileThatIsNotADatabaseIsLeftUntouched) {
  norvane::testing::TempDir dir;
  const auto path = dir / "norvane.db";
  const std::string text = "these are my notes, not a database\n";
  norvane::testing::write_file(path, text);
  EXPECT_THROW(SqliteConnection(path, SqliteOptions{}), Error);
  // Through the pool the unknown header reads as an encrypted file without a key.
  SqliteDatabase database(path);
  EXPECT_ANY_THROW(database.lease());
  EXPECT_EQ(norvane::testing::read_file(path), text);
  EXPECT_FALSE(std::filesystem::exists(dir / "norvane.db-wal"));
}

TEST(Schema, DeclaredTablesFollowTheNamingRule) {
  schema::Table table;
  table.name = "things";
  table.columns = {schema::integer("id").primary(),
                   schema::string("code", 20).not_null().unique_key(),
                   schema::integer("owner_id").indexed().references("owners"),
                   schema::boolean("active").not_null().default_sql("1")};
  table.checks = {{"positive", "owner_id > 0"}};
  const std::string sql = schema::create_table_sql(table, Dialect::sqlite);
  EXPECT_NE(sql.find("CONSTRAINT \"pk_things\" PRIMARY KEY (\"id\")"), std::string::npos) << sql;
  EXPECT_NE(sql.find("CONSTRAINT \"uq_things_code\" UNIQUE (\"code\")"), std::string::npos);
  EXPECT_NE(sql.find("CONSTRAINT \"ck_things_positive\""), std::string::npos);
  EXPECT_NE(sql.find("\"fk_things_owner_id_owners\""), std::string::npos);

  norvane::testing::TempDir dir;
  SqliteDatabase database(dir / "s.db");
  schema::Metadata metadata;
  metadata.add(table);
  schema::create_all(*database.lease(), metadata);
  schema::create_all(*database.lease(), metadata);  // a second run changes nothing
  auto indexes = database.lease()->index_names("things");
  EXPECT_NE(std::find(indexes.begin(), indexes.end(), "ix_things_owner_id"), indexes.end());
  database.lease()->execute("INSERT INTO things (code, owner_id) VALUES ('A', 1)");
  EXPECT_EQ(database.lease()->scalar("SELECT active FROM things").as_int(), 1);
  EXPECT_THROW(database.lease()->execute("INSERT INTO things (code, owner_id) VALUES ('A', 2)"),
               Error);
  EXPECT_THROW(metadata.add(table), std::logic_error);
}

}  // namespace
}  // namespace norvane::db
