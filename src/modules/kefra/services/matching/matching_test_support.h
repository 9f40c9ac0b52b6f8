#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/db/value.h"
#include "core/decimal.h"
#include "core/time.h"
#include "modules/kefra/models/kefra_test_db.h"
#include "modules/kefra/models/movement_fields.h"
#include "modules/kefra/models/movement_rows.h"

namespace norvane::kefra {

// Column values by name, set and compared through the movement field table.
using Columns = std::vector<std::pair<std::string, db::Value>>;

inline Decimal money(const char* text) {
  return Decimal::from_string(text);
}

inline void set_columns(Movement& m, const Columns& columns) {
  for (const auto& [name, value] : columns) {
    const MovementField* f = find_movement_field(name);
    ASSERT_NE(f, nullptr) << name;
    f->assign(m, value);
  }
}

// Expected column values in their JSON form: money and dates as text, null as null.
using Expected = std::vector<std::pair<std::string, nlohmann::ordered_json>>;

inline void expect_columns(const Movement& m, const Expected& expected) {
  for (const auto& [name, value] : expected) {
    const MovementField* f = find_movement_field(name);
    ASSERT_NE(f, nullptr) << name;
    EXPECT_EQ(f->raw_json(m), value) << name;
  }
}

// A database of one engine with helpers that insert the three shapes reconciliation meets.
class MatchingTest : public KefraDbTest {
 protected:
  FixedClock clock{*parse_timestamp("2026-03-01 10:00:00")};

  Movement insert(Movement m, const Columns& extra = {}) {
    set_columns(m, extra);
    auto conn = db.conn();
    insert_movement(*conn, m, clock);
    return m;
  }

  // An invoice-only row, as a document import leaves it.
  Movement invoice(const char* total, const Columns& extra = {}) {
    Movement m;
    m.has_pdf = true;
    m.amount = money(total).abs();
    m.total_amount = money(total);
    m.invoice_number = "F-" + std::string(total);
    m.company_name = "ACME SL";
    m.invoice_date = Date{2025, 3, 1};
    return insert(m, extra);
  }

  // A bank-only row, as a statement import leaves it.
  Movement bank(const char* signed_amount, const char* reason, const Columns& extra = {}) {
    Movement m;
    m.has_bank_row = true;
    m.original_amount = money(signed_amount);
    m.amount = m.original_amount->abs();
    m.direction = m.original_amount->is_negative() ? "received" : "emitted";
    m.value_date = Date{2025, 3, 4};
    m.transaction_date = Date{2025, 3, 3};
    m.reason = reason;
    m.movement_type = "TRANSFER";
    m.import_batch = "march.xlsx";
    m.source_row = 4;
    return insert(m, extra);
  }

  std::optional<Movement> reload(long long id) {
    auto conn = db.conn();
    return find_movement(*conn, id);
  }

  long long count(const std::string& table) {
    auto conn = db.conn();
    return conn->scalar("SELECT COUNT(*) FROM " + table).as_int();
  }
};

}  // namespace norvane::kefra
