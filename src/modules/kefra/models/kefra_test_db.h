#pragma once

#include <gtest/gtest.h>

#include "core/db/database.h"
#include "core/db/schema.h"
#include "core/models/contact.h"
#include "modules/kefra/models/kefra_tables.h"
#include "modules/kefra/models/movement.h"
#include "tests/support/test_database.h"

namespace norvane::kefra {

// A fresh database of one engine holding the KEFRA tables as the migrator creates them, after
// the core contact tables that they refer to (PostgreSQL checks that a foreign key's table
// exists). `metadata` declares the KEFRA tables only.
struct KefraTestDb {
  explicit KefraTestDb(norvane::testing::Backend backend)
      : database(norvane::testing::fresh_database(backend, dir)) {
    schema::Metadata core;
    declare_contact_tables(core);
    declare_kefra_tables(metadata);
    auto lease = database->lease();
    schema::create_all(*lease, core);
    schema::create_all(*lease, metadata);
  }
  db::Database::Lease conn() { return database->lease(); }

  norvane::testing::TempDir dir;
  std::shared_ptr<db::Database> database;
  schema::Metadata metadata;
};

// The model suites run once on each engine.
class KefraDbTest : public ::testing::TestWithParam<norvane::testing::Backend> {
 protected:
  bool sqlite() const { return GetParam() == norvane::testing::Backend::sqlite; }

  KefraTestDb db{GetParam()};
};

inline std::optional<Decimal> test_money(const char* text) {
  return Decimal::from_string(text);
}

// Every column set to a value that differs from its default and from every other column, so
// a field wired to the wrong member cannot survive the round trip.
inline Movement every_column_set() {
  Movement m;
  m.has_pdf = true;
  m.has_bank_row = true;
  m.direction = "emitted";
  m.amount = test_money("12.30");
  m.original_amount = test_money("12.31");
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
  m.amount_excl_vat = test_money("10.00");
  m.vat_amount = test_money("2.10");
  m.irpf_retention = test_money("1.50");
  m.surcharge = test_money("0.52");
  m.total_suplidos = test_money("3.33");
  m.supplement = test_money("4.44");
  m.total_amount = test_money("-9999999999.99");
  m.vat_rate = test_money("21.00");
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

// The category (3) and contact (4) that every_column_set() refers to: PostgreSQL enforces the
// foreign keys.
inline void insert_rows_every_column_refers_to(db::Connection& conn) {
  conn.execute("INSERT INTO category (id, name, color) VALUES (3, 'Fuel', '#000000')");
  conn.execute(
      "INSERT INTO contacts (id, kind, display_name, is_archived) VALUES (4, 'company', "
      "'Acme', FALSE)");
}

}  // namespace norvane::kefra
