#include "modules/kefra/models/kefra_tables.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "modules/kefra/models/kefra_test_db.h"

namespace norvane::kefra {
namespace {

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(KefraTables, DeclaresElevenModuleTablesThatCreateCleanlyTwice) {
  KefraTestDb db;
  const std::vector<std::string> expected = {
      "category",           "kefra_project_tags",   "exclusion_rules",
      "supplier_templates", "bank_templates",       "movements",
      "match_rejections",   "bank_row_splits",      "match_ledger_entries",
      "kefra_id_journal",   "kefra_id_journal_item"};
  std::vector<std::string> declared;
  for (const auto& t : db.metadata.tables()) {
    declared.push_back(t.name);
    EXPECT_EQ(t.owner, "kefra") << t.name;
  }
  EXPECT_EQ(declared, expected);

  auto conn = db.conn();
  for (const auto& name : expected)
    EXPECT_TRUE(conn->has_table(name)) << name;
  // The migrator creates whatever is missing on every boot: a second run must be harmless.
  EXPECT_NO_THROW(schema::create_all(*conn, db.metadata));
  EXPECT_EQ(conn->columns("movements").size(), 64u);
}

TEST(KefraTables, MovementIndexesFollowTheNamingRule) {
  KefraTestDb db;
  auto conn = db.conn();
  const auto indexes = conn->index_names("movements");
  for (const char* name :
       {"ix_movements_has_pdf", "ix_movements_direction", "ix_movements_pdf_number",
        "ix_movements_credit_note_suspected", "ix_movements_invoice_date",
        "ix_movements_value_date", "ix_movements_split_group", "ix_movements_category_id",
        "ix_movements_contact_id", "ix_movements_pdf_direction_invoice_date"}) {
    EXPECT_TRUE(contains(indexes, name)) << name;
  }
  auto sql = conn->scalar("SELECT sql FROM sqlite_master WHERE name = ?",
                          {"ix_movements_pdf_direction_invoice_date"})
                 .as_text();
  EXPECT_NE(sql.find("\"invoice_date\" DESC"), std::string::npos) << sql;
  auto unique = conn->scalar("SELECT \"unique\" FROM pragma_index_list('movements') WHERE name = ?",
                             {"ix_movements_pdf_number"});
  EXPECT_EQ(unique.as_int(), 1);
}

TEST(KefraTables, BankDedupConstraintBindsOnlyBankRows) {
  KefraTestDb db;
  auto conn = db.conn();
  const std::string insert =
      "INSERT INTO movements (has_pdf, has_bank_row, direction, value_date, original_amount, "
      "reason) VALUES (?, ?, 'received', ?, ?, ?)";
  conn->execute(insert, {false, true, "2025-03-01", "-50.00", "CARD 1234"});
  try {
    conn->execute(insert, {false, true, "2025-03-01", "-50.00", "CARD 1234"});
    FAIL() << "a duplicate bank row was accepted";
  } catch (const db::Error& e) {
    EXPECT_EQ(e.kind(), db::Error::Kind::constraint);
    EXPECT_NE(std::string(e.what()).find("original_amount"), std::string::npos) << e.what();
  }
  // Same text spelled differently is still the same amount once stored.
  EXPECT_THROW(conn->execute(insert, {false, true, "2025-03-01", "-50", "CARD 1234"}), db::Error);
  // Another description is another row.
  conn->execute(insert, {false, true, "2025-03-01", "-50.00", "CARD 9999"});
  // Invoice-only rows carry nulls, which never collide.
  conn->execute(insert, {true, false, nullptr, nullptr, nullptr});
  conn->execute(insert, {true, false, nullptr, nullptr, nullptr});
  EXPECT_EQ(conn->scalar("SELECT count(*) FROM movements").as_int(), 4);
}

TEST(KefraTables, InvoiceIdsAndRejectedPairsAreUnique) {
  KefraTestDb db;
  auto conn = db.conn();
  const std::string insert =
      "INSERT INTO movements (has_pdf, has_bank_row, direction, pdf_number) VALUES (1, 0, "
      "'received', ?)";
  conn->execute(insert, {12});
  EXPECT_THROW(conn->execute(insert, {12}), db::Error);
  conn->execute(insert, {nullptr});
  conn->execute(insert, {nullptr});

  const std::string reject =
      "INSERT INTO match_rejections (pdf_movement_id, bank_movement_id) VALUES (?, ?)";
  conn->execute(reject, {1, 2});
  conn->execute(reject, {2, 1});
  EXPECT_THROW(conn->execute(reject, {1, 2}), db::Error);
}

TEST(KefraTables, ServerDefaultFillsCreditNoteFlag) {
  KefraTestDb db;
  auto conn = db.conn();
  conn->execute("INSERT INTO movements (has_pdf, has_bank_row, direction) VALUES (1, 0, 'x')");
  EXPECT_EQ(conn->scalar("SELECT credit_note_suspected FROM movements").as_int(), 0);
  // Application-side defaults stay out of the DDL: a column added later reads null in old rows.
  EXPECT_TRUE(conn->scalar("SELECT fiscal_category FROM movements").is_null());
}

TEST(KefraTables, JournalIdsAreNeverReused) {
  KefraTestDb db;
  auto conn = db.conn();
  const std::string insert =
      "INSERT INTO kefra_id_journal (created_at, op_type, status) VALUES "
      "('2026-01-01 00:00:00', 'renumber', 'applied')";
  conn->execute(insert);
  conn->execute(insert);
  conn->execute("DELETE FROM kefra_id_journal WHERE id = 2");
  EXPECT_EQ(conn->insert_returning_id(insert), 3);
}

}  // namespace
}  // namespace norvane::kefra
