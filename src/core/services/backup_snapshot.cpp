#include "core/services/backup_snapshot.h"

#include <sqlite3.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "core/db/sqlite_connection.h"
#include "core/services/db_encryption.h"
#include "web/log.h"

namespace norvane::backup_snapshot {

namespace {

// A new database at `path` that the backup writes into: encrypted under `key` when one is
// given, plain otherwise. It keeps the rollback journal, so a copy interrupted by a crash rolls
// back to an empty file instead of looking like a whole database.
std::unique_ptr<db::SqliteConnection> open_destination(const std::filesystem::path& path,
                                                       const std::optional<std::string>& key) {
  db::SqliteOptions options;
  options.key = key;
  options.create = true;
  options.wal = false;
  return std::make_unique<db::SqliteConnection>(path, options);
}

void run_backup(db::SqliteConnection& source, db::SqliteConnection& destination) {
  sqlite3_backup* backup =
      sqlite3_backup_init(destination.handle(), "main", source.handle(), "main");
  if (!backup) {
    throw db::make_sqlite_error(
        sqlite3_errcode(destination.handle()),
        std::string("backup could not start: ") + sqlite3_errmsg(destination.handle()));
  }
  int rc = SQLITE_OK;
  // All pages in one step: the fastest way, and the source is read under one read transaction,
  // so the copy is one consistent state. A busy source is retried for a while.
  for (int attempt = 0; attempt < 100; ++attempt) {
    rc = sqlite3_backup_step(backup, -1);
    if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) {
    throw db::make_sqlite_error(
        rc, std::string("backup failed: ") + sqlite3_errmsg(destination.handle()));
  }
}

}  // namespace

void copy_database(const std::filesystem::path& source, const std::filesystem::path& destination,
                   const std::optional<std::string>& key) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(source, ec)) {
    throw std::runtime_error("database " + source.string() + " does not exist");
  }
  std::optional<std::string> destination_key;
  if (db_encryption::is_encrypted(source)) {
    auto source_key = key ? key : db_encryption::get_key();
    if (!source_key) {
      throw db_encryption::InvalidKey("A NORVANE recovery key is 64 hexadecimal characters.");
    }
    destination_key = db_encryption::normalise_key(*source_key);
  }
  // Only a file this call created is removed on failure; the caller's own file is left alone.
  const bool existed = std::filesystem::exists(destination, ec);
  try {
    auto from = db_encryption::connect(source, destination_key);
    auto to = open_destination(destination, destination_key);
    run_backup(*from, *to);
    // The copy carries the source's write-ahead-log flag; a snapshot is a file at rest, and in
    // rollback mode reading it later (even read-only) leaves no -wal or -shm beside it.
    to->exec("PRAGMA journal_mode=DELETE");
  } catch (...) {
    if (!existed) {
      std::filesystem::remove(destination, ec);
      std::filesystem::remove(destination.string() + "-journal", ec);
    }
    throw;
  }
}

bool has_core_tables(const std::filesystem::path& path, const std::optional<std::string>& key) {
  try {
    auto conn = db_encryption::connect(path, key, /*read_only=*/true);
    for (const char* table : kCoreTables) {
      if (!conn->has_table(table)) return false;
    }
    return true;
  } catch (const std::exception& e) {
    logger("backup")->debug("{} is not a readable database: {}", path.string(), e.what());
    return false;
  }
}

}  // namespace norvane::backup_snapshot
