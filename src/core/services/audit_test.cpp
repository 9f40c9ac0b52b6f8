#include "core/services/audit.h"

#include <gtest/gtest.h>

#include "core/settings.h"
#include "tests/support/temp_dir.h"

namespace norvane::audit {
namespace {

class AuditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db = std::make_shared<db::SqliteDatabase>(dir / "norvane.db");
    schema::Metadata metadata;
    declare_tables(metadata);
    declare_settings_tables(metadata);
    schema::create_all(*db->lease(), metadata);
  }
  long long count() { return db->lease()->scalar("SELECT count(*) FROM audit_events").as_int(); }
  void insert(const std::string& event_type, const std::string& created_at) {
    db->lease()->execute(
        "INSERT INTO audit_events (event_type, module, created_at) VALUES (?, 'core', ?)",
        {event_type, created_at});
  }
  norvane::testing::TempDir dir;
  std::shared_ptr<db::SqliteDatabase> db;
  // A year of its own: only this clock may decide what is old.
  FixedClock clock{*parse_timestamp("2031-03-01 12:00:00")};
};

TEST_F(AuditTest, SummaryIsCutToFiveHundredCharacters) {
  std::string summary;
  for (int i = 0; i < 600; ++i)
    summary += "ñ";
  log_event(*db, clock, "backup.created", "core", summary);
  auto events = recent(*db);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].summary.size(), 1000u);  // 500 two-byte characters
  EXPECT_EQ(events[0].event_type, "backup.created");
  EXPECT_EQ(events[0].created_at, clock.now_utc()) << "dated by the clock";
}

TEST_F(AuditTest, SweepKeepsTheNewestAndDropsTheOld) {
  {
    db::Transaction tx(*db);
    for (int i = 0; i < 1100; ++i) {
      tx->execute("INSERT INTO audit_events (event_type, module, created_at) VALUES (?, 'core', ?)",
                  {"e" + std::to_string(i), "2031-02-20 10:00:00"});
    }
    tx->execute(
        "INSERT INTO audit_events (event_type, module, created_at) "
        "VALUES ('ancient', 'core', '2000-01-01 00:00:00')");
    tx.commit();
  }
  sweep(*db, clock);
  EXPECT_EQ(count(), 1000);
  EXPECT_EQ(db->lease()
                ->scalar("SELECT min(event_type) FROM audit_events WHERE "
                         "event_type = 'ancient'")
                .is_null(),
            true);
  EXPECT_EQ(
      db->lease()->scalar("SELECT count(*) FROM audit_events WHERE event_type = 'e1099'").as_int(),
      1);
}

TEST_F(AuditTest, TheDayLimitCountsBackFromTheClock) {
  insert("91 days old", "2030-11-30 11:59:59");
  insert("89 days old", "2030-12-02 12:00:00");
  insert("ahead of the clock", "2031-06-01 00:00:00");
  AppSetting::set(*db, "audit.max_days", "90");
  sweep(*db, clock);
  std::vector<std::string> kept;
  for (const auto& event : recent(*db))
    kept.push_back(event.event_type);
  EXPECT_EQ(kept, (std::vector<std::string>{"ahead of the clock", "89 days old"}));

  AppSetting::set(*db, "audit.max_days", "0");  // no day limit
  sweep(*db, FixedClock(*parse_timestamp("2040-01-01 00:00:00")));
  EXPECT_EQ(count(), 2);
}

TEST_F(AuditTest, AFailingWriteNeverReachesTheCaller) {
  db->lease()->exec("DROP TABLE audit_events");
  EXPECT_NO_THROW(log_event(*db, clock, "backup.created", "core", "x"));
}

}  // namespace
}  // namespace norvane::audit
