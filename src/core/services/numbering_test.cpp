#include "core/services/numbering.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "tests/support/temp_dir.h"

namespace norvane {
namespace {

TimePoint at(const char* stamp) {
  return *parse_timestamp(stamp);
}

class NumberingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db = std::make_shared<db::SqliteDatabase>(dir / "norvane.db");
    schema::Metadata metadata;
    declare_settings_tables(metadata);
    schema::create_all(*db->lease(), metadata);
  }
  void set_counters(long long year, long long invoice, long long offer = 1) {
    db->lease()->execute(
        "UPDATE company_settings SET current_year = ?, next_invoice_seq = ?, next_offer_seq = ? "
        "WHERE id = 1",
        {year, invoice, offer});
  }
  norvane::testing::TempDir dir;
  std::shared_ptr<db::SqliteDatabase> db;
};

TEST_F(NumberingTest, FormatsEachDocumentType) {
  auto settings = CompanySettings::get(*db, FixedClock(at("2026-05-01 10:00:00")));
  EXPECT_EQ(format_number(settings, "offer", 6, 2026), "OFF-2026-0006");
  EXPECT_EQ(format_number(settings, "credit_note", 12, 2026), "CN-2026-0012");
  EXPECT_EQ(format_number(settings, "invoice", 12345, 2026), "2026-12345");
  EXPECT_EQ(format_number(settings, "packing_note", 42, 2026), "2026-0042");
}

TEST_F(NumberingTest, ANewYearStartsAtOneAndCountersMoveOn) {
  FixedClock clock(at("2027-01-02 09:00:00"));
  CompanySettings::get(*db, clock);
  set_counters(2026, 57, 6);
  LocalSequenceNumbering numbering(db, clock);
  EXPECT_EQ(numbering.peek("invoice"), "2027-0001");
  EXPECT_EQ(numbering.next("invoice"), "2027-0001");
  EXPECT_EQ(numbering.next("invoice"), "2027-0002");
  EXPECT_EQ(numbering.next("offer"), "OFF-2027-0001");
  EXPECT_EQ(numbering.peek("invoice"), "2027-0003");
}

TEST_F(NumberingTest, AClockSetBackNeverReissuesNumbers) {
  FixedClock clock(at("2026-12-31 23:00:00"));
  CompanySettings::get(*db, clock);
  set_counters(2027, 15);
  LocalSequenceNumbering numbering(db, clock);
  EXPECT_EQ(numbering.next("invoice"), "2027-0015");
  EXPECT_EQ(CompanySettings::get(*db, clock).integer("current_year"), 2027);
  EXPECT_EQ(CompanySettings::get(*db, clock).integer("next_invoice_seq"), 16);
}

TEST_F(NumberingTest, ANumberTakenInsideAFailedTransactionIsNotSpent) {
  FixedClock clock(at("2026-05-01 10:00:00"));
  LocalSequenceNumbering numbering(db, clock);
  {
    db::Transaction tx(*db);
    EXPECT_EQ(numbering.next("invoice"), "2026-0001");
  }  // the document was never saved
  EXPECT_EQ(numbering.next("invoice"), "2026-0001");
}

TEST_F(NumberingTest, ConcurrentCallersNeverShareANumber) {
  FixedClock clock(at("2026-05-01 10:00:00"));
  LocalSequenceNumbering numbering(db, clock);
  std::mutex mutex;
  std::set<std::string> numbers;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        auto n = numbering.next("invoice");
        std::lock_guard lock(mutex);
        numbers.insert(n);
      }
    });
  }
  for (auto& th : threads)
    th.join();
  EXPECT_EQ(numbers.size(), 100u);
  EXPECT_EQ(*numbers.rbegin(), "2026-0100");
  EXPECT_THROW(consume_seq(*db, "id", clock), std::invalid_argument);
}

TEST_F(NumberingTest, CountersOnlyMoveForwardPastIssuedNumbers) {
  db->lease()->exec("CREATE TABLE invoices (id INTEGER PRIMARY KEY, number TEXT)");
  db->lease()->exec(
      "INSERT INTO invoices (number) VALUES ('2026-0042'), (' 2026-0007 '), ('CN-2026-0003'), "
      "('2025-0100'), (NULL), ('draft')");
  const FixedClock clock(at("2026-05-01 10:00:00"));
  CompanySettings::get(*db, clock);
  set_counters(2026, 43);
  auto row = CompanySettings::get(*db, clock);
  struct Case {
    nlohmann::json submitted;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {{{"next_invoice_seq", 43}, {"current_year", 2026}}, std::nullopt},  // unchanged
      {{{"next_invoice_seq", "100"}}, std::nullopt},
      {{{"next_invoice_seq", 42}},
       "Next invoice # must be greater than 42: invoice number 42 for 2026 has already been "
       "issued. Counters can only move forward."},
      {{{"next_invoice_seq", 0}}, "Next invoice # must be 1 or higher."},
      {{{"next_creditnote_seq", 3}},
       "Next credit-note # must be greater than 3: credit note number 3 for 2026 has already "
       "been issued. Counters can only move forward."},
      {{{"current_year", 2025}},
       "Current year cannot be set to 2025: documents are already numbered in 2026."},
      {{{"next_invoice_seq", "ten"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(counter_update_error(*db, row, c.submitted), c.error) << c.submitted.dump();
  }
}

}  // namespace
}  // namespace norvane
