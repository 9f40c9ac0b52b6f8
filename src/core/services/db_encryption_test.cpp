#include "core/services/db_encryption.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/file_locks.h"
#include "tests/support/temp_dir.h"

namespace norvane::db_encryption {
namespace {

namespace fs = std::filesystem;
using norvane::testing::TempDir;
using norvane::testing::write_file;

const std::string kKey(64, 'a');

void make_database(const fs::path& path, std::optional<std::string> key) {
  db::SqliteOptions options;
  options.key = std::move(key);
  db::SqliteConnection(path, options).exec("CREATE TABLE t (x); INSERT INTO t VALUES (1)");
}

TEST(IsEncrypted, ReadsTheHeaderRule) {
  TempDir dir;
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    bool encrypted;
  };
  const std::vector<Case> cases = {
      {"missing", [](const fs::path&) {}, false},
      {"empty", [](const fs::path& p) { write_file(p, ""); }, false},
      {"plain database", [](const fs::path& p) { make_database(p, std::nullopt); }, false},
      {"keyed database", [](const fs::path& p) { make_database(p, kKey); }, true},
      {"header then anything",
       [](const fs::path& p) { write_file(p, std::string("SQLite format 3\0garbage", 23)); },
       false},
      {"header without its zero byte", [](const fs::path& p) { write_file(p, "SQLite format 3"); },
       true},
      {"other bytes", [](const fs::path& p) { write_file(p, std::string(4096, '\x7f')); }, true},
  };
  for (const auto& c : cases) {
    const fs::path path = dir / c.name;
    c.make(path);
    EXPECT_EQ(is_encrypted(path), c.encrypted) << c.name;
  }
}

// While a connection is open in write-ahead mode, SQLite holds a lock on the database file for
// this process. Asking for the header must not drop it, or another client that opens and
// closes the database takes itself for the last one and deletes the live log.
TEST(IsEncrypted, AskingWhileTheDatabaseIsOpenKeepsTheProcessLock) {
  TempDir dir;
  const fs::path path = dir / "norvane.db";
  for (const auto& key : {std::optional<std::string>(), std::optional<std::string>(kKey)}) {
    SCOPED_TRACE(key ? "keyed" : "plain");
    for (const char* suffix : {"", "-wal", "-shm"})
      fs::remove(path.string() + suffix);
    make_database(path, key);
    auto conn = connect(path, kKey);  // the key is used only when the file needs one
    EXPECT_EQ(conn->scalar("SELECT count(*) FROM t").as_int(), 1);
    ASSERT_TRUE(norvane::testing::holds_lock(::getpid(), path)) << "no lock to keep";
    EXPECT_EQ(is_encrypted(path), key.has_value());
    EXPECT_TRUE(norvane::testing::holds_lock(::getpid(), path)) << "the header read dropped it";
    connect(path, kKey).reset();
    EXPECT_TRUE(norvane::testing::holds_lock(::getpid(), path)) << "connect dropped it";
  }
}

}  // namespace
}  // namespace norvane::db_encryption
