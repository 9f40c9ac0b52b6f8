#include "core/routes/audit_routes.h"

#include <gtest/gtest.h>

#include "core/services/audit.h"
#include "core/settings.h"
#include "tests/support/temp_dir.h"
#include "web/app.h"

namespace norvane {
namespace {

class AuditRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db = std::make_shared<db::SqliteDatabase>(dir / "norvane.db");
    schema::Metadata metadata;
    audit::declare_tables(metadata);
    declare_settings_tables(metadata);
    schema::create_all(*db->lease(), metadata);
    app.router().add_group(audit_routes(*db));
  }
  void add_events(int n, const char* module, const char* at = "2026-12-01 10:00:00",
                  std::optional<long long> contact = std::nullopt) {
    db::Transaction tx(*db);
    for (int i = 0; i < n; ++i) {
      tx->execute(
          "INSERT INTO audit_events (event_type, module, summary, contact_id, created_at) "
          "VALUES ('backup.created', ?, ?, ?, ?)",
          {module, "event " + std::to_string(i), contact, at});
    }
    tx.commit();
  }
  nlohmann::ordered_json get(const std::string& query) {
    web::Request request;
    request.path = "/api/settings/audit";
    request.remote_addr = "127.0.0.1";
    for (const auto& [key, value] :
         std::vector<std::pair<std::string, std::string>>{{"limit", query}, {"module", module}}) {
      if (!value.empty()) request.query.emplace(key, value);
    }
    const auto response = app.handle(request);
    EXPECT_EQ(response.status, 200) << response.body;
    return nlohmann::ordered_json::parse(response.body)["events"];
  }

  norvane::testing::TempDir dir;
  std::shared_ptr<db::SqliteDatabase> db;
  web::App app;
  std::string module;
};

TEST_F(AuditRoutesTest, LimitsAreReadAsWholeNumbersAndKeptWithinRange) {
  add_events(1100, "core");
  const struct {
    const char* limit;
    size_t events;
  } cases[] = {{"", 200}, {"0", 200}, {"abc", 200}, {"5000", 1000}, {"-3", 1}, {"7", 7}};
  for (const auto& c : cases)
    EXPECT_EQ(get(c.limit).size(), c.events) << c.limit;
}

TEST_F(AuditRoutesTest, OneModulesEventsNewestFirstInTheirPublicForm) {
  add_events(2, "core");
  add_events(1, "contacts", "2026-12-02 09:30:00.250000", 3);
  module = " contacts ";
  const auto events = get("");
  ASSERT_EQ(events.size(), 1u);
  std::vector<std::string> keys;
  for (const auto& [key, value] : events[0].items())
    keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "event_type", "module", "summary", "contact_id",
                                            "created_at"}));
  EXPECT_EQ(events[0]["contact_id"], 3);
  EXPECT_EQ(events[0]["created_at"], "2026-12-02T09:30:00.250000");
  module.clear();
  const auto all = get("");
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0]["module"], "contacts") << "the newest first";
  EXPECT_EQ(all[1]["created_at"], "2026-12-01T10:00:00");
  EXPECT_EQ(all[1]["contact_id"], nullptr);
}

}  // namespace
}  // namespace norvane
