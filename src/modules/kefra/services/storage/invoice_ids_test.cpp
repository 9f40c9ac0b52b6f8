#include "modules/kefra/services/storage/invoice_ids.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "core/settings.h"
#include "tests/support/temp_dir.h"

namespace norvane::kefra {
namespace {

class InvoiceIdsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    schema::Metadata metadata;
    declare_settings_tables(metadata);
    schema::create_all(*db->lease(), metadata);
  }
  norvane::testing::TempDir dir;
  std::shared_ptr<db::SqliteDatabase> db = std::make_shared<db::SqliteDatabase>(dir / "norvane.db");
  InvoiceIds ids{*db};
};

TEST_F(InvoiceIdsTest, AllocationReadsAnyStoredTextSafely) {
  struct Case {
    std::optional<std::string> stored;
    long long issued;
    std::string next;
  };
  const Case cases[] = {{std::nullopt, 1, "2"}, {"0", 1, "2"},    {"abc", 1, "2"},
                        {"", 1, "2"},           {"57", 57, "58"}, {" 7 ", 7, "8"}};
  for (const auto& c : cases) {
    db->lease()->exec("DELETE FROM app_settings");
    if (c.stored) AppSetting::set(*db, "next_pdf_id", c.stored);
    EXPECT_EQ(ids.next_pdf_number(), c.issued) << c.stored.value_or("absent");
    EXPECT_EQ(AppSetting::get(*db, "next_pdf_id"), c.next);
  }
}

TEST_F(InvoiceIdsTest, ARolledBackAllocationGivesTheNumberBack) {
  AppSetting::set(*db, "next_pdf_id", "10");
  {
    db::Transaction tx(*db);
    EXPECT_EQ(ids.next_pdf_number(), 10);
  }
  EXPECT_EQ(ids.next_pdf_number(), 10);
}

TEST_F(InvoiceIdsTest, CounterWritesNeverReissueNumbers) {
  db->lease()->exec("CREATE TABLE movements (id INTEGER PRIMARY KEY, pdf_number INTEGER)");
  db->lease()->exec("INSERT INTO movements (pdf_number) VALUES (57)");
  EXPECT_NO_THROW(ids.check_counter_write(70, 60));
  try {
    ids.check_counter_write(55, 60);
    FAIL();
  } catch (const CounterBelowIssued& e) {
    EXPECT_STREQ(e.what(),
                 "The next invoice ID cannot be lowered to 55: ID 57 is already issued, so it "
                 "would be issued twice. The lowest allowed value is 58.");
  }
  EXPECT_NO_THROW(ids.check_counter_write(58, 60));

  db->lease()->exec(
      "CREATE TABLE kefra_id_journal (id INTEGER PRIMARY KEY, op_type TEXT);"
      "CREATE TABLE kefra_id_journal_item (id INTEGER PRIMARY KEY, journal_id INTEGER, "
      "old_pdf_number INTEGER, file_status TEXT);"
      "INSERT INTO kefra_id_journal VALUES (1, 'delete');"
      "INSERT INTO kefra_id_journal_item VALUES (1, 1, 59, 'purged');");
  try {
    ids.check_counter_write(58, 60);
    FAIL();
  } catch (const CounterBelowIssued& e) {
    EXPECT_NE(std::string(e.what()).find("ID 59 belonged to a deleted invoice"), std::string::npos);
  }
  EXPECT_THROW(ids.check_counter_write(0, 1), CounterBelowIssued);
}

TEST_F(InvoiceIdsTest, EmittedInvoicesCanGoUnnumbered) {
  EXPECT_TRUE(ids.should_number("emitted"));
  AppSetting::set(*db, "no_pdf_id_for_income", "true");
  EXPECT_FALSE(ids.should_number("emitted"));
  EXPECT_TRUE(ids.should_number("received"));
}

TEST_F(InvoiceIdsTest, ConcurrentAllocatorsNeverShareANumber) {
  AppSetting::set(*db, "next_pdf_id", "100");
  constexpr int kThreads = 4;
  constexpr int kEach = 15;
  std::vector<std::vector<long long>> issued(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        db::Transaction tx(*db, db::Transaction::Mode::deferred);
        const long long number = ids.next_pdf_number();
        // Every third allocation is rolled back: its number must come back, not be skipped.
        if (i % 3 == 2) continue;
        tx.commit();
        issued[t].push_back(number);
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  std::set<long long> all;
  size_t count = 0;
  for (const auto& list : issued) {
    all.insert(list.begin(), list.end());
    count += list.size();
  }
  EXPECT_EQ(all.size(), count) << "a number was issued twice";
  EXPECT_EQ(*all.begin(), 100);
  EXPECT_EQ(*all.rbegin(), 100 + static_cast<long long>(count) - 1) << "a number was skipped";
}

}  // namespace
}  // namespace norvane::kefra
