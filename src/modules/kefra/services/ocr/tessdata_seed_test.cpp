#include "modules/kefra/services/ocr/tessdata_seed.h"

#include <gtest/gtest.h>

#include "core/base/log.h"
#include "tests/support/temp_dir.h"

namespace norvane::kefra {
namespace {
namespace fs = std::filesystem;
using norvane::testing::read_file;
using norvane::testing::write_file;

class TessdataSeedTest : public ::testing::Test {
 protected:
  TessdataSeedTest() {
    write_file(shipped / "eng.traineddata", "shipped eng");
    write_file(shipped / "spa.traineddata", "shipped spa");
    write_file(shipped / "notes.txt", "not trained data");
    write_file(shipped / "configs" / "pdf", "tessedit_create_pdf 1");
  }
  norvane::testing::TempDir dir;
  fs::path exe = dir / "app" / "tools" / "tesseract" / "tesseract";
  fs::path shipped = exe.parent_path() / "tessdata";
  fs::path data = dir / "data";
  norvane::testing::ScopedEnv prefix{"TESSDATA_PREFIX", std::nullopt};
};

TEST_F(TessdataSeedTest, CopiesWhatIsMissingAndKeepsTheUsersFiles) {
  write_file(data / "tessdata" / "eng.traineddata", "user's own eng");
  EXPECT_EQ(seed_bundled_tessdata(exe, data), data / "tessdata");
  EXPECT_EQ(read_file(data / "tessdata" / "eng.traineddata"), "user's own eng");
  EXPECT_EQ(read_file(data / "tessdata" / "spa.traineddata"), "shipped spa");
  EXPECT_EQ(read_file(data / "tessdata" / "configs" / "pdf"), "tessedit_create_pdf 1");
  EXPECT_FALSE(fs::exists(data / "tessdata" / "notes.txt"));
  EXPECT_EQ(std::string(std::getenv("TESSDATA_PREFIX")), (data / "tessdata").string());
}

TEST_F(TessdataSeedTest, AUserChosenFolderIsLeftAlone) {
  norvane::testing::ScopedEnv chosen("TESSDATA_PREFIX", (dir / "mine").string());
  EXPECT_EQ(seed_bundled_tessdata(exe, data), std::nullopt);
  EXPECT_FALSE(fs::exists(data / "tessdata"));
  EXPECT_EQ(std::string(std::getenv("TESSDATA_PREFIX")), (dir / "mine").string());
}

TEST_F(TessdataSeedTest, AMissingShippedFolderIsOnlyAWarning) {
  LogCapture log;
  EXPECT_EQ(seed_bundled_tessdata(dir / "elsewhere" / "tesseract", data), data / "tessdata");
  EXPECT_TRUE(log.contains("Bundled tessdata folder not found: " +
                           (dir / "elsewhere" / "tessdata").string()));
  EXPECT_TRUE(fs::is_directory(data / "tessdata"));
}

}  // namespace
}  // namespace norvane::kefra
