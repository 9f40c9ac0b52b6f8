#include "core/routes/backup_routes.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/migrate.h"
#include "core/services/backup_test_fixture.h"
#include "web/app.h"

namespace norvane {
namespace {

namespace fs = std::filesystem;
using norvane::testing::read_file;
using norvane::testing::write_file;

class DiskFullFs : public PosixFs {
 public:
  std::error_code copy_file(const fs::path&, const fs::path&) override {
    return std::make_error_code(std::errc::no_space_on_device);
  }
};

// Holds the first copy of a restore until the test lets it go, so that a second restore
// request arrives while the first is in the middle of its work.
class HeldCopyFs : public PosixFs {
 public:
  std::error_code copy_file(const fs::path& from, const fs::path& to) override {
    if (!held_) {
      held_ = true;
      entered.set_value();
      release.get_future().wait();
    }
    return PosixFs::copy_file(from, to);
  }
  std::promise<void> entered;
  std::promise<void> release;

 private:
  std::atomic<bool> held_ = false;
};

class BackupRoutesTest : public norvane::testing::BackupFixture {
 protected:
  BackupRoutesTest() {
    app.router().add_group(backup_routes(*service, *db, [this] { ++migrations; }));
  }
  web::Response call(const std::string& method, const std::string& path,
                     const std::string& body = "") {
    web::Request request;
    request.method = method;
    request.path = path;
    request.body = body;
    request.remote_addr = "127.0.0.1";
    return app.handle(request);
  }
  nlohmann::json json_of(const web::Response& response) {
    return nlohmann::json::parse(response.body);
  }
  std::vector<std::string> audit_summaries() {
    std::vector<std::string> out;
    for (const auto& event : audit::recent(*db))
      out.push_back(event.event_type + ": " + event.summary);
    return out;
  }

  web::App app;
  int migrations = 0;
};

TEST_F(BackupRoutesTest, CreateWithFilesPrunesAndRecordsTheEvent) {
  write_file(pdfs() / "a.pdf", "pdf");
  AppSetting::set(*db, "backup.retention_count", "1");
  ASSERT_EQ(call("POST", "/api/settings/backup").status, 200);
  clock.set(clock.now_utc() + std::chrono::seconds(5));
  const auto answer = call("POST", "/api/settings/backup", R"({"include_files": "yes"})");
  ASSERT_EQ(answer.status, 200) << answer.body;
  const auto meta = json_of(answer);
  EXPECT_EQ(meta["filename"], "norvane-20260301-100005.db");
  EXPECT_TRUE(meta["has_files"].get<bool>());
  EXPECT_GT(meta["size"].get<long long>(), meta["files_size"].get<long long>());
  // Retention 1: the first routine backup is gone.
  const auto list = json_of(call("GET", "/api/settings/backups"));
  ASSERT_EQ(list["backups"].size(), 1u);
  EXPECT_EQ(list["backups"][0]["filename"], "norvane-20260301-100005.db");
  EXPECT_EQ(audit_summaries()[0],
            "backup.created: Backup created: norvane-20260301-100005.db (with module files)");
}

TEST_F(BackupRoutesTest, DownloadsAreRefusedForAnyNameButAValidExistingOne) {
  const auto name = service->create().filename;
  const auto snapshot = call("GET", "/api/settings/backup/" + name);
  ASSERT_EQ(snapshot.status, 200);
  ASSERT_TRUE(snapshot.file);
  EXPECT_EQ(snapshot.file->path, backups() / name);
  EXPECT_FALSE(snapshot.file->remove_when_sent);
  EXPECT_EQ(snapshot.headers.find("Content-Disposition")->second,
            "attachment; filename=\"" + name + "\"");
  EXPECT_EQ(call("GET", "/api/settings/backup/" + name + "/files").status, 404);
  for (const auto& [header, value] :
       {std::pair{"Sec-Fetch-Site", "cross-site"}, std::pair{"Origin", "http://evil.example"}}) {
    web::Request request;
    request.path = "/api/settings/backup/" + name;
    request.headers.emplace(header, value);
    request.headers.emplace("Host", "127.0.0.1:5000");
    EXPECT_EQ(app.handle(request).status, 403) << header;
  }

  write_file(backups() / "norvane-20260101-120000.db.bak", "x");
  for (const char* path :
       {"/api/settings/backup/norvane-20260101-120000.db.bak", "/api/settings/backup/norvane.db",
        "/api/settings/backup/..%2Fnorvane.db",
        "/api/settings/backup/norvane-20300101-000000.db"}) {
    const auto refused = call("GET", path);
    EXPECT_EQ(refused.status, 404) << path;
  }
}

TEST_F(BackupRoutesTest, ArchiveDownloadAndDelete) {
  write_file(certificates() / "cert.p12", "secret");
  const auto name = service->create("", true).filename;
  const auto archive = call("GET", "/api/settings/backup/" + name + "/files");
  ASSERT_EQ(archive.status, 200);
  EXPECT_EQ(archive.content_type, "application/zip");
  ASSERT_TRUE(archive.file);
  EXPECT_EQ(read_file(archive.file->path).substr(0, 2), "PK");

  EXPECT_EQ(json_of(call("DELETE", "/api/settings/backup/" + name))["deleted"], true);
  EXPECT_EQ(json_of(call("DELETE", "/api/settings/backup/" + name))["deleted"], false);
  EXPECT_FALSE(fs::exists(service->files_archive_for(backups() / name)));
}

TEST_F(BackupRoutesTest, ConfigSkipsUnreadableAndTooSmallValues) {
  EXPECT_EQ(json_of(call("GET", "/api/settings/backup-config")),
            (nlohmann::json{{"retention_count", 10}, {"interval_hours", 24}}));
  auto answer = json_of(call("POST", "/api/settings/backup-config",
                             R"({"retention_count": " 5 ", "interval_hours": 0})"));
  EXPECT_EQ(answer, (nlohmann::json{{"retention_count", 5}, {"interval_hours", 24}}));
  answer = json_of(call("POST", "/api/settings/backup-config",
                        R"({"retention_count": "many", "interval_hours": 48})"));
  EXPECT_EQ(answer, (nlohmann::json{{"retention_count", 5}, {"interval_hours", 48}}));
  EXPECT_EQ(AppSetting::get_text(*db, "backup.retention_count"), "5");
}

TEST_F(BackupRoutesTest, ModuleFilesCountsWhatAFilesBackupWouldAdd) {
  write_file(pdfs() / "2026" / "a.pdf", "12345");
  write_file(pdfs() / "b.pdf", "123");
  const auto answer = json_of(call("GET", "/api/settings/backup/module-files"));
  ASSERT_EQ(answer["folders"].size(), 1u);  // the certificates folder does not exist
  EXPECT_EQ(answer["folders"][0]["key"], "kefra.pdfs");
  EXPECT_EQ(answer["folders"][0]["module"], "kefra");
  EXPECT_EQ(answer["folders"][0]["files"], 2);
  EXPECT_EQ(answer["folders"][0]["size"], 8);
  EXPECT_EQ(answer["total_size"], 8);
}

TEST_F(BackupRoutesTest, RestoreRunsTheMigratorAndRecordsTheEvent) {
  add_contact("Before");
  const auto name = service->create("manual").filename;
  add_contact("After");
  clock.set(clock.now_utc() + std::chrono::hours(1));

  const auto answer = call("POST", "/api/settings/restore", R"({"filename": ")" + name + "\"}");
  ASSERT_EQ(answer.status, 200) << answer.body;
  const auto body = json_of(answer);
  EXPECT_EQ(body["ok"], true);
  EXPECT_EQ(body["restored"], name);
  EXPECT_EQ(body["safety_backup"], "norvane-20260301-110000.db");
  EXPECT_EQ(migrations, 1);
  EXPECT_EQ(contact_names(), (std::vector<std::string>{"Before"}));
  EXPECT_EQ(audit_summaries()[0], "backup.restored: Restored from: " + name);
}

TEST_F(BackupRoutesTest, AFailedMigrationAfterARestoreIsReportedAsARestoreWithAWarning) {
  add_contact("Before");
  const auto name = service->create("manual").filename;
  add_contact("After");
  web::App other;
  other.router().add_group(backup_routes(*service, *db, [] {
    throw MigrationFailed("step 18 broke", "norvane-premigration-20260301-100000.db");
  }));
  web::Request request;
  request.method = "POST";
  request.path = "/api/settings/restore";
  request.body = R"({"filename": ")" + name + "\"}";
  const auto answer = other.handle(request);

  ASSERT_EQ(answer.status, 200) << answer.body;
  const auto body = json_of(answer);
  EXPECT_EQ(body["restored"], name);
  EXPECT_EQ(body["migration_failed"], true);
  EXPECT_EQ(body["premigration_snapshot"], "norvane-premigration-20260301-100000.db");
  const std::string warning =
      "The backup was restored, but updating it to this version failed: step 18 broke. The state "
      "before the migration is kept in "
      "norvane-premigration-20260301-100000.db.";
  EXPECT_EQ(body["warning"], warning);
  EXPECT_EQ(contact_names(), (std::vector<std::string>{"Before"}));
  EXPECT_EQ(audit_summaries()[0], "backup.restore_migration_failed: " + warning);
  EXPECT_EQ(audit_summaries()[1], "backup.restored: Restored from: " + name);
}

TEST_F(BackupRoutesTest, RestoreFailuresAnswerWithTheirStatus) {
  fs::create_directories(backups());
  write_file(backups() / "norvane-20260101-120000.db", "not a database");
  struct Case {
    std::string body;
    int status;
    std::string error;
  };
  for (const auto& c : {
           Case{R"({"filename": "norvane-20300101-120000.db"})", 404, "backup not found"},
           Case{R"({"filename": "../norvane.db"})", 404, "backup not found"},
           Case{R"({})", 404, "backup not found"},
           Case{R"({"filename": "norvane-20260101-120000.db"})", 400,
                "norvane-20260101-120000.db is not a valid NORVANE backup (core tables missing)"},
       }) {
    const auto answer = call("POST", "/api/settings/restore", c.body);
    EXPECT_EQ(answer.status, c.status) << c.body;
    EXPECT_EQ(json_of(answer)["error"], c.error) << c.body;
  }
  EXPECT_EQ(migrations, 0);

  // A swap that cannot happen: the disk is full.
  add_contact("Live");
  const auto name = service->create("manual").filename;
  DiskFullFs disk_full;
  auto failing = make_service(disk_full);
  web::App other;
  other.router().add_group(backup_routes(*failing, *db, [this] { ++migrations; }));
  web::Request request;
  request.method = "POST";
  request.path = "/api/settings/restore";
  request.body = R"({"filename": ")" + name + "\"}";
  const auto answer = other.handle(request);
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(json_of(answer)["error"].get<std::string>().rfind("restore failed: ", 0), 0u);
  EXPECT_EQ(migrations, 0);
  EXPECT_EQ(contact_names(), (std::vector<std::string>{"Live"}));
}

TEST_F(BackupRoutesTest, ASecondRestoreWhileOneRunsIsRefusedAndTheFirstLandsWhole) {
  add_contact("First");
  const auto first = service->create("first").filename;
  add_contact("Second");
  const auto second = service->create("second").filename;

  HeldCopyFs held;
  auto holding = make_service(held);
  web::App other;
  other.router().add_group(backup_routes(*holding, *db, [] {}));
  auto restore = [&](const std::string& name) {
    web::Request request;
    request.method = "POST";
    request.path = "/api/settings/restore";
    request.body = R"({"filename": ")" + name + "\"}";
    return other.handle(request);
  };
  auto running = std::async(std::launch::async, [&] { return restore(first); });
  held.entered.get_future().wait();
  const auto refused = restore(second);
  held.release.set_value();
  const auto landed = running.get();

  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(json_of(refused)["error"], "a restore is already running");
  EXPECT_EQ(landed.status, 200) << landed.body;
  EXPECT_EQ(db->lease()->scalar("PRAGMA integrity_check").as_text(), "ok");
  EXPECT_EQ(contact_names(), (std::vector<std::string>{"First"}));
}

}  // namespace
}  // namespace norvane
