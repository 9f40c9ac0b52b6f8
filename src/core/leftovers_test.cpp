#include "core/leftovers.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace norvane {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

TEST(Leftovers, OnlyThisProgramsTemporariesOlderThanTheProcessAreRemoved) {
  TempDir dir;
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(1);
  const char* leftovers[] = {"norvane.db.restoring-0123456789ab",
                             "norvane.db.restoring",
                             ".instance.lock.tmp-123",
                             "backups/.norvane-20260101-120000.db.part-42",
                             "backups/norvane-20260101-120000.files.zip.part",
                             "backups/norvane-20260101-120000.files.zip.part.Xa1b2c",
                             "tmp/kefra_backup_99.db"};
  const char* kept[] = {"norvane.db",
                        "norvane.db-wal",
                        "instance.lock",
                        "notes.tmp-1",  // not one of ours: no leading dot
                        "backups/norvane-20260101-120000.db",
                        "backups/norvane-20260101-120000.files.zip",
                        "backups/my.part-list.txt"};
  for (const auto* name : leftovers) {
    write_file(dir / name, "x");
    fs::last_write_time(dir / name, old_time);
  }
  for (const auto* name : kept) {
    write_file(dir / name, "x");
    fs::last_write_time(dir / name, old_time);
  }
  write_file(dir / "tmp" / "kefra_backup_100.db", "being sent by this process");
  const auto started = fs::file_time_type::clock::now() - std::chrono::minutes(1);

  EXPECT_EQ(sweep_leftovers(dir.path(), started), static_cast<int>(std::size(leftovers)));
  for (const auto* name : leftovers)
    EXPECT_FALSE(fs::exists(dir / name)) << name;
  for (const auto* name : kept)
    EXPECT_TRUE(fs::exists(dir / name)) << name;
  EXPECT_TRUE(fs::exists(dir / "tmp" / "kefra_backup_100.db"));
}

}  // namespace
}  // namespace norvane
