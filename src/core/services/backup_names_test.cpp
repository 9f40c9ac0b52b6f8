#include "core/services/backup_names.h"

#include <gtest/gtest.h>

namespace norvane::backup_names {
namespace {

struct NameCase {
  const char* name;
  bool valid;
  bool routine;
};

TEST(BackupNames, OnlyTheExactPatternIsValid) {
  const NameCase cases[] = {
      {"norvane-20260101-120000.db", true, true},
      {"norvane-premigration-20260101-120000.db", true, false},
      {"norvane-pre-renumber-20260101-120000.db", true, false},
      {"norvane-2026-20260101-120000.db", true, false},
      {"../norvane.db", false, false},
      {"norvane.db", false, false},
      {"norvane-20260101-120000.db.bak", false, false},
      {"other-20260101-120000.db", false, false},
      {"norvane-../x-20260101-120000.db", false, false},
      {"norvane--20260101-120000.db", false, false},
      {"norvane-pre--x-20260101-120000.db", false, false},
      {"norvane--x-20260101-120000.db", false, false},
      {"norvane-Pre-20260101-120000.db", false, false},
      {"norvane-20260101-12000.db", false, false},
      {"norvane-20260101_120000.db", false, false},
      {"norvane-x20260101-120000.db", false, false},
      {"norvane-20260101-120000.files.zip", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid(c.name), c.valid) << c.name;
    EXPECT_EQ(is_routine(c.name), c.routine) << c.name;
  }
}

TEST(BackupNames, LabelsAreLowercaseRunsJoinedBySingleHyphens) {
  EXPECT_TRUE(is_valid_label("pre-renumber"));
  for (const char* bad : {"", "-x", "x-", "a--b", "A", "a_b", "../x", "a b"}) {
    EXPECT_FALSE(is_valid_label(bad)) << bad;
  }
}

TEST(BackupNames, ArchiveNameReplacesTheExtension) {
  EXPECT_EQ(archive_name("norvane-20260101-120000.db"), "norvane-20260101-120000.files.zip");
}

}  // namespace
}  // namespace norvane::backup_names
