#include "modules/kefra/services/ids/lock_service.h"

#include <gtest/gtest.h>

#include "modules/kefra/models/kefra_test_db.h"
#include "modules/kefra/models/movement_rows.h"
#include "modules/kefra/services/ids/invoice_lock.h"

namespace norvane::kefra {
namespace {

class LockServiceTest : public KefraDbTest {
 protected:
  LockServiceTest() {
    for (long long n : {3, 4, 5}) {
      Movement m;
      m.has_pdf = true;
      m.pdf_number = n;
      ids.push_back(insert_movement(*db.conn(), m, clock));
    }
  }
  Movement row(long long id) { return *find_movement(*db.conn(), id); }
  long long operations() {
    return db.conn()->scalar("SELECT count(*) FROM kefra_id_journal").as_int();
  }

  FixedClock clock{*parse_timestamp("2026-03-01 10:00:00")};
  IdOperationRunner runner{{.db = *db.database,
                            .mirror = JournalMirror(db.dir / "journal" / "kefra-ids.jsonl"),
                            .clock = clock}};
  LockService locks{runner};
  std::vector<long long> ids;
};

TEST_P(LockServiceTest, OnlyRowsWhoseStateChangesAreLockedAndJournaled) {
  EXPECT_EQ(locks.lock({ids[2]}), 1);
  const auto result = locks.set_locked({ids[0], ids[0], ids[2], 999}, LockAction::lock);
  EXPECT_EQ(result.changed, 1);
  EXPECT_TRUE(result.mirror_ok);
  EXPECT_EQ(row(ids[0]).locked_at, clock.now_utc());
  EXPECT_FALSE(row(ids[1]).is_locked());

  auto conn = db.conn();
  const auto history = journal_history(*conn);
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].operation.op_type, "lock");
  EXPECT_EQ(history[0].operation.summary, "lock 1 invoice(s)");
  EXPECT_FALSE(history[0].operation.backup_file);
  const auto items = operation_items(*conn, history[0].operation.id);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].movement_id, ids[0]);
  EXPECT_EQ(items[0].old_pdf_number, 3);
  EXPECT_EQ(items[0].new_pdf_number, 3);
  const auto line = runner.mirror().last_record();
  ASSERT_TRUE(line);
  EXPECT_EQ((*line)["journal_id"], history[0].operation.id);
}

TEST_P(LockServiceTest, NothingToChangeJournalsNothing) {
  locks.lock(ids);
  const long long before = operations();
  for (const auto& request : {ids, std::vector<long long>{}, std::vector<long long>{999}}) {
    const auto result = locks.set_locked(request, LockAction::lock);
    EXPECT_EQ(result.changed, 0);
    EXPECT_TRUE(result.mirror_ok);
  }
  EXPECT_EQ(operations(), before);
}

TEST_P(LockServiceTest, UnlockingThawsTheInvoiceAndALockedOneRefusesEdits) {
  locks.lock({ids[1]});
  const Movement locked = row(ids[1]);
  try {
    ensure_unlocked(locked);
    ADD_FAILURE() << "a locked invoice accepted an edit";
  } catch (const InvoiceLocked& e) {
    EXPECT_EQ(e.kind(), Error::Kind::locked);
    EXPECT_EQ(std::string(e.what()), "Invoice #4 is locked - unlock it first.");
  }
  EXPECT_EQ(blocked_fields(locked, {"payment_date", "company_name"}),
            std::vector<std::string>{"company_name"});

  EXPECT_EQ(locks.unlock({ids[1], ids[0]}), 1);
  EXPECT_NO_THROW(ensure_unlocked(row(ids[1])));
  auto conn = db.conn();
  const auto latest = journal_history(*conn, 1);
  EXPECT_EQ(latest[0].operation.summary, "unlock 1 invoice(s)");
  EXPECT_EQ(latest_undoable(*conn)->id, latest[0].operation.id);
}

TEST_P(LockServiceTest, AFailedCommitLocksNothingAndJournalsNothing) {
  IdOperationRunner failing{{.db = *db.database,
                             .mirror = JournalMirror(db.dir / "journal" / "kefra-ids.jsonl"),
                             .clock = clock,
                             .commit = [](db::Transaction&) {
                               throw db::Error(db::Error::Kind::other, 10, "disk I/O error");
                             }}};
  EXPECT_THROW(LockService(failing).lock(ids), db::Error);
  for (long long id : ids)
    EXPECT_FALSE(row(id).is_locked());
  EXPECT_EQ(operations(), 0);
  EXPECT_FALSE(std::filesystem::exists(db.dir / "journal" / "kefra-ids.jsonl"));
  EXPECT_EQ(locks.lock(ids), 3) << "the next operation runs normally";
}

INSTANTIATE_TEST_SUITE_P(Engines, LockServiceTest, norvane::testing::kAllBackends,
                         norvane::testing::backend_name);

}  // namespace
}  // namespace norvane::kefra
