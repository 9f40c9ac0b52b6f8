#include "modules/kefra/models/movement_rows.h"

#include <gtest/gtest.h>

#include "modules/kefra/models/kefra_test_db.h"
#include "modules/kefra/models/movement_fields.h"

namespace norvane::kefra {
namespace {

std::optional<Decimal> money(const char* text) {
  return Decimal::from_string(text);
}

// Every column set to a value that differs from its default and from every other column, so
// a field wired to the wrong member cannot survive the round trip.
Movement every_column_set() {
  Movement m;
  m.has_pdf = true;
  m.has_bank_row = true;
  m.direction = "emitted";
  m.amount = money("12.30");
  m.original_amount = money("12.31");
  m.credit_note_suspected = true;
  m.pdf_number = 41;
  m.locked_at = parse_timestamp("2026-03-01 10:15:00.123456");
  m.no_pdf_by_design = true;
  m.source_ref = "pravel:invoice:9";
  m.invoice_number = "F-2025/001";
  m.company_name = "Ácme, S.L.";
  m.vat_number = "B12345678";
  m.project_name = "Roof";
  m.invoice_date = Date{2025, 1, 2};
  m.due_date = Date{2025, 2, 3};
  m.amount_excl_vat = money("10.00");
  m.vat_amount = money("2.10");
  m.irpf_retention = money("1.50");
  m.surcharge = money("0.52");
  m.total_suplidos = money("3.33");
  m.supplement = money("4.44");
  m.total_amount = money("-9999999999.99");
  m.vat_rate = money("21.00");
  m.invoice_currency = "USD";
  m.payment_detail = "card";
  m.expense_type = "tools";
  m.payment_frequency = "monthly";
  m.fixed_or_variable = "fixed";
  m.pdf_filename = "41_acme.pdf";
  m.pdf_company_hint = "acme";
  m.is_searchable_checked = true;
  m.original_format = "heic";
  m.extraction_source = "manual";
  m.extraction_confidence = 0.625;
  m.excel_row = 17;
  m.extraction_notes = R"({"ocr_used": true})";
  m.value_date = Date{2025, 3, 4};
  m.transaction_date = Date{2025, 3, 5};
  m.reason = "TRANSFER";
  m.movement_type = "card";
  m.currency = "GBP";
  m.comments = "bank comment";
  m.import_batch = "march.xlsx";
  m.source_row = 5;
  m.split_group = "0123456789abcdef0123456789abcdef";
  m.payment_date = Date{2025, 3, 6};
  m.validated = true;
  m.fusion_status = "manual";
  m.fusion_confidence = 0.875;
  m.manually_excluded = true;
  m.archived_at = parse_timestamp("2026-04-01 08:00:00");
  m.reviewed = true;
  m.notes = "note";
  m.fiscal_category = "services";
  m.vat_regime = "es";
  m.vat_regime_locked = true;
  m.income_operation_type = "domestic";
  m.income_operation_type_locked = true;
  m.category_id = 3;
  m.contact_id = 4;
  m.created_at = parse_timestamp("2026-01-01 00:00:00.000001");
  m.updated_at = parse_timestamp("2026-01-02 00:00:00");
  return m;
}

class MovementRowsTest : public KefraDbTest {
 protected:
  // The rows that every_column_set() refers to (PostgreSQL enforces the foreign keys).
  void SetUp() override {
    auto conn = db.conn();
    conn->execute("INSERT INTO category (id, name, color) VALUES (3, 'Fuel', '#000000')");
    conn->execute(
        "INSERT INTO contacts (id, kind, display_name, is_archived) VALUES (4, 'company', "
        "'Acme', FALSE)");
  }

  FixedClock clock{*parse_timestamp("2026-05-05 12:00:00")};
};

INSTANTIATE_TEST_SUITE_P(Backends, MovementRowsTest, norvane::testing::kAllBackends,
                         norvane::testing::backend_name);

TEST_P(MovementRowsTest, EveryColumnRoundTripsExactly) {
  auto conn = db.conn();
  Movement written = every_column_set();
  const long long id = insert_movement(*conn, written, clock);
  ASSERT_GT(id, 0);
  auto read = find_movement(*conn, id);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, written);
}

TEST_P(MovementRowsTest, DecimalsComeBackWithTwoPlacesNotAsFloats) {
  auto conn = db.conn();
  Movement m;
  m.amount = money("12.30");
  m.total_amount = money("12.00");
  m.vat_amount = money("-0.05");
  m.vat_rate = money("21.00");
  m.irpf_retention = money("0.10");
  insert_movement(*conn, m, clock);
  // SQLite keeps its own numeric form; the model must not take it at face value.
  if (sqlite()) EXPECT_EQ(conn->scalar("SELECT typeof(amount) FROM movements").as_text(), "real");

  const auto read = find_movement(*conn, m.id);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->amount->to_string(), "12.30");
  EXPECT_EQ(read->total_amount->to_string(), "12.00");
  EXPECT_EQ(read->vat_amount->to_string(), "-0.05");
  EXPECT_EQ(read->vat_rate->to_string(), "21.00");
  EXPECT_EQ(read->irpf_retention->to_string(), "0.10");
  const auto json = read->to_json(nullptr);
  EXPECT_EQ(json["amount"], "12.30");
  EXPECT_EQ(json["total_amount"], "12.00");
}

TEST_P(MovementRowsTest, NullsStayNullAndDefaultsFillANewRow) {
  auto conn = db.conn();
  Movement m;
  m.validated.reset();
  m.invoice_currency.reset();
  insert_movement(*conn, m, clock);
  auto read = find_movement(*conn, m.id);
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->validated.has_value());
  EXPECT_FALSE(read->invoice_currency.has_value());
  EXPECT_EQ(read->fusion_status, "unfused");
  EXPECT_EQ(read->extraction_source, "heuristic");
  EXPECT_EQ(read->created_at, clock.now_utc());
  EXPECT_EQ(read->updated_at, clock.now_utc());
}

TEST_P(MovementRowsTest, ColumnUpdateWritesOnlyNamedColumnsAndStampsTheRow) {
  auto conn = db.conn();
  Movement m;
  m.company_name = "Old";
  insert_movement(*conn, m, clock);

  Movement changed = m;
  changed.company_name = "New";
  changed.notes = "not saved";
  clock.set(*parse_timestamp("2026-05-06 09:00:00"));
  update_movement_columns(*conn, changed, {"company_name"}, clock);

  auto read = find_movement(*conn, m.id);
  EXPECT_EQ(read->company_name, "New");
  EXPECT_FALSE(read->notes.has_value());
  EXPECT_EQ(read->updated_at, clock.now_utc());
  EXPECT_EQ(read->created_at, m.created_at);

  // Names from outside never reach the statement unless they are columns.
  for (const char* bad : {"company_name = 'x'; --", "is_excluded", "id"}) {
    EXPECT_THROW(update_movement_columns(*conn, changed, {"notes", bad}, clock), std::logic_error)
        << bad;
  }
  EXPECT_FALSE(find_movement(*conn, m.id)->notes.has_value());
}

TEST_P(MovementRowsTest, FullUpdateRewritesTheRow) {
  auto conn = db.conn();
  Movement m;
  insert_movement(*conn, m, clock);
  Movement changed = every_column_set();
  changed.id = m.id;
  changed.created_at = m.created_at;
  update_movement(*conn, changed, clock);
  EXPECT_EQ(*find_movement(*conn, m.id), changed);
}

TEST_P(MovementRowsTest, HardDeleteTakesTheMatchHistoryAlong) {
  auto conn = db.conn();
  Movement invoice, bank, other;
  for (Movement* m : {&invoice, &bank, &other})
    insert_movement(*conn, *m, clock);
  conn->execute("INSERT INTO match_rejections (pdf_movement_id, bank_movement_id) VALUES (?, ?)",
                {invoice.id, bank.id});
  conn->execute("INSERT INTO match_rejections (pdf_movement_id, bank_movement_id) VALUES (?, ?)",
                {other.id, invoice.id});
  conn->execute("INSERT INTO match_rejections (pdf_movement_id, bank_movement_id) VALUES (?, ?)",
                {other.id, bank.id});
  conn->execute("INSERT INTO match_ledger_entries (movement_id, side) VALUES (?, 'bank')",
                {invoice.id});
  conn->execute("INSERT INTO match_ledger_entries (movement_id, side) VALUES (?, 'bank')",
                {other.id});

  hard_delete_movements(*conn, {invoice.id});

  EXPECT_FALSE(find_movement(*conn, invoice.id));
  EXPECT_EQ(conn->scalar("SELECT count(*) FROM match_rejections").as_int(), 1);
  EXPECT_EQ(conn->scalar("SELECT movement_id FROM match_ledger_entries").as_int(), other.id);
  EXPECT_EQ(conn->scalar("SELECT count(*) FROM movements").as_int(), 2);
}

}  // namespace
}  // namespace norvane::kefra
