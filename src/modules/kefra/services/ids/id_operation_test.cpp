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

// A data directory with invoices #12 and #14 filed as pdfs/<n>_acme.pdf, and the operation a
// renumber with its file renames will run: each number and file name goes up by one.
struct World {
  World() {
    fs::create_directories(pdfs);
    for (long long n : {12, 14}) {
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
    backups = std::make_unique<BackupService>(BackupService::Options{.data_dir = db.dir.path(),
                                                                     .db = *db.database,
                                                                     .module_files = files,
                                                                     .clock = clock,
                                                                     .fs = fs});
    IdOperationRunner::Options options{.db = *db.database,
                                       .backups = backups.get(),
                                       .mirror = JournalMirror(mirror_file()),
                                       .clock = clock,
                                       .fs = fs};
    if (commit) options.commit = std::move(commit);
    return IdOperationRunner(std::move(options));
  }

  IdOperationRunner::Result renumber(IdOperationRunner& runner) {
    return runner.run("pre-renumber", [&](IdOperation& op) {
      std::vector<KefraIdJournalItem> items;
      for (long long id : ids) {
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
        items.push_back(item);
      }
      auto& entry = op.record("renumber", "#12..#14 shifted by +1", std::move(items));
      for (auto& item : entry.items) {
        const fs::path from = pdfs / *item.old_pdf_filename, to = pdfs / *item.new_pdf_filename;
        op.file_step(
            "rename " + from.filename().string(),
            [=](Fs& f) { return f.rename_noreplace(from, to); },
            [=](Fs& f) { return f.rename_noreplace(to, from); });
        item.file_status = journal_file_status::kRenamed;
        op.update_item(item);
      }
    });
  }

  fs::path mirror_file() const { return db.dir / "journal" / "kefra-ids.jsonl"; }
  std::set<std::string> pdf_files() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(pdfs))
      names.insert(e.path().filename().string());
    return names;
  }

  // The whole old state or the whole new state, never a mix; true for the new one.
  bool check_consistent() {
    auto conn = db.conn();
    EXPECT_EQ(conn->scalar("PRAGMA integrity_check").as_text(), "ok");
    const long long ops = conn->scalar("SELECT count(*) FROM kefra_id_journal").as_int();
    const long long items = conn->scalar("SELECT count(*) FROM kefra_id_journal_item").as_int();
    const bool renumbered = find_movement(*conn, ids[0])->pdf_number == 13;
    std::set<std::string> expected;
    for (size_t i = 0; i < ids.size(); ++i) {
      const long long old_number = i == 0 ? 12 : 14;
      const long long number = renumbered ? old_number + 1 : old_number;
      const Movement m = *find_movement(*conn, ids[i]);
      EXPECT_EQ(m.pdf_number, number);
      EXPECT_EQ(m.pdf_filename, name(number));
      EXPECT_EQ(read_file(pdfs / name(number)), "%PDF-" + std::to_string(old_number));
      expected.insert(name(number));
    }
    EXPECT_EQ(pdf_files(), expected) << "no file lost or left over";
    EXPECT_EQ(ops, renumbered ? 1 : 0);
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
  std::unique_ptr<BackupService> backups;
  std::vector<long long> ids;
};

TEST(IdOperationRunner, AFileSystemFailureAtAnyCallLeavesTheWholeOldOrTheWholeNewState) {
  std::unique_ptr<World> world;
  const int calls = norvane::testing::fail_each_call_in_turn(
      [&](Fs& fs) {
        world = std::make_unique<World>();
        auto runner = world->runner(fs);
        world->renumber(runner);
      },
      [&](const norvane::testing::FaultRun& run) {
        EXPECT_EQ(world->check_consistent(), !run.threw);
      });
  EXPECT_EQ(calls, 2) << "two renames";
  ASSERT_TRUE(world->check_consistent()) << "the clean run renames";
  const auto line = JournalMirror(world->mirror_file()).last_record();
  ASSERT_TRUE(line);
  EXPECT_EQ((*line)["items"][0]["file_status"], "renamed");
  EXPECT_NE((*line)["backup_file"].get<std::string>().find("norvane-pre-renumber-"),
            std::string::npos);
}

TEST(IdOperationRunner, AFailedCommitPutsTheFileBack) {
  World world;
  auto runner = world.runner(Fs::real(), [](db::Transaction&) {
    throw db::Error(db::Error::Kind::other, 10, "disk I/O error");
  });
  EXPECT_THROW(world.renumber(runner), db::Error);
  EXPECT_FALSE(world.check_consistent());
  EXPECT_FALSE(fs::exists(world.mirror_file()));
}

TEST(IdOperationRunner, AFailedBackupStopsTheOperationBeforeAnythingChanges) {
  World world;
  write_file(world.db.dir / "backups", "a file where the backups folder belongs");
  auto runner = world.runner(Fs::real());
  try {
    world.renumber(runner);
    ADD_FAILURE() << "ran without a backup";
  } catch (const BackupFailed& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Backup failed, operation not run: ", 0), 0u);
  }
  fs::remove(world.db.dir / "backups");
  EXPECT_FALSE(world.check_consistent());
}

TEST(IdOperationRunner, AMirrorFailureNeverUndoesTheCommitAndIsCaughtUpLater) {
  World world;
  fs::create_directories(world.mirror_file());  // the file's place is taken
  auto runner = world.runner(Fs::real());
  const auto result = world.renumber(runner);
  EXPECT_FALSE(result.mirror_ok);
  EXPECT_TRUE(world.check_consistent());

  fs::remove(world.mirror_file());
  const auto next =
      runner.run(std::nullopt, [](IdOperation& op) { op.record("lock", "lock 0 invoice(s)", {}); });
  EXPECT_TRUE(next.mirror_ok);
  const auto late = JournalMirror(world.mirror_file()).recent_records({"renumber"}, 5);
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late[0]["late"], true);
}

TEST(IdOperationRunner, ABodyThatRecordsNothingChangesNothing) {
  World world;
  auto runner = world.runner(Fs::real());
  const auto result = runner.run(std::nullopt, [&](IdOperation& op) {
    op.conn().execute("UPDATE movements SET pdf_number = 13 WHERE pdf_number = 12");
  });
  EXPECT_FALSE(result.entry);
  EXPECT_TRUE(result.mirror_ok);
  EXPECT_FALSE(world.check_consistent());
  EXPECT_FALSE(fs::exists(world.mirror_file()));
}

TEST(IdOperationRunner, RefusesToRunInsideACallersTransactionOrItself) {
  World world;
  auto runner = world.runner(Fs::real());
  const auto record = [](IdOperation& op) { op.record("lock", "lock 0 invoice(s)", {}); };
  {
    db::Transaction outer(*world.db.database);
    EXPECT_THROW(runner.run(std::nullopt, record), std::logic_error);
  }
  EXPECT_THROW(runner.run(std::nullopt, [&](IdOperation&) { runner.run(std::nullopt, record); }),
               std::logic_error);
  EXPECT_FALSE(world.check_consistent());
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
          op.record("lock", "lock 0 invoice(s)", {});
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
  const std::string other = take_forced_backup(*world.backups, "pre-undo");
  std::vector<std::string> names;
  for (int i = 0; i < 11; ++i) {
    world.clock.set(world.clock.now_utc() + std::chrono::minutes(1));
    names.push_back(take_forced_backup(*world.backups, "pre-delete"));
  }
  std::set<std::string> left;
  for (const auto& b : world.backups->list())
    left.insert(b.filename);
  EXPECT_EQ(left.size(), 11u);
  EXPECT_FALSE(left.count(names.front()));
  EXPECT_TRUE(left.count(names.back()));
  EXPECT_TRUE(left.count(other));
  EXPECT_THROW(take_forced_backup(*world.backups, "pre-nothing"), std::logic_error);
}

}  // namespace
}  // namespace norvane::kefra
