#include "modules/kefra/services/ids/id_operation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <set>
#include <thread>

#include "modules/kefra/models/kefra_test_db.h"
#include "modules/kefra/models/movement_rows.h"
#include "modules/kefra/services/ids/id_backup.h"
#include "tests/support/fault_injection.h"

namespace norvane::kefra {
namespace {

namespace fs = std::filesystem;
using norvane::testing::Backend;
using norvane::testing::read_file;
using norvane::testing::write_file;

// How a renumber renames its files: one file step per file, or one all-or-nothing batch.
enum class FileSteps { one_by_one, batch };
constexpr FileSteps kBothWays[] = {FileSteps::one_by_one, FileSteps::batch};
const char* describe(FileSteps steps) {
  return steps == FileSteps::batch ? "batch" : "one by one";
}

// A data directory with invoices #12 and #13 filed as pdfs/<n>_acme.pdf, and the operation a
// renumber with its file renames will run: each number and file name goes up by one, so the
// second file's new name is the first file's old one.
struct World {
  World() {
    fs::create_directories(pdfs);
    for (long long n : {12, 13}) {
      write_file(pdfs / name(n), "%PDF-" + std::to_string(n));
      Movement m;
      m.has_pdf = true;
      m.pdf_number = n;
      m.pdf_filename = name(n);
      ids.push_back(insert_movement(*db.conn(), m, clock));
    }
  }
  static std::string name(long long n) { return std::to_string(n) + "_acme.pdf"; }

  IdOperationRunner runner(Fs& fs, std::function<void(db::Transaction&)> commit = {}) {
    all_backups.push_back(
        std::make_unique<BackupService>(BackupService::Options{.data_dir = db.dir.path(),
                                                               .db = *db.database,
                                                               .module_files = files,
                                                               .clock = clock,
                                                               .fs = fs}));
    backups = all_backups.back().get();
    IdOperationRunner::Options options{.db = *db.database,
                                       .backups = backups,
                                       .mirror = JournalMirror(mirror_file()),
                                       .clock = clock,
                                       .fs = fs};
    if (commit) options.commit = std::move(commit);
    return IdOperationRunner(std::move(options));
  }

  // The renumber's rows, journal and file renames inside a running operation.
  JournalEntry& renumber_in(IdOperation& op, FileSteps steps) {
    // Highest number first, so that no two rows ever share one.
    std::vector<KefraIdJournalItem> items(ids.size());
    for (size_t i = ids.size(); i-- > 0;) {
      const long long id = ids[i];
      Movement m = *find_movement(op.conn(), id);
      KefraIdJournalItem item;
      item.movement_id = id;
      item.old_pdf_number = m.pdf_number;
      item.old_pdf_filename = m.pdf_filename;
      m.pdf_number = *m.pdf_number + 1;
      m.pdf_filename = name(*m.pdf_number);
      update_movement_columns(op.conn(), m, {"pdf_number", "pdf_filename"}, op.clock());
      item.new_pdf_number = m.pdf_number;
      item.new_pdf_filename = m.pdf_filename;
      items[i] = item;
    }
    auto& entry = op.record("renumber", "#12..#13 shifted by +1", std::move(items));
    if (steps == FileSteps::batch) {
      std::vector<BatchMove> moves;
      for (const auto& item : entry.items)
        moves.push_back({item.id, pdfs / *item.old_pdf_filename, pdfs / *item.new_pdf_filename});
      const auto failures = op.file_batch(std::move(moves));
      if (!failures.empty()) throw OperationFailed(failures.front().reason);
    } else {
      // Highest first, so that each new name is free when its file arrives.
      for (auto item = entry.items.rbegin(); item != entry.items.rend(); ++item) {
        const fs::path from = pdfs / *item->old_pdf_filename, to = pdfs / *item->new_pdf_filename;
        op.file_step(
            "rename " + from.filename().string(),
            [=](Fs& f) { return f.rename_noreplace(from, to); },
            [=](Fs& f) { return f.rename_noreplace(to, from); });
      }
    }
    for (auto& item : entry.items) {
      item.file_status = journal_file_status::kRenamed;
      op.update_item(item);
    }
    return entry;
  }
  IdOperationRunner::Result renumber(IdOperationRunner& runner, FileSteps steps) {
    return runner.run(BackupLabel::pre_renumber, [&](IdOperation& op) { renumber_in(op, steps); });
  }

  fs::path mirror_file() const { return db.dir / "journal" / "kefra-ids.jsonl"; }
  std::set<std::string> pdf_files() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(pdfs))
      names.insert(e.path().filename().string());
    return names;
  }
  std::set<std::string> backup_names() const {
    std::set<std::string> names;
    for (const auto& b : backups->list())
      names.insert(b.filename);
    return names;
  }
  long long operations() {
    return db.conn()->scalar("SELECT count(*) FROM kefra_id_journal").as_int();
  }
  size_t mirror_lines() const {
    return JournalMirror(mirror_file())
        .recent_records({"renumber", "lock", "delete", "revert"}, 100)
        .size();
  }

  // The whole old state or the whole new state, never a mix; true for the new one.
  bool check_consistent() {
    auto conn = db.conn();
    EXPECT_EQ(conn->scalar("PRAGMA integrity_check").as_text(), "ok");
    const long long items = conn->scalar("SELECT count(*) FROM kefra_id_journal_item").as_int();
    const bool renumbered = find_movement(*conn, ids[0])->pdf_number == 13;
    std::set<std::string> expected;
    for (size_t i = 0; i < ids.size(); ++i) {
      const long long old_number = 12 + static_cast<long long>(i);
      const long long number = renumbered ? old_number + 1 : old_number;
      const Movement m = *find_movement(*conn, ids[i]);
      EXPECT_EQ(m.pdf_number, number);
      EXPECT_EQ(m.pdf_filename, name(number));
      EXPECT_EQ(read_file(pdfs / name(number)), "%PDF-" + std::to_string(old_number));
      expected.insert(name(number));
    }
    EXPECT_EQ(pdf_files(), expected) << "no file lost or left over";
    EXPECT_EQ(operations(), renumbered ? 1 : 0);
    EXPECT_EQ(items, renumbered ? 2 : 0);
    // Every backup in the folder is a complete one the service lists.
    if (fs::is_directory(db.dir / "backups")) {
      const auto files = std::distance(fs::directory_iterator(db.dir / "backups"), {});
      EXPECT_EQ(static_cast<size_t>(files), backups->list().size());
    }
    return renumbered;
  }

  FixedClock clock{*parse_timestamp("2026-03-01 10:00:00")};
  KefraTestDb db{Backend::sqlite};
  fs::path pdfs = db.dir / "pdfs";
  ModuleFileRegistry files;
  std::vector<std::unique_ptr<BackupService>> all_backups;
  BackupService* backups = nullptr;
  std::vector<long long> ids;
};

const auto kRecordLock = [](IdOperation& op) { op.record("lock", "lock 0 invoice(s)", {}); };

TEST(IdOperationRunner, AFileSystemFailureAtAnyCallLeavesTheWholeOldOrTheWholeNewState) {
  for (FileSteps steps : kBothWays) {
    SCOPED_TRACE(describe(steps));
    std::unique_ptr<World> world;
    const int calls = norvane::testing::fail_each_call_in_turn(
        [&](Fs& fs) {
          world = std::make_unique<World>();
          auto runner = world->runner(fs);
          world->renumber(runner, steps);
        },
        [&](const norvane::testing::FaultRun& run) {
          EXPECT_EQ(world->check_consistent(), !run.threw);
        });
    EXPECT_EQ(calls, steps == FileSteps::batch ? 4 : 2) << "two renames, a batch in two phases";
    ASSERT_TRUE(world->check_consistent()) << "the clean run renames";
    const auto line = JournalMirror(world->mirror_file()).last_record();
    ASSERT_TRUE(line);
    EXPECT_EQ((*line)["items"][0]["file_status"], "renamed");
    EXPECT_NE((*line)["backup_file"].get<std::string>().find("norvane-pre-renumber-"),
              std::string::npos);
  }
}

TEST(IdOperationRunner, AFailedCommitPutsTheFilesBack) {
  for (FileSteps steps : kBothWays) {
    SCOPED_TRACE(describe(steps));
    World world;
    auto runner = world.runner(Fs::real(), [](db::Transaction&) {
      throw db::Error(db::Error::Kind::other, 10, "disk I/O error");
    });
    EXPECT_THROW(world.renumber(runner, steps), db::Error);
    EXPECT_FALSE(world.check_consistent());
    EXPECT_FALSE(fs::exists(world.mirror_file()));
  }
}

// A file that cannot go back is not lost: the failure names where it is kept.
TEST(IdOperationRunner, AFailureReportsTheFilesItsRollbackCouldNotPutBack) {
  World world;
  auto runner = world.runner(Fs::real());
  long long recovery_id = 0;
  try {
    runner.run(BackupLabel::pre_renumber, [&](IdOperation& op) {
      const auto& entry = world.renumber_in(op, FileSteps::batch);
      write_file(world.pdfs / World::name(12), "another program's file");
      recovery_id = entry.items[0].id;
      throw std::runtime_error("disk I/O error");
    });
    ADD_FAILURE() << "the failure was not passed on";
  } catch (const FilesNotPutBack& e) {
    EXPECT_EQ(e.failure, "disk I/O error");
    const fs::path kept =
        world.pdfs / (World::name(12) + ".RECOVER-" + std::to_string(recovery_id));
    EXPECT_EQ(e.not_put_back, std::vector<std::string>{"could not restore " +
                                                       (world.pdfs / World::name(12)).string() +
                                                       "; file kept at " + kept.string()});
    EXPECT_EQ(read_file(kept), "%PDF-12");
  }
  EXPECT_EQ(read_file(world.pdfs / World::name(12)), "another program's file");
  EXPECT_EQ(read_file(world.pdfs / World::name(13)), "%PDF-13");
  EXPECT_EQ(find_movement(*world.db.conn(), world.ids[0])->pdf_number, 12);
  EXPECT_EQ(world.operations(), 0);
}

TEST(IdOperationRunner, AFailedBackupStopsTheOperationBeforeAnythingChanges) {
  World world;
  write_file(world.db.dir / "backups", "a file where the backups folder belongs");
  auto runner = world.runner(Fs::real());
  try {
    world.renumber(runner, FileSteps::batch);
    ADD_FAILURE() << "ran without a backup";
  } catch (const BackupFailed& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Backup failed, operation not run: ", 0), 0u);
  }
  fs::remove(world.db.dir / "backups");
  EXPECT_FALSE(world.check_consistent());
}

// A refused apply (a stale preview, a plan with reasons) must not take a backup: with ten kept
// per label, each refused attempt would push a good backup out.
TEST(IdOperationRunner, APrecheckRefusesBeforeTheBackupAndAgainInsideTheTransaction) {
  const struct {
    const char* name;
    int refuse_on_call;  // 1: before the backup; 2: inside the transaction
    bool backup_taken;
  } cases[] = {{"refused before the backup", 1, false},
               {"changed while the backup was taken", 2, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    auto runner = world.runner(Fs::real());
    for (int i = 0; i < kForcedBackupKeep; ++i) {
      world.clock.set(world.clock.now_utc() + std::chrono::minutes(1));
      take_forced_backup(*world.backups, BackupLabel::pre_renumber);
    }
    world.clock.set(world.clock.now_utc() + std::chrono::minutes(1));
    const auto before = world.backup_names();
    int calls = 0;
    const auto precheck = [&](db::Connection& conn) {
      // The check reads the rows it guards.
      EXPECT_EQ(conn.scalar("SELECT count(*) FROM movements").as_int(), 2);
      if (++calls == c.refuse_on_call) throw Conflict("stale");
    };
    EXPECT_THROW(runner.run({BackupLabel::pre_renumber, precheck,
                             [&](IdOperation& op) { world.renumber_in(op, FileSteps::batch); }}),
                 Conflict);
    EXPECT_EQ(calls, c.refuse_on_call);
    EXPECT_EQ(world.backup_names() != before, c.backup_taken);
    EXPECT_EQ(world.backup_names().size(), static_cast<size_t>(kForcedBackupKeep));
    EXPECT_FALSE(world.check_consistent());
    EXPECT_FALSE(fs::exists(world.mirror_file()));
  }
}

// A bulk delete writes its "delete" and its "revert" in one commit: both or neither.
TEST(IdOperationRunner, SeveralOperationsOfOneRunCommitAndMirrorTogether) {
  for (bool commit_fails : {false, true}) {
    SCOPED_TRACE(commit_fails ? "the commit fails" : "the commit succeeds");
    World world;
    auto runner = world.runner(Fs::real(), [&](db::Transaction& tx) {
      if (commit_fails) throw db::Error(db::Error::Kind::other, 13, "database or disk is full");
      tx.commit();
    });
    const auto run = [&] {
      return runner.run(BackupLabel::pre_batch_delete, [&](IdOperation& op) {
        KefraIdJournalItem deleted, reverted;
        deleted.movement_id = world.ids[0];
        reverted.movement_id = world.ids[1];
        op.record("delete", "Deleted 1 row(s); IDs left as gaps: #12", {deleted});
        op.record("revert", "Reverted no-PDF invoice #13 to a bank movement (ID freed)",
                  {reverted});
      });
    };
    if (commit_fails) {
      EXPECT_THROW(run(), db::Error);
      EXPECT_EQ(world.operations(), 0);
      EXPECT_FALSE(fs::exists(world.mirror_file()));
      continue;
    }
    const auto result = run();
    ASSERT_EQ(result.entries.size(), 2u);
    EXPECT_TRUE(result.mirror_ok);
    EXPECT_EQ(world.operations(), 2);
    const auto lines = JournalMirror(world.mirror_file()).recent_records({"delete", "revert"}, 5);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["op_type"], "delete");
    EXPECT_EQ(lines[0]["journal_id"], result.entries[0].operation.id);
    EXPECT_EQ(lines[1]["op_type"], "revert");
    EXPECT_EQ(lines[1]["journal_id"], result.entries[1].operation.id);
    EXPECT_EQ(lines[0]["backup_file"], lines[1]["backup_file"]) << "one backup for the run";
  }
}

// Undo of a renumber commits its reverse rename, then its rows: no other ID operation may run
// in between, and a failure in the second stage keeps the first.
TEST(IdOperationRunner, TheLockIsHeldAcrossACommitInsideTheRun) {
  World world;
  auto runner = world.runner(Fs::real());
  auto second = world.runner(Fs::real());
  std::atomic<bool> second_ran{false};
  std::thread other;
  const auto result = runner.run(std::nullopt, [&](IdOperation& op) {
    op.record("lock", "lock 0 invoice(s)", {});
    EXPECT_TRUE(op.commit());
    EXPECT_EQ(world.mirror_lines(), 1u) << "mirrored at its own commit";
    std::thread probe([] {
      if (id_operation_lock().try_lock()) {
        id_operation_lock().unlock();
        ADD_FAILURE() << "the lock was released at the commit";
      }
    });
    probe.join();
    other = std::thread([&] {
      second.run(std::nullopt, [&](IdOperation& op2) {
        second_ran = true;
        op2.record("unlock", "unlock 0 invoice(s)", {});
      });
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(second_ran) << "the second runner waits for the whole run";
    op.record("lock", "lock 0 invoice(s)", {});
  });
  other.join();
  EXPECT_EQ(result.entries.size(), 2u);
  const auto history = journal_history(*world.db.conn());
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(history[0].operation.op_type, "unlock") << "the second runner came last";
}

TEST(IdOperationRunner, AFailureAfterACommitInsideTheRunUndoesOnlyWhatCameAfter) {
  World world;
  auto runner = world.runner(Fs::real());
  const fs::path moved = world.pdfs / "14_acme.pdf.bak";
  EXPECT_THROW(runner.run(BackupLabel::pre_undo,
                          [&](IdOperation& op) {
                            world.renumber_in(op, FileSteps::batch);
                            op.commit();
                            const fs::path from = world.pdfs / World::name(14);
                            op.file_step(
                                "rename 14", [=](Fs& f) { return f.rename_noreplace(from, moved); },
                                [=](Fs& f) { return f.rename_noreplace(moved, from); });
                            op.record("lock", "lock 0 invoice(s)", {});
                            throw std::runtime_error("the second stage failed");
                          }),
               std::runtime_error);
  EXPECT_TRUE(world.check_consistent()) << "the first stage stays, whole";
  EXPECT_FALSE(fs::exists(moved));
  EXPECT_EQ(world.mirror_lines(), 1u);
}

// A rename that failed is recorded on its items ("failed:<reason>") for the next attempt,
// without a journal operation and without a mirror line.
TEST(IdOperationRunner, AFailureRecordIsCommittedWithoutAnOperation) {
  World world;
  auto runner = world.runner(Fs::real());
  const auto renumber = runner.run(BackupLabel::pre_renumber, [&](IdOperation& op) {
    std::vector<KefraIdJournalItem> items(1);
    items[0].movement_id = world.ids[0];
    op.record("renumber", "#12..#12 shifted by +2", std::move(items));
  });
  write_file(world.pdfs / World::name(14), "a foreign file");
  const auto before = world.pdf_files();

  const auto attempt = runner.run(std::nullopt, [&](IdOperation& op) {
    KefraIdJournalItem item = renumber.entries[0].items[0];
    const auto failures =
        op.file_batch({{item.id, world.pdfs / World::name(12), world.pdfs / World::name(14)}});
    ASSERT_EQ(failures.size(), 1u);
    item.file_status = failed_file_status(failures[0].reason);
    op.update_item(item);
    op.commit_failure();
  });
  EXPECT_TRUE(attempt.entries.empty());
  EXPECT_TRUE(attempt.mirror_ok);
  EXPECT_EQ(world.operations(), 1);
  EXPECT_EQ(world.mirror_lines(), 1u);
  EXPECT_EQ(world.pdf_files(), before);
  const auto items = operation_items(*world.db.conn(), renumber.entries[0].operation.id);
  EXPECT_EQ(items[0].file_status, "failed:batch aborted - target 14_acme.pdf exists");
}

TEST(IdOperationRunner, ABodyThatRecordsNothingChangesNothing) {
  World world;
  auto runner = world.runner(Fs::real());
  const auto result = runner.run(std::nullopt, [&](IdOperation& op) {
    op.conn().execute("UPDATE movements SET pdf_number = 20 WHERE pdf_number = 12");
  });
  EXPECT_TRUE(result.entries.empty());
  EXPECT_TRUE(result.mirror_ok);
  EXPECT_FALSE(world.check_consistent());
  EXPECT_FALSE(fs::exists(world.mirror_file()));
}

TEST(IdOperationRunner, RefusesMisuse) {
  World world;
  auto runner = world.runner(Fs::real());
  {
    db::Transaction outer(*world.db.database);
    EXPECT_THROW(runner.run(std::nullopt, kRecordLock), std::logic_error);
  }
  EXPECT_THROW(
      runner.run(std::nullopt, [&](IdOperation&) { runner.run(std::nullopt, kRecordLock); }),
      std::logic_error);
  // A commit carries an operation; a failure record carries none, and no file step either.
  EXPECT_THROW(runner.run(std::nullopt, [](IdOperation& op) { op.commit(); }), std::logic_error);
  EXPECT_THROW(runner.run(std::nullopt,
                          [](IdOperation& op) {
                            kRecordLock(op);
                            op.commit_failure();
                          }),
               std::logic_error);
  const fs::path from = world.pdfs / World::name(12), to = world.pdfs / "moved.pdf";
  EXPECT_THROW(runner.run(std::nullopt,
                          [&](IdOperation& op) {
                            op.file_step(
                                "rename 12", [=](Fs& f) { return f.rename_noreplace(from, to); },
                                [=](Fs& f) { return f.rename_noreplace(to, from); });
                            op.commit_failure();
                          }),
               std::logic_error);
  EXPECT_FALSE(world.check_consistent()) << "every refused run changed nothing";
}

TEST(IdOperationRunner, AMirrorFailureNeverUndoesTheCommitAndIsCaughtUpLater) {
  World world;
  fs::create_directories(world.mirror_file());  // the file's place is taken
  auto runner = world.runner(Fs::real());
  const auto result = world.renumber(runner, FileSteps::batch);
  EXPECT_FALSE(result.mirror_ok);
  EXPECT_TRUE(world.check_consistent());

  fs::remove(world.mirror_file());
  const auto next = runner.run(std::nullopt, kRecordLock);
  EXPECT_TRUE(next.mirror_ok);
  const auto late = JournalMirror(world.mirror_file()).recent_records({"renumber"}, 5);
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late[0]["late"], true);
}

TEST(IdOperationRunner, OperationsRunOneAtATime) {
  World world;
  auto runner = world.runner(Fs::real());
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        runner.run(std::nullopt, [&](IdOperation& op) {
          most = std::max(most.load(), ++inside);
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          kRecordLock(op);
          --inside;
        });
      }
    });
  }
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(most, 1);
  // Every operation mirrored exactly once, in id order.
  std::vector<long long> ids;
  for (const auto& r : JournalMirror(world.mirror_file()).recent_records({"lock"}, 100))
    ids.push_back(r["journal_id"]);
  std::vector<long long> expected(20);
  std::iota(expected.begin(), expected.end(), 1);
  EXPECT_EQ(ids, expected);
}

TEST(IdOperationRunner, TheEleventhForcedBackupOfALabelDropsOnlyItsOldest) {
  World world;
  auto runner = world.runner(Fs::real());
  std::set<std::string> others;
  for (BackupLabel label : kForcedBackupLabels) {
    if (label != BackupLabel::pre_delete) others.insert(take_forced_backup(*world.backups, label));
  }
  std::vector<std::string> names;
  for (int i = 0; i < 11; ++i) {
    world.clock.set(world.clock.now_utc() + std::chrono::minutes(1));
    names.push_back(take_forced_backup(*world.backups, BackupLabel::pre_delete));
  }
  const auto left = world.backup_names();
  EXPECT_EQ(left.size(), 10u + others.size());
  EXPECT_FALSE(left.count(names.front()));
  EXPECT_TRUE(left.count(names.back()));
  for (const auto& other : others)
    EXPECT_TRUE(left.count(other)) << other;
}

}  // namespace
}  // namespace norvane::kefra
