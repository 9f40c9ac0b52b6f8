#include "core/paths.h"

#include <gtest/gtest.h>

#include "core/base/log.h"
#include "tests/support/fault_injection.h"
#include "tests/support/temp_dir.h"

namespace norvane {
namespace {

namespace fs = std::filesystem;
using norvane::testing::read_file;
using norvane::testing::TempDir;
using norvane::testing::write_file;

TEST(DataDir, PlatformLocations) {
  TempDir home;
  struct Case {
    OsKind os;
    std::string xdg;
    fs::path expected;
  };
  const Case cases[] = {
      {OsKind::linux_like, "", home / ".local/share/NORVANE"},
      {OsKind::linux_like, (home / "xdg").string(), home / "xdg/NORVANE"},
      {OsKind::macos, "", home / "Library/Application Support/NORVANE"},
  };
  for (const auto& c : cases) {
    FolderRoots roots;
    roots.os = c.os;
    roots.home = home.path();
    roots.xdg_data_home = c.xdg;
    EXPECT_EQ(DataDirResolver(roots).resolve(), c.expected);
    EXPECT_TRUE(fs::is_directory(c.expected));
  }
}

// A Windows machine: the roaming folder of earlier builds and the local one, under a temp dir.
struct WindowsRoots {
  TempDir home;
  fs::path roaming = home / "Roaming";
  fs::path local = home / "Local";
  fs::path old_dir = roaming / "NORVANE";
  fs::path new_dir = local / "NORVANE";
  FolderRoots roots() const {
    FolderRoots r;
    r.os = OsKind::windows;
    r.home = home.path();
    r.app_data = roaming.string();
    r.local_app_data = local.string();
    return r;
  }
};

TEST(DataDir, OverrideIsUsedExactlyAndNeverAdopts) {
  WindowsRoots w;
  write_file(w.old_dir / "norvane.db", "roaming");
  FolderRoots roots = w.roots();
  roots.override_dir = (w.home / "custom").string();
  DataDirResolver resolver(roots);
  EXPECT_EQ(resolver.resolve(), w.home / "custom");
  EXPECT_FALSE(resolver.adoption_attempted());
  EXPECT_TRUE(fs::exists(w.old_dir / "norvane.db"));
}

TEST(DataDir, WindowsAdoptsTheRoamingFolderOnce) {
  WindowsRoots w;
  write_file(w.old_dir / "norvane.db", "roaming db");
  write_file(w.old_dir / "backups/b.db", "backup");
  DataDirResolver resolver(w.roots());
  EXPECT_EQ(resolver.resolve(), w.new_dir);
  EXPECT_EQ(read_file(w.new_dir / "norvane.db"), "roaming db");
  EXPECT_EQ(read_file(w.new_dir / "backups/b.db"), "backup");
  EXPECT_FALSE(fs::exists(w.old_dir));
}

TEST(DataDir, StrayLocalFilesAreSetAsideAndMovedBackWithoutOverwriting) {
  WindowsRoots w;
  write_file(w.old_dir / "norvane.db", "roaming db");
  write_file(w.old_dir / "notes.txt", "roaming notes");
  write_file(w.new_dir / "notes.txt", "local notes");
  write_file(w.new_dir / "uploads/photo.jpg", "photo");
  LogCapture log;
  EXPECT_EQ(DataDirResolver(w.roots()).resolve(), w.new_dir);
  EXPECT_EQ(read_file(w.new_dir / "norvane.db"), "roaming db");
  EXPECT_EQ(read_file(w.new_dir / "notes.txt"), "roaming notes");
  EXPECT_EQ(read_file(w.new_dir / "uploads/photo.jpg"), "photo");
  // The colliding local file stays set aside, never overwritten or lost.
  EXPECT_EQ(read_file(fs::path(w.new_dir.string() + ".pre-adopt") / "notes.txt"), "local notes");
  EXPECT_TRUE(log.contains("Not moving"));
}

TEST(DataDir, EveryFailurePointOfTheMoveKeepsTheDatabaseAndTheLocalFiles) {
  std::optional<WindowsRoots> w;
  fs::path chosen;
  const auto check = [&] {
    if (chosen == w->old_dir) {
      // Stays with the roaming folder, and the local folder is as it was.
      EXPECT_EQ(read_file(w->old_dir / "norvane.db"), "roaming db");
      EXPECT_EQ(read_file(w->new_dir / "stray.txt"), "stray");
      EXPECT_FALSE(fs::exists(w->new_dir.string() + ".pre-adopt"));
      return;
    }
    ASSERT_EQ(chosen, w->new_dir);
    EXPECT_EQ(read_file(w->new_dir / "norvane.db"), "roaming db");
    EXPECT_TRUE(fs::exists(w->new_dir / "stray.txt") ||
                fs::exists(fs::path(w->new_dir.string() + ".pre-adopt") / "stray.txt"));
  };
  norvane::testing::fail_each_call_in_turn(
      [&](Fs& fs) {
        w.emplace();
        write_file(w->old_dir / "norvane.db", "roaming db");
        write_file(w->new_dir / "stray.txt", "stray");
        DataDirResolver resolver(w->roots(), fs);
        chosen = resolver.resolve();
        EXPECT_EQ(resolver.resolve(), chosen);  // stays there for the whole process
      },
      [&](const norvane::testing::FaultRun&) { check(); }, std::errc::cross_device_link);
  check();
  EXPECT_EQ(chosen, w->new_dir);
}

TEST(DataDir, BothFoldersWithADatabaseKeepTheLocalOne) {
  WindowsRoots w;
  write_file(w.old_dir / "norvane.db", "roaming db");
  write_file(w.new_dir / "norvane.db", "local db");
  LogCapture log;
  EXPECT_EQ(DataDirResolver(w.roots()).resolve(), w.new_dir);
  EXPECT_EQ(read_file(w.old_dir / "norvane.db"), "roaming db");
  EXPECT_TRUE(log.contains("hold a database"));
}

}  // namespace
}  // namespace norvane
