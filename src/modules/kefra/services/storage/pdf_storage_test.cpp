#include "modules/kefra/services/storage/pdf_storage.h"

#include <gtest/gtest.h>

#include "core/settings.h"
#include "tests/support/temp_dir.h"

namespace norvane::kefra {
namespace {

class PdfStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db = std::make_shared<db::SqliteDatabase>(dir / "norvane.db");
    schema::Metadata metadata;
    declare_settings_tables(metadata);
    schema::create_all(*db->lease(), metadata);
    storage = std::make_unique<PdfStorage>(*db, dir.path());
  }
  norvane::testing::TempDir dir;
  std::shared_ptr<db::SqliteDatabase> db;
  std::unique_ptr<PdfStorage> storage;
};

TEST_F(PdfStorageTest, AllocationReadsAnyStoredTextSafely) {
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
    EXPECT_EQ(storage->next_pdf_number(), c.issued) << c.stored.value_or("absent");
    EXPECT_EQ(AppSetting::get(*db, "next_pdf_id"), c.next);
  }
}

TEST_F(PdfStorageTest, ARolledBackAllocationGivesTheNumberBack) {
  AppSetting::set(*db, "next_pdf_id", "10");
  {
    db::Transaction tx(*db);
    EXPECT_EQ(storage->next_pdf_number(), 10);
  }
  EXPECT_EQ(storage->next_pdf_number(), 10);
}

TEST_F(PdfStorageTest, CounterWritesNeverReissueNumbers) {
  db->lease()->exec("CREATE TABLE movements (id INTEGER PRIMARY KEY, pdf_number INTEGER)");
  db->lease()->exec("INSERT INTO movements (pdf_number) VALUES (57)");
  EXPECT_NO_THROW(storage->check_counter_write(70, 60));
  try {
    storage->check_counter_write(55, 60);
    FAIL();
  } catch (const CounterBelowIssued& e) {
    EXPECT_STREQ(e.what(),
                 "The next invoice ID cannot be lowered to 55: ID 57 is already issued, so it "
                 "would be issued twice. The lowest allowed value is 58.");
  }
  EXPECT_NO_THROW(storage->check_counter_write(58, 60));

  db->lease()->exec(
      "CREATE TABLE kefra_id_journal (id INTEGER PRIMARY KEY, op_type TEXT);"
      "CREATE TABLE kefra_id_journal_item (id INTEGER PRIMARY KEY, journal_id INTEGER, "
      "old_pdf_number INTEGER, file_status TEXT);"
      "INSERT INTO kefra_id_journal VALUES (1, 'delete');"
      "INSERT INTO kefra_id_journal_item VALUES (1, 1, 59, 'purged');");
  try {
    storage->check_counter_write(58, 60);
    FAIL();
  } catch (const CounterBelowIssued& e) {
    EXPECT_NE(std::string(e.what()).find("ID 59 belonged to a deleted invoice"), std::string::npos);
  }
  EXPECT_THROW(storage->check_counter_write(0, 1), CounterBelowIssued);
}

TEST_F(PdfStorageTest, EmittedInvoicesCanGoUnnumbered) {
  EXPECT_TRUE(storage->should_number("emitted"));
  AppSetting::set(*db, "no_pdf_id_for_income", "true");
  EXPECT_FALSE(storage->should_number("emitted"));
  EXPECT_TRUE(storage->should_number("received"));
}

TEST_F(PdfStorageTest, PortablePathsSurviveAMovedDataDirectory) {
  const auto file = dir / "kefra/invoices/2025/Q1/3_acme.pdf";
  norvane::testing::write_file(file, "%PDF");
  EXPECT_EQ(storage->to_portable(file), "kefra/invoices/2025/Q1/3_acme.pdf");
  EXPECT_EQ(storage->to_portable("/elsewhere/x.pdf"), "/elsewhere/x.pdf");
  norvane::testing::TempDir moved;
  PdfStorage elsewhere(*db, moved.path());
  EXPECT_EQ(elsewhere.from_portable("kefra/invoices/2025/Q1/3_acme.pdf"),
            moved / "kefra/invoices/2025/Q1/3_acme.pdf");
}

TEST_F(PdfStorageTest, NamesNeverOverwriteAndPeriodsFollowTheMode) {
  norvane::testing::write_file(dir / "12_acme.pdf", "a");
  norvane::testing::write_file(dir / "12_acme (2).pdf", "b");
  EXPECT_EQ(unique_dest(dir / "12_acme.pdf"), dir / "12_acme (3).pdf");
  EXPECT_EQ(unique_dest(dir / "12_acme (2).pdf"), dir / "12_acme (2) (2).pdf");
  EXPECT_EQ(unique_dest(dir / "new.pdf"), dir / "new.pdf");
  EXPECT_EQ(period_folder({2026, 5, 3}, "quarter"), "Q2");
  EXPECT_EQ(period_folder({2026, 12, 3}, "month"), "12-Dec");
  EXPECT_EQ(period_folder({2026, 1, 3}, "weekly"), "Q1");
}

TEST_F(PdfStorageTest, FreshInstallDetection) {
  EXPECT_TRUE(storage->is_fresh_install());
  AppSetting::set(*db, "pdf_storage_folder", "/media/usb");
  EXPECT_FALSE(storage->is_fresh_install());
  db->lease()->exec("DELETE FROM app_settings");
  db->lease()->exec("CREATE TABLE movements (id INTEGER PRIMARY KEY)");
  EXPECT_FALSE(storage->is_fresh_install());
}

}  // namespace
}  // namespace norvane::kefra
