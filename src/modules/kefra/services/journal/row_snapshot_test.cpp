#include "modules/kefra/services/journal/row_snapshot.h"

#include <gtest/gtest.h>

#include "modules/kefra/models/kefra_test_db.h"
#include "modules/kefra/models/movement_fields.h"
#include "modules/kefra/models/movement_rows.h"

namespace norvane::kefra {
namespace {

using json = nlohmann::ordered_json;

TimePoint at(const char* text) {
  return *parse_timestamp(text);
}

// A row with every column holding something other than a new row's default.
Movement full_movement() {
  Movement m;
  m.has_pdf = true;
  m.has_bank_row = true;
  m.direction = "emitted";
  m.amount = Decimal::from_string("12.30");
  m.original_amount = Decimal::from_string("-12.30");
  m.credit_note_suspected = true;
  m.pdf_number = 41;
  m.locked_at = at("2026-03-01 10:15:00.123456");
  m.no_pdf_by_design = true;
  m.source_ref = "ref-1";
  m.invoice_number = "F-2026/7";
  m.company_name = "Ñandú Café S.L.";
  m.vat_number = "B12345678";
  m.project_name = "Obra";
  m.invoice_date = Date{2026, 2, 28};
  m.due_date = Date{2026, 3, 30};
  m.amount_excl_vat = Decimal::from_string("10.17");
  m.vat_amount = Decimal::from_string("2.13");
  m.irpf_retention = Decimal::from_string("1.50");
  m.surcharge = Decimal::from_string("0.10");
  m.total_suplidos = Decimal::from_string("3.00");
  m.supplement = Decimal::from_string("0.01");
  m.total_amount = Decimal::from_string("12.30");
  m.vat_rate = Decimal::from_string("21.00");
  m.invoice_currency = "USD";
  m.payment_detail = "transfer";
  m.expense_type = "services";
  m.payment_frequency = "monthly";
  m.fixed_or_variable = "fixed";
  m.pdf_filename = "41_nandu.pdf";
  m.pdf_company_hint = "Nandu";
  m.is_searchable_checked = true;
  m.original_format = "jpg";
  m.extraction_source = "ocr";
  m.extraction_confidence = 0.625;
  m.excel_row = 9;
  m.extraction_notes = R"({"ocr_used": true})";
  m.value_date = Date{2026, 3, 2};
  m.transaction_date = Date{2026, 3, 1};
  m.reason = "TRANSFER NANDU";
  m.movement_type = "transfer";
  m.currency = "USD";
  m.comments = "c";
  m.import_batch = "batch-1";
  m.source_row = 3;
  m.split_group = "g";
  m.payment_date = Date{2026, 3, 3};
  m.validated = true;
  m.fusion_status = "manual";
  m.fusion_confidence = 0.5;
  m.manually_excluded = true;
  m.archived_at = at("2026-03-04 08:00:00");
  m.reviewed = true;
  m.notes = "n";
  m.fiscal_category = "services";
  m.vat_regime = "general";
  m.vat_regime_locked = true;
  m.income_operation_type = "sale";
  m.income_operation_type_locked = true;
  m.created_at = at("2026-01-01 00:00:00.5");
  m.updated_at = at("2026-03-05 12:00:00");
  return m;
}

class RowSnapshotDb : public KefraDbTest {};

TEST_P(RowSnapshotDb, ADeletedRowComesBackEqualInEveryColumn) {
  auto conn = db.conn();
  for (Movement seed : {full_movement(), Movement{}}) {
    insert_movement(*conn, seed, Clock::system());
    const Movement stored = *find_movement(*conn, seed.id);
    const std::string text = dump_snapshot(stored).dump();
    hard_delete_movements(*conn, {stored.id});
    ASSERT_FALSE(find_movement(*conn, stored.id));

    Movement again = load_snapshot(parse_snapshot(text));
    insert_movement(*conn, again, Clock::system());
    EXPECT_EQ(*find_movement(*conn, stored.id), stored);
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, RowSnapshotDb, norvane::testing::kAllBackends,
                         norvane::testing::backend_name);

TEST(RowSnapshot, ValuesKeepTheirExactForm) {
  Movement m = full_movement();
  m.id = 7;
  const json columns = dump_snapshot(m)["columns"];
  EXPECT_EQ(columns.size(), movement_fields().size());
  EXPECT_EQ(columns["id"], 7);
  EXPECT_EQ(columns["amount"], "12.30");  // decimal text, never a float
  EXPECT_EQ(columns["locked_at"], "2026-03-01T10:15:00.123456+00:00");  // aware
  EXPECT_EQ(columns["archived_at"], "2026-03-04T08:00:00");             // naive stays naive
  EXPECT_EQ(columns["invoice_date"], "2026-02-28");
  EXPECT_EQ(columns["validated"], true);
  EXPECT_EQ(columns["extraction_confidence"], 0.625);
  EXPECT_EQ(columns["category_id"], nullptr);
  EXPECT_EQ(load_snapshot(dump_snapshot(m)), m);
}

TEST(RowSnapshot, BadSnapshotsAreRefusedWithAPlainSentence) {
  struct Case {
    std::optional<std::string> text;
    std::string message;
  };
  const Case cases[] = {
      {std::nullopt, "This delete has no saved row snapshot."},
      {"", "This delete has no saved row snapshot."},
      {"{\"schema\": 2, ", "The saved row snapshot is corrupt (not valid JSON)."},
      {"[1, 2]", "The saved row snapshot is corrupt."},
      {R"({"company_name": "Acme"})",
       "This delete was recorded in the old snapshot format and cannot be restored (only some "
       "fields were saved)."},
      {R"({"schema": 2, "columns": []})", "The saved row snapshot is corrupt (no column data)."},
      {R"({"schema": 2, "columns": {"amount": 12.3}})",
       "The saved row snapshot is corrupt (amount: expected decimal text)."},
      {R"({"schema": 2, "columns": {"invoice_date": "2026-02-28T00:00:00"}})",
       "The saved row snapshot is corrupt (invoice_date: expected a date)."},
      {R"({"schema": 2, "columns": {"pdf_number": true}})",
       "The saved row snapshot is corrupt (pdf_number: expected an integer)."},
  };
  for (const auto& c : cases) {
    try {
      parse_snapshot(c.text);
      ADD_FAILURE() << "accepted: " << c.text.value_or("<null>");
    } catch (const SnapshotError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // A column the table no longer has is ignored, not fatal.
  EXPECT_EQ(load_snapshot(parse_snapshot(R"({"schema": 2, "columns": {"gone": 1, "id": 3}})")).id,
            3);
}

}  // namespace
}  // namespace norvane::kefra
