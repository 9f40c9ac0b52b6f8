#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/db/database.h"
#include "core/fs.h"
#include "core/services/backup.h"
#include "core/time.h"
#include "modules/kefra/services/ids/id_journal.h"
#include "modules/kefra/services/ids/journal_mirror.h"

namespace norvane::kefra {

// One file-system action of an ID operation (a rename, a move into the trash ...).
using FsAction = std::function<std::error_code(Fs&)>;

// What an operation's body sees while it runs inside the runner: the open transaction, the
// backup taken for it, and the two things it must do through the runner, journaling and file
// steps. The order is fixed: record the operation first, then do the file steps.
class IdOperation {
 public:
  db::Connection& conn() { return conn_; }
  const Clock& clock() const { return clock_; }
  Fs& fs() { return fs_; }
  // The forced backup's file name, when the operation asked for one.
  const std::optional<std::string>& backup_file() const { return backup_file_; }

  // Writes the journal operation and its items (once per operation).
  JournalEntry& record(std::string_view op_type, const std::string& summary,
                       std::vector<KefraIdJournalItem> items);
  // Writes an item's changed file status, names or snapshot back, before the commit.
  void update_item(const KefraIdJournalItem& item);

  // Does a file step now (transient errors retried) and remembers its inverse: when anything
  // fails before the commit, the steps done so far are undone in reverse order. A failed step
  // throws FileStepFailed.
  void file_step(std::string description, FsAction apply, FsAction inverse);

 private:
  friend class IdOperationRunner;
  struct DoneStep {
    std::string description;
    FsAction inverse;
  };
  IdOperation(db::Connection& conn, const Clock& clock, Fs& fs,
              std::optional<std::string> backup_file)
      : conn_(conn), clock_(clock), fs_(fs), backup_file_(std::move(backup_file)) {}

  db::Connection& conn_;
  const Clock& clock_;
  Fs& fs_;
  std::optional<std::string> backup_file_;
  std::optional<JournalEntry> entry_;
  std::vector<DoneStep> done_;
};

// A file step of an ID operation failed; the operation was rolled back.
struct FileStepFailed : OperationFailed {
  FileStepFailed(const std::string& description, const std::error_code& ec)
      : OperationFailed(description + ": " + ec.message()), error(ec) {}
  std::error_code error;
};

// The one sequence every ID operation (renumber, rename, lock, delete, restore, undo, folder
// move) runs through, so none writes it again:
//   process-wide lock -> forced backup (when asked; the operation does not run when it fails)
//   -> transaction -> the body: rows changed, journal recorded, file steps with inverses
//   -> commit -> mirror line.
// A failure before the commit undoes the file steps in reverse order and rolls back. A mirror
// failure after the commit is logged and retried, and never undoes the commit; the next
// successful mirror write catches the missed operation up.
class IdOperationRunner {
 public:
  struct Options {
    db::Database& db;
    BackupService* backups = nullptr;  // needed only by operations that take a backup
    JournalMirror mirror;
    const Clock& clock = Clock::system();
    Fs& fs = Fs::real();
    // Commits the operation's transaction. Tests replace it to fail the commit itself.
    std::function<void(db::Transaction&)> commit = [](db::Transaction& tx) { tx.commit(); };
    int mirror_attempts = 3;
    std::chrono::milliseconds mirror_retry_delay{100};
  };

  struct Result {
    std::optional<JournalEntry> entry;  // nothing when the body recorded nothing
    bool mirror_ok = true;
  };

  explicit IdOperationRunner(Options options) : options_(std::move(options)) {}

  // Runs `body` in the sequence above. `backup_label` is one of the forced-backup labels, or
  // nothing for operations that take none (lock, unlock). A body that records nothing changes
  // nothing: its transaction is rolled back and nothing is mirrored. The calling thread must
  // not hold an open transaction.
  Result run(std::optional<std::string_view> backup_label,
             const std::function<void(IdOperation&)>& body);

  const JournalMirror& mirror() const { return options_.mirror; }
  db::Database& database() const { return options_.db; }

 private:
  bool write_mirror(db::Connection& conn, const KefraIdJournal& op);

  Options options_;
};

// Held for the whole of every ID operation: they run one at a time in the process, and the
// mirror's appends rely on it.
std::mutex& id_operation_lock();

}  // namespace norvane::kefra
