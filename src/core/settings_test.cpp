#include "core/settings.h"

#include <gtest/gtest.h>

#include "core/time.h"
#include "tests/support/temp_dir.h"

namespace norvane {
namespace {

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db = std::make_shared<db::SqliteDatabase>(dir / "norvane.db");
    schema::Metadata metadata;
    declare_settings_tables(metadata);
    schema::create_all(*db->lease(), metadata);
  }
  testing::TempDir dir;
  std::shared_ptr<db::SqliteDatabase> db;
};

TEST_F(SettingsTest, GetBoolReadsTheFourTrueWords) {
  struct Case {
    const char* stored;
    bool expected;
  };
  const Case cases[] = {{"Yes", true}, {"  on ", true}, {"1", true}, {"TRUE", true},
                        {"no", false}, {"2", false},    {"", false}, {"false", false}};
  for (const auto& c : cases) {
    AppSetting::set(*db, "flag", c.stored);
    EXPECT_EQ(AppSetting::get_bool(*db, "flag", !c.expected), c.expected) << c.stored;
  }
  EXPECT_TRUE(AppSetting::get_bool(*db, "missing", true));
  AppSetting::set(*db, "flag", std::nullopt);
  EXPECT_TRUE(AppSetting::get_bool(*db, "flag", true));
}

TEST_F(SettingsTest, GetIntAcceptsOnlyWholeNumbers) {
  struct Case {
    const char* stored;
    long long expected;
  };
  const Case cases[] = {{" 42 ", 42}, {"-7", -7}, {"+3", 3}, {"4.2", 99}, {"", 99}, {"ten", 99}};
  for (const auto& c : cases) {
    AppSetting::set(*db, "n", c.stored);
    EXPECT_EQ(AppSetting::get_int(*db, "n", 99), c.expected) << c.stored;
  }
  EXPECT_EQ(AppSetting::get_int(*db, "absent", 5), 5);
}

TEST_F(SettingsTest, StoredNullIsNotTheDefault) {
  AppSetting::set(*db, "k", std::nullopt);
  EXPECT_EQ(AppSetting::get(*db, "k", "fallback"), std::nullopt);
  EXPECT_EQ(AppSetting::get(*db, "other", "fallback"), "fallback");
  AppSetting::set(*db, "k", "v2");
  EXPECT_EQ(AppSetting::get(*db, "k"), "v2");
}

TEST_F(SettingsTest, SetInsideACallersTransactionIsUndoneWithIt) {
  {
    db::Transaction tx(*db);
    AppSetting::set(*db, "k", "inside");
    EXPECT_EQ(AppSetting::get(*db, "k"), "inside");
  }  // rolled back
  EXPECT_EQ(AppSetting::get(*db, "k"), std::nullopt);
}

TEST_F(SettingsTest, FirstCompanyGetCreatesRowOne) {
  // The year comes from the clock, whatever year the machine is in.
  FixedClock clock(*parse_timestamp("2031-12-31 23:30:00"), Date{2032, 1, 1});
  auto company = CompanySettings::get(*db, clock);
  EXPECT_EQ(company.text("sif_id"), "01");
  EXPECT_EQ(company.integer("next_invoice_seq"), 1);
  EXPECT_EQ(company.integer("current_year"), 2032) << "the local calendar year, as numbering";
  EXPECT_EQ(company.text("updated_at"), "2031-12-31 23:30:00.000000");
  auto dict = company.to_dict();
  EXPECT_EQ(dict.begin().key(), "owner_name");
  EXPECT_FALSE(dict.contains("id"));
  EXPECT_FALSE(dict.contains("updated_at"));
  EXPECT_EQ(dict["verifactu_enabled"], false);

  company.set("company_name", "Talleres Ibáñez S.L.");
  clock.set(*parse_timestamp("2032-02-03 04:05:06"));
  company.save(*db, clock);
  const auto saved = CompanySettings::get(*db, clock);
  EXPECT_EQ(saved.text("company_name"), "Talleres Ibáñez S.L.");
  EXPECT_EQ(saved.text("updated_at"), "2032-02-03 04:05:06.000000");
  FixedClock years_later(*parse_timestamp("2040-06-01 12:00:00"));
  EXPECT_EQ(CompanySettings::get(*db, years_later).integer("current_year"), 2032)
      << "an existing row keeps its year: only the numberer rolls it over";
  EXPECT_EQ(db->lease()->scalar("SELECT count(*) FROM company_settings").as_int(), 1);
  EXPECT_THROW(company.set("id", 2), std::invalid_argument);
}

}  // namespace
}  // namespace norvane
