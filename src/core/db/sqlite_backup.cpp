// The file-level operations of an SQLite database that backup and restore rely on: the online
// backup into a new file and the truncating checkpoint of the write-ahead log.
#include <sqlite3.h>

#include <chrono>
#include <thread>

#include "core/db/database.h"
#include "core/db/sqlite_connection.h"
#include "core/services/db_encryption.h"

namespace norvane::db {

namespace {

// The database a backup writes into: a new file under `key` when one is given, plain
// otherwise. It is written without a journal and without syncs: it only becomes a snapshot once
// whole, when the caller syncs it and gives it its name, so a crash leaves a stray temporary file
// and never a half-written snapshot.
std::unique_ptr<SqliteConnection> open_copy(const std::filesystem::path& path,
                                            const std::optional<std::string>& key) {
  SqliteOptions options;
  options.key = key;
  options.create = true;
  options.wal = false;
  auto copy = std::make_unique<SqliteConnection>(path, options);
  copy->exec("PRAGMA journal_mode=OFF");
  copy->exec("PRAGMA synchronous=OFF");
  return copy;
}

}  // namespace

void SqliteConnection::backup_to(const std::filesystem::path& destination) {
  const auto copy = open_copy(destination, key_);
  sqlite3_backup* backup = sqlite3_backup_init(copy->handle(), "main", db_, "main");
  if (!backup) {
    throw make_sqlite_error(
        sqlite3_errcode(copy->handle()),
        std::string("backup could not start: ") + sqlite3_errmsg(copy->handle()));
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
    throw make_sqlite_error(rc, std::string("backup failed: ") + sqlite3_errmsg(copy->handle()));
  }
  // The copy carries the source's write-ahead-log flag; a snapshot is a file at rest, and in
  // rollback mode reading it later (even read-only) leaves no -wal or -shm beside it.
  copy->exec("PRAGMA journal_mode=DELETE");
}

void SqliteConnection::checkpoint_truncate() {
  const auto row = query_one("PRAGMA wal_checkpoint(TRUNCATE)");
  if (row && row->integer("busy") != 0) {
    throw Error(Error::Kind::busy, SQLITE_BUSY,
                "the database is still in use; its log could not be checkpointed");
  }
}

void SqliteDatabase::snapshot_to(const std::filesystem::path& destination) {
  // Its own connection: what a caller on this thread has not committed stays out of the copy.
  auto source = db_encryption::connect(path_, key_);
  // Pages are read through a memory map rather than one read call each: most of the copy's cost
  // is otherwise system calls. Ignored for an encrypted source, whose pages are decoded.
  source->exec("PRAGMA mmap_size=1073741824");
  source->backup_to(destination);
}

void SqliteDatabase::checkpoint() {
  std::error_code ec;
  if (!std::filesystem::exists(path_, ec)) return;
  db_encryption::connect(path_, key_)->checkpoint_truncate();
}

}  // namespace norvane::db
