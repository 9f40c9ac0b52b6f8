#include "modules/kefra/services/ocr/ocr_work_dir.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace norvane::kefra {
namespace {

namespace fs = std::filesystem;
using norvane::testing::write_file;

TEST(OcrWorkDir, IsMadePrivateInsideItsParentAndGoesWithEverythingInIt) {
  norvane::testing::TempDir dir;
  fs::path made;
  {
    OcrWorkDir work(dir / "tmp");
    made = work.path();
    EXPECT_EQ(made.parent_path(), dir / "tmp");
    EXPECT_EQ(made.filename().string().rfind(kOcrWorkPrefix, 0), 0u);
    EXPECT_EQ(fs::status(dir / "tmp").permissions() & fs::perms::all, fs::perms::owner_all);
    write_file(made / "page-1.pgm", "a page image");
  }
  EXPECT_FALSE(fs::exists(made));
}

TEST(OcrWorkDir, TheStartUpSweepRemovesOnlyOcrWorkFolders) {
  norvane::testing::TempDir dir;
  const fs::path parent = dir / "tmp";
  // What a process killed during OCR leaves.
  write_file(parent / "norvane-ocr-a1B2c3" / "page-1.pgm", "a page image");
  write_file(parent / "norvane-ocr-notes.txt", "not a folder");
  write_file(parent / "other" / "file", "not OCR's");
  write_file(dir / "elsewhere" / "keep", "kept");
  fs::create_directory_symlink(dir / "elsewhere", parent / "norvane-ocr-link");

  EXPECT_EQ(sweep_ocr_work_dirs(parent), 1);
  EXPECT_FALSE(fs::exists(parent / "norvane-ocr-a1B2c3"));
  EXPECT_TRUE(fs::exists(parent / "norvane-ocr-notes.txt"));
  EXPECT_TRUE(fs::exists(parent / "other" / "file"));
  EXPECT_TRUE(fs::exists(dir / "elsewhere" / "keep"));
  EXPECT_EQ(sweep_ocr_work_dirs(dir / "missing"), 0);
}

}  // namespace
}  // namespace norvane::kefra
