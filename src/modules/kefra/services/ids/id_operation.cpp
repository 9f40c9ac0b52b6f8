#include "modules/kefra/services/ids/id_operation.h"

#include <thread>

#include "core/base/log.h"
#include "modules/kefra/services/ids/fs_retry.h"
#include "modules/kefra/services/ids/id_backup.h"

namespace norvane::kefra {

namespace {

// Set while this thread runs an operation: a nested run would wait for itself.
thread_local bool running_here = false;

struct RunningFlag {
  RunningFlag() { running_here = true; }
  ~RunningFlag() { running_here = false; }
};

}  // namespace

std::mutex& id_operation_lock() {
  static std::mutex lock;
  return lock;
}

JournalEntry& IdOperation::record(std::string_view op_type, const std::string& summary,
                                  std::vector<KefraIdJournalItem> items) {
  if (entry_) throw std::logic_error("an ID operation records its journal entry once");
  entry_ = record_operation(conn_, op_type, summary, std::move(items), backup_file_, clock_);
  return *entry_;
}

void IdOperation::update_item(const KefraIdJournalItem& item) {
  if (!entry_) throw std::logic_error("update_item before record");
  update_journal_item(conn_, item);
}

void IdOperation::file_step(std::string description, FsAction apply, FsAction inverse) {
  if (!entry_) throw std::logic_error("file steps come after the journal entry is recorded");
  const std::error_code ec = retry_os([&] { return apply(fs_); });
  if (ec) throw FileStepFailed(description, ec);
  done_.push_back({std::move(description), std::move(inverse)});
}

IdOperationRunner::Result IdOperationRunner::run(std::optional<std::string_view> backup_label,
                                                 const std::function<void(IdOperation&)>& body) {
  if (running_here) throw std::logic_error("an ID operation cannot start another one");
  // Inside a caller's transaction the commit below would only release a savepoint, and the
  // mirror would record an operation that might still roll back.
  if (options_.db.lease()->in_transaction()) {
    throw std::logic_error("an ID operation runs in a transaction of its own");
  }
  std::lock_guard guard(id_operation_lock());
  RunningFlag running;

  std::optional<std::string> backup_file;
  if (backup_label) {
    if (!options_.backups) throw BackupFailed("no backup service");
    backup_file = take_forced_backup(*options_.backups, *backup_label);
  }

  db::Transaction tx(options_.db);
  IdOperation op(tx.conn(), options_.clock, options_.fs, backup_file);
  try {
    body(op);
    if (!op.entry_) {
      if (!op.done_.empty()) throw std::logic_error("file steps without a journal entry");
      tx.rollback();
      return {};
    }
    options_.commit(tx);
  } catch (const std::exception& failure) {
    // Put the files back before the rows, newest step first, so each inverse finds the state
    // its step left.
    std::vector<std::string> stuck;
    for (auto step = op.done_.rbegin(); step != op.done_.rend(); ++step) {
      const std::error_code ec = retry_os([&] { return step->inverse(options_.fs); });
      if (ec) {
        logger("kefra.journal")
            ->error("could not undo file step ({}): {}", step->description, ec.message());
        stuck.push_back(step->description + " (" + ec.message() + ")");
      }
    }
    try {
      tx.rollback();
    } catch (const std::exception& e) {
      logger("kefra.journal")->error("rollback of an ID operation failed: {}", e.what());
    }
    if (stuck.empty()) throw;
    std::string message = std::string(failure.what()) + "; these file steps could not be undone: ";
    for (size_t i = 0; i < stuck.size(); ++i)
      message += (i ? ", " : "") + stuck[i];
    throw OperationFailed(message);
  }

  Result result;
  result.entry = std::move(op.entry_);
  result.mirror_ok = write_mirror(tx.conn(), result.entry->operation);
  return result;
}

bool IdOperationRunner::write_mirror(db::Connection& conn, const KefraIdJournal& op) {
  for (int attempt = 0; attempt < std::max(1, options_.mirror_attempts); ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(options_.mirror_retry_delay * attempt);
    if (options_.mirror.mirror(conn, op)) return true;
  }
  return false;
}

}  // namespace norvane::kefra
