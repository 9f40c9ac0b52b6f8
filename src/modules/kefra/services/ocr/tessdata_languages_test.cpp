#include "modules/kefra/services/ocr/tessdata_languages.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace norvane::kefra {
namespace {
namespace fs = std::filesystem;

class TessdataLanguagesTest : public ::testing::Test {
 protected:
  norvane::testing::TempDir dir;
  norvane::testing::ScopedEnv no_prefix{"TESSDATA_PREFIX", std::nullopt};
};

TEST_F(TessdataLanguagesTest, FindsTheFolderInOrderOfPreference) {
  const fs::path exe = dir / "opt" / "bin" / "tesseract";
  TessdataSearchRoots roots{{dir / "share-ocr"}, {dir / "plain"}};
  EXPECT_EQ(find_tessdata_dir(exe.string(), roots), std::nullopt);

  fs::create_directories(dir / "plain");
  EXPECT_EQ(find_tessdata_dir(exe.string(), roots), dir / "plain");
  fs::create_directories(dir / "share-ocr" / "5" / "tessdata");
  fs::create_directories(dir / "share-ocr" / "4" / "tessdata");
  EXPECT_EQ(find_tessdata_dir(exe.string(), roots), dir / "share-ocr" / "4" / "tessdata");
  fs::create_directories(dir / "opt" / "share" / "tessdata");
  EXPECT_EQ(find_tessdata_dir(exe.string(), roots), dir / "opt" / "share" / "tessdata");
  fs::create_directories(dir / "opt" / "bin" / "tessdata");
  EXPECT_EQ(find_tessdata_dir(exe.string(), roots), dir / "opt" / "bin" / "tessdata");

  // A bare name never looks beside itself (that would be the working directory).
  EXPECT_EQ(find_tessdata_dir("tesseract", roots), dir / "share-ocr" / "4" / "tessdata");
  EXPECT_EQ(find_tessdata_dir("", roots), std::nullopt);

  fs::create_directories(dir / "mine");
  norvane::testing::ScopedEnv prefix("TESSDATA_PREFIX", " " + (dir / "mine").string() + " ");
  EXPECT_EQ(find_tessdata_dir("", roots), dir / "mine");
  norvane::testing::ScopedEnv missing("TESSDATA_PREFIX", (dir / "nowhere").string());
  EXPECT_EQ(find_tessdata_dir(exe.string(), roots), dir / "opt" / "bin" / "tessdata");
}

TEST_F(TessdataLanguagesTest, ListsLanguagesSortedWithoutOsdAndEqu) {
  norvane::testing::write_file(dir / "spa.traineddata", std::string(1536, 'x'));
  norvane::testing::write_file(dir / "eng.traineddata", std::string(2560, 'x'));
  norvane::testing::write_file(dir / "frk.traineddata", std::string(1000, 'x'));
  norvane::testing::write_file(dir / "osd.traineddata", "x");
  norvane::testing::write_file(dir / "equ.traineddata", "x");
  norvane::testing::write_file(dir / "pdf.ttf", "x");
  norvane::testing::write_file(dir / "deu.traineddata.part", "x");

  std::vector<std::string> listed;
  for (const auto& language : list_installed_languages(dir.path()))
    listed.push_back(language.code + " " + language.display + " " +
                     std::to_string(language.size_kb));
  EXPECT_EQ(listed, (std::vector<std::string>{"eng English 2", "frk frk 1", "spa Spanish 2"}));
  EXPECT_TRUE(list_installed_languages(dir / "missing").empty());
}

TEST_F(TessdataLanguagesTest, RemovesOnlyValidInstalledLanguages) {
  norvane::testing::write_file(dir / "eng.traineddata", "data");
  norvane::testing::write_file(dir / "secret.txt", "keep");

  using R = LanguageResult;
  EXPECT_EQ(remove_language(dir.path(), "../secret"),
            R::failure("Invalid language code: '../secret'"));
  EXPECT_EQ(remove_language(dir.path(), "deu"), R::failure("Language not installed."));

  FailingFs denied(1, std::errc::permission_denied);
  EXPECT_EQ(remove_language(dir.path(), "eng", denied),
            R::failure("Permission denied. Run KEFRA as administrator to remove OCR languages."));
  FailingFs busy(1, std::errc::device_or_resource_busy);
  EXPECT_EQ(remove_language(dir.path(), "eng", busy).error.rfind("I/O error: ", 0), 0u);
  EXPECT_TRUE(fs::exists(dir / "eng.traineddata"));

  EXPECT_EQ(remove_language(dir.path(), "eng"), R{true});
  EXPECT_FALSE(fs::exists(dir / "eng.traineddata"));
  EXPECT_TRUE(fs::exists(dir / "secret.txt"));
}

}  // namespace
}  // namespace norvane::kefra
