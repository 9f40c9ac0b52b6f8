#include "core/private_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/temp_dir.h"

namespace norvane {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(PrivateFiles, WhatEarlierBuildsLeftReadableIsTightenedAndNothingElse) {
  TempDir dir;
  const fs::path data = dir / "NORVANE";
  fs::create_directories(data / "backups");
  fs::create_directories(data / "pdfs");
  for (const char* name : {"norvane.db", "norvane.db-wal", "backups/norvane-20260101-120000.db",
                           "backups/norvane-20260101-120000.files.zip", "pdfs/a.pdf"}) {
    write_file(data / name, "x");
    ::chmod((data / name).c_str(), 0644);
  }
  ::chmod(data.c_str(), 0755);
  ::chmod((data / "backups").c_str(), 0755);
  ::chmod((data / "pdfs").c_str(), 0755);

  tighten_data_directory(data);

  EXPECT_EQ(mode_of(data), 0700u);
  EXPECT_EQ(mode_of(data / "backups"), 0700u);
  for (const char* name : {"norvane.db", "norvane.db-wal", "backups/norvane-20260101-120000.db",
                           "backups/norvane-20260101-120000.files.zip"}) {
    EXPECT_EQ(mode_of(data / name), 0600u) << name;
  }
  // The invoice folder is the user's own to share; inside the private data folder it is
  // unreachable to others anyway.
  EXPECT_EQ(mode_of(data / "pdfs" / "a.pdf"), 0644u);
  EXPECT_EQ(mode_of(data / "pdfs"), 0755u);
}

}  // namespace
}  // namespace norvane
