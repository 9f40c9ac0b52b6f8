#include "core/services/backup_snapshot.h"

#include <sqlite3.h>

#include <chrono>
#include <random>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "core/base/log.h"
#include "core/db/sqlite_connection.h"
#include "core/fs.h"
#include "core/services/db_encryption.h"

namespace norvane::backup_snapshot {

namespace {

// A new database at `path` that the backup writes into: encrypted under `key` when one is
// given, plain otherwise. It is written without a journal and without syncs: it is a temporary
// file that only becomes the snapshot, synced, by a rename once it is whole, so a crash leaves
// a stray temporary file and never a half-written snapshot.
std::unique_ptr<db::SqliteConnection> open_destination(const std::filesystem::path& path,
                                                       const std::optional<std::string>& key) {
  db::SqliteOptions options;
  options.key = key;
  options.create = true;
  options.wal = false;
  auto connection = std::make_unique<db::SqliteConnection>(path, options);
  connection->exec("PRAGMA journal_mode=OFF");
  connection->exec("PRAGMA synchronous=OFF");
  return connection;
}

std::filesystem::path temporary_beside(const std::filesystem::path& destination) {
  std::random_device random;
  return destination.parent_path() /
         ("." + destination.filename().string() + ".part-" + std::to_string(random()));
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
  const auto temporary = temporary_beside(destination);
  try {
    {
      auto from = db_encryption::connect(source, destination_key);
      auto to = open_destination(temporary, destination_key);
      // Pages are read through a memory map rather than one read call each: most of the copy's
      // cost is otherwise system calls. Ignored for an encrypted source, whose pages are decoded.
      from->exec("PRAGMA mmap_size=1073741824");
      run_backup(*from, *to);
      // The copy carries the source's write-ahead-log flag; a snapshot is a file at rest, and in
      // rollback mode reading it later (even read-only) leaves no -wal or -shm beside it.
      to->exec("PRAGMA journal_mode=DELETE");
    }
    if (auto error = Fs::real().fsync_file(temporary)) throw std::system_error(error, "sync");
    if (auto error = Fs::real().rename(temporary, destination)) {
      throw std::system_error(error, "rename");
    }
  } catch (...) {
    std::filesystem::remove(temporary, ec);
    std::filesystem::remove(temporary.string() + "-journal", ec);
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
