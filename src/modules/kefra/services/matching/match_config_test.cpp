#include "modules/kefra/services/matching/match_config.h"

#include <gtest/gtest.h>

#include "core/settings.h"
#include "tests/support/temp_dir.h"

namespace norvane::kefra {
namespace {

TEST(MatchConfig, BadStoredKnobsFallBackToTheirDefaults) {
  struct Case {
    std::optional<std::string> tolerance, window, auto_confirm;
    const char* want_tolerance;
    int want_window;
    int want_auto;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, "0.05", 90, 7},
      {" 0.10 ", " 30 ", "+3", "0.10", 30, 3},
      {"abc", "0", "-1", "0.05", 90, 7},
      {"NaN", "7.5", "731", "0.05", 90, 7},
      {"150", "731", "x", "0.05", 90, 7},
      {"100", "730", "730", "100.00", 730, 730},
      {"100.001", "1", "0", "0.05", 1, 0},
      {"0", "", "", "0.00", 90, 7},
      {"0.059", "60", "120", "0.05", 60, 60},  // cents are whole: 0.059 acts as 0.05
      {"-0.01", "90", "7", "0.05", 90, 7},
      {"1e1", "90", "7", "10.00", 90, 7},
  };
  for (const auto& c : cases) {
    const MatchConfig config = match_config_from(c.tolerance, c.window, c.auto_confirm);
    const std::string label = c.tolerance.value_or("<absent>");
    EXPECT_EQ(config.amount_tolerance.to_string(), c.want_tolerance) << label;
    EXPECT_EQ(config.date_window_days, c.want_window) << label;
    EXPECT_EQ(config.auto_confirm_days, c.want_auto) << label;
  }
}

TEST(MatchConfig, ReadsOnlyThePrefixedKeys) {
  norvane::testing::TempDir dir;
  db::SqliteDatabase db(dir / "norvane.db");
  schema::Metadata metadata;
  declare_settings_tables(metadata);
  schema::create_all(*db.lease(), metadata);
  AppSetting::set(db, "match_date_window", "10");  // an earlier layout's value
  AppSetting::set(db, "kefra.match_amount_tolerance", "1.5");
  EXPECT_EQ(match_storage_key("match_date_window"), "kefra.match_date_window");

  const MatchConfig config = load_match_config(db);
  EXPECT_EQ(config.amount_tolerance.to_string(), "1.50");
  EXPECT_EQ(config.date_window_days, 90);
}

}  // namespace
}  // namespace norvane::kefra
