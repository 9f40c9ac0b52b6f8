#include "core/services/backup_snapshot.h"

#include <gtest/gtest.h>

#include "core/db/sqlite_connection.h"
#include "tests/support/temp_dir.h"

namespace norvane::backup_snapshot {
namespace {

using norvane::testing::read_file;
using norvane::testing::TempDir;
using norvane::testing::write_file;

std::filesystem::path make_database(const std::filesystem::path& path) {
  db::SqliteConnection conn(path, db::SqliteOptions{});
  conn.exec("CREATE TABLE notes (text TEXT)");
  conn.exec("INSERT INTO notes VALUES ('kept')");
  return path;
}

TEST(BackupSnapshot, ACopyIsWholeAtItsNameOrNotThereAtAll) {
  TempDir dir;
  const auto source = make_database(dir / "live.db");

  copy_database(source, dir / "copy.db", std::nullopt);
  db::SqliteConnection copy(dir / "copy.db", db::SqliteOptions{.create = false, .wal = false});
  EXPECT_EQ(copy.scalar("SELECT text FROM notes").as_text(), "kept");

  // The finished copy cannot take the destination's place (a folder holds that name): the
  // failure is reported, the folder and its file are untouched, and no partial copy is left.
  std::filesystem::create_directories(dir / "taken.db");
  write_file(dir / "taken.db" / "inside", "mine");
  EXPECT_ANY_THROW(copy_database(source, dir / "taken.db", std::nullopt));
  EXPECT_EQ(read_file(dir / "taken.db" / "inside"), "mine");
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".part-"), std::string::npos) << entry.path();
  }
}

}  // namespace
}  // namespace norvane::backup_snapshot
