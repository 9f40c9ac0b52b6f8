#include "modules/kefra/services/storage/invoice_ids.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "core/settings.h"
#include "tests/support/temp_dir.h"

namespace norvane::kefra {
namespace {

namespace fs = std::filesystem;
using norvane::testing::write_file;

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

TEST(IdsInUse, TheTreeScanReadsTheIdOfStoredNamesAtAnyDepth) {
  struct Case {
    const char* file;  // under the invoice folder
    long long prefix;  // found with IDs in front of the name
    long long suffix;  // found when names may also end in the ID
  };
  const Case cases[] = {
      {"3_acme.pdf", 3, 3},
      {"2025/Q1/12_acme (2).pdf", 12, 12},
      {"2026/04-Apr/0042_old export.pdf", 42, 42},
      {"2026/Q2/deeper/still/7_x.pdf", 7, 7},
      {"acme_57.pdf", 0, 57},
      {"2026/Q1/acme_5_8.jpeg", 0, 8},
      {"acme.pdf", 0, 0},
      {"12.pdf", 0, 0},
      {"_12_acme.pdf", 0, 0},
      {"0_acme.pdf", 0, 0},
      {"x12_acme.pdf", 0, 0},
      {"1_2/notes.txt", 0, 0},              // a folder's name is no ID
      {"20240315103000_scan.pdf", 0, 0},    // a time stamp: longer than any ID
      {"2026/Q1/.9_acme.pdf.tmp-1", 0, 0},  // a file being written
  };
  for (const auto& c : cases) {
    norvane::testing::TempDir dir;
    write_file(dir / "invoices" / c.file, "%PDF-");
    EXPECT_EQ(highest_id_in_tree(dir / "invoices", false), c.prefix) << c.file;
    EXPECT_EQ(highest_id_in_tree(dir / "invoices", true), c.suffix) << c.file;
  }
  norvane::testing::TempDir dir;
  for (const auto& c : cases)
    write_file(dir / "invoices" / c.file, "%PDF-");
  EXPECT_EQ(highest_id_in_tree(dir / "invoices", false), 42);
  EXPECT_EQ(highest_id_in_tree(dir / "missing", false), 0);
}

TEST(IdsInUse, TheMirrorScanTakesOldAndNewIdsOfValidRecordsOnly) {
  norvane::testing::TempDir dir;
  EXPECT_EQ(highest_id_in_mirror(dir / "kefra-ids.jsonl"), 0) << "no mirror yet";
  write_file(dir / "kefra-ids.jsonl",
             R"({"journal_id": 1, "op_type": "renumber", "items": [{"old_pdf_number": 5, )"
             R"("new_pdf_number": 15}, {"old_pdf_number": 6, "new_pdf_number": 16}]})"
             "\n"
             R"({"journal_id": 2, "op_type": "delete", "items": [{"old_pdf_number": 21, )"
             R"("new_pdf_number": null}]})"
             "\n"
             R"({"journal_id": true, "items": [{"old_pdf_number": 900}]})"
             "\n"
             R"(not json {"old_pdf_number": 800})"
             "\n"
             R"({"journal_id": 3, "items": [{"new_pdf_number": "700"}, 650]})"
             "\n"
             R"({"journal_id": 4, "op_type": "delete", "items": [{"old_pdf_number": 600)");
  EXPECT_EQ(highest_id_in_mirror(dir / "kefra-ids.jsonl"), 21);
}

class CounterRaiseTest : public InvoiceIdsTest {
 protected:
  fs::path invoices() const { return dir / "kefra" / "invoices"; }
  fs::path mirror() const { return dir / "journal" / "kefra-ids.jsonl"; }
  InvoiceIds scanning{
      *db, IdEvidence{[this]() -> std::optional<fs::path> { return invoices(); }, mirror()}};
};

TEST_F(CounterRaiseTest, TheCounterIsRaisedPastIdsOnDiskAndAllocationStaysAbove) {
  EXPECT_EQ(scanning.raise_past_ids_in_use(), std::nullopt) << "nothing stored yet";
  EXPECT_EQ(AppSetting::get(*db, "next_pdf_id"), std::nullopt) << "and nothing written";

  write_file(invoices() / "2026" / "Q1" / "3_acme.pdf", "%PDF-");
  AppSetting::set(*db, "next_pdf_id", "2");  // as an older backup left it
  EXPECT_EQ(scanning.raise_past_ids_in_use(), (CounterRaise{4, 3}));
  EXPECT_EQ(AppSetting::get(*db, "next_pdf_id"), "4");
  EXPECT_EQ(counter_raise_notice(*scanning.last_raise()),
            "The invoice ID counter was raised to #4: IDs up to #3 are in use by stored PDFs or "
            "the ID journal.");

  write_file(mirror(), R"({"journal_id": 7, "items": [{"old_pdf_number": 9}]})"
                       "\n");
  EXPECT_EQ(scanning.raise_past_ids_in_use(), (CounterRaise{10, 9})) << "the mirror counts too";
  AppSetting::set(*db, "next_pdf_id", "40");
  EXPECT_EQ(scanning.raise_past_ids_in_use(), std::nullopt) << "a counter ahead stays";
  EXPECT_EQ(AppSetting::get(*db, "next_pdf_id"), "40");
  EXPECT_EQ(scanning.last_raise(), (CounterRaise{10, 9})) << "the last raise is still told";

  // A counter set back after the scan (by hand, or a restore) never hands out an ID in use.
  AppSetting::set(*db, "next_pdf_id", "1");
  EXPECT_EQ(scanning.next_pdf_number(), 10);
  EXPECT_EQ(scanning.next_pdf_number(), 11);
}

TEST_F(CounterRaiseTest, FilesSetAsideByARestoreStillCount) {
  write_file(invoices() / "2026" / "Q1" / "2_acme.pdf", "%PDF-");
  write_file(dir / "kefra" / "invoices.pre-restore-20270102-101500" / "2026" / "Q1" / "6_b.pdf",
             "%PDF-");
  write_file(dir / "kefra" / "other" / "80_c.pdf", "%PDF-");
  EXPECT_EQ(scanning.raise_past_ids_in_use(), (CounterRaise{7, 6}));
}

TEST_F(CounterRaiseTest, SuffixNamesCountWhenIdsAreWrittenAtTheEnd) {
  write_file(invoices() / "2026" / "Q1" / "acme_5.pdf", "%PDF-");
  EXPECT_EQ(scanning.raise_past_ids_in_use(), std::nullopt);
  AppSetting::set(*db, "pdf_id_position", "suffix");
  EXPECT_EQ(scanning.raise_past_ids_in_use(), (CounterRaise{6, 5}));
}

}  // namespace
}  // namespace norvane::kefra
