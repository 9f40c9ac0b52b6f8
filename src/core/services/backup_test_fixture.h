#pragma once

// Shared by the backup tests only: a data directory with a live database that has the core
// tables, two module folders and a clock fixed at 2026-03-01 10:00:00 in UTC.

#include <gtest/gtest.h>

#include <ctime>
#include <memory>

#include "core/db/sqlite_connection.h"
#include "core/services/audit.h"
#include "core/services/backup.h"
#include "core/settings.h"
#include "tests/support/temp_dir.h"

namespace norvane::testing {

inline TimePoint at(const char* stored) {
  return *parse_timestamp(stored);
}

inline void create_core_tables(db::Connection& conn) {
  conn.exec(
      "CREATE TABLE IF NOT EXISTS contacts (id INTEGER PRIMARY KEY, name TEXT);"
      "CREATE TABLE IF NOT EXISTS documents (id INTEGER PRIMARY KEY, title TEXT);");
}

class BackupFixture : public ::testing::Test {
 protected:
  explicit BackupFixture(std::optional<std::string> key = std::nullopt) : key_(std::move(key)) {
    ::tzset();
    if (key_) {
      // An encrypted database is born encrypted: the pool only applies the key to a file whose
      // header is already not plaintext.
      db::SqliteOptions options;
      options.key = key_;
      db::SqliteConnection(dir / "norvane.db", options);
    }
    db = std::make_shared<db::SqliteDatabase>(dir / "norvane.db", key_);
    schema::Metadata metadata;
    declare_settings_tables(metadata);
    audit::declare_tables(metadata);
    {
      auto conn = db->lease();
      schema::create_all(*conn, metadata);
      create_core_tables(*conn);
    }
    registry.register_folder("kefra.pdfs", "kefra", "Invoice PDFs",
                             [this]() -> std::optional<std::filesystem::path> { return pdfs(); });
    registry.register_folder(
        "certificates", "core", "Digital certificates",
        [this]() -> std::optional<std::filesystem::path> { return certificates(); });
    service = make_service(Fs::real());
  }

  std::unique_ptr<BackupService> make_service(Fs& fs) {
    return std::make_unique<BackupService>(BackupService::Options{
        .data_dir = dir.path(),
        .db = *db,
        .module_files = registry,
        .key = key_,
        .clock = clock,
        .fs = fs,
    });
  }

  std::filesystem::path pdfs() const { return dir / "pdfs"; }
  std::filesystem::path certificates() const { return dir / "certificates"; }
  std::filesystem::path backups() const { return dir / "backups"; }

  void add_contact(const std::string& name) {
    db->lease()->execute("INSERT INTO contacts (name) VALUES (?)", {name});
  }
  std::vector<std::string> contact_names() {
    std::vector<std::string> names;
    for (const auto& row : db->lease()->query("SELECT name FROM contacts ORDER BY id"))
      names.push_back(row.text("name"));
    return names;
  }

  // Backup names carry the local time; the tests read them in UTC. The zone is re-read once
  // the variable is restored (members are destroyed in reverse order).
  struct ZoneReset {
    ~ZoneReset() { ::tzset(); }
  } zone_reset;
  ScopedEnv tz{"TZ", "UTC"};
  TempDir dir;
  FixedClock clock{at("2026-03-01 10:00:00")};
  std::optional<std::string> key_;
  std::shared_ptr<db::SqliteDatabase> db;
  ModuleFileRegistry registry;
  std::unique_ptr<BackupService> service;
};

}  // namespace norvane::testing
