#include "modules/kefra/services/ocr/ocr_language_setting.h"

#include <gtest/gtest.h>

#include "core/settings.h"
#include "tests/support/temp_dir.h"

namespace norvane::kefra {
namespace {

class OcrLanguageSettingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db = std::make_shared<db::SqliteDatabase>(dir / "norvane.db");
    schema::Metadata metadata;
    declare_settings_tables(metadata);
    schema::create_all(*db->lease(), metadata);
  }
  norvane::testing::TempDir dir;
  std::shared_ptr<db::SqliteDatabase> db;
};

TEST_F(OcrLanguageSettingTest, ActiveLanguageFallsBackFromSettingToConfigurationToSpanish) {
  EXPECT_EQ(active_ocr_language(*db), "spa+deu+eng+fra");
  EXPECT_EQ(active_ocr_language(*db, "eng"), "eng");
  EXPECT_EQ(active_ocr_language(*db, "  "), "spa");
  AppSetting::set(*db, kOcrLanguageSetting, "  eng+spa ");
  EXPECT_EQ(active_ocr_language(*db, "deu"), "eng+spa");
}

TEST_F(OcrLanguageSettingTest, StoringNormalisesRefusesAndClears) {
  auto stored = store_active_ocr_language(*db, "spa+DEU");
  EXPECT_TRUE(stored.ok);
  EXPECT_EQ(stored.active, "spa+deu");
  EXPECT_EQ(AppSetting::get(*db, kOcrLanguageSetting), "spa+deu");

  auto refused = store_active_ocr_language(*db, "spa,deu");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, "Invalid format. Use codes joined by '+', e.g. 'spa+deu+eng'.");
  EXPECT_EQ(AppSetting::get(*db, kOcrLanguageSetting), "spa+deu") << "a refusal stores nothing";

  auto cleared = store_active_ocr_language(*db, " ", "eng+fra");
  EXPECT_TRUE(cleared.ok);
  EXPECT_EQ(cleared.active, "eng+fra");
  EXPECT_EQ(active_ocr_language(*db, "eng+fra"), "eng+fra");
}

}  // namespace
}  // namespace norvane::kefra
