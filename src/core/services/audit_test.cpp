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
  norvane::testing::TempDir dir;
  std::shared_ptr<db::SqliteDatabase> db;
};

TEST_F(AuditTest, SummaryIsCutToFiveHundredCharacters) {
  std::string summary;
  for (int i = 0; i < 600; ++i)
    summary += "ñ";
  log_event(*db, "backup.created", "core", summary);
  auto events = recent(*db);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].summary.size(), 1000u);  // 500 two-byte characters
  EXPECT_EQ(events[0].event_type, "backup.created");
  EXPECT_TRUE(events[0].created_at.has_value());
}

TEST_F(AuditTest, SweepKeepsTheNewestAndDropsTheOld) {
  {
    db::Transaction tx(*db);
    for (int i = 0; i < 1100; ++i) {
      tx->execute("INSERT INTO audit_events (event_type, module, created_at) VALUES (?, 'core', ?)",
                  {"e" + std::to_string(i), "2026-12-01 10:00:00"});
    }
    tx->execute(
        "INSERT INTO audit_events (event_type, module, created_at) "
        "VALUES ('ancient', 'core', '2000-01-01 00:00:00')");
    tx.commit();
  }
  sweep(*db);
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

TEST_F(AuditTest, AFailingWriteNeverReachesTheCaller) {
  db->lease()->exec("DROP TABLE audit_events");
  EXPECT_NO_THROW(log_event(*db, "backup.created", "core", "x"));
}

}  // namespace
}  // namespace norvane::audit
