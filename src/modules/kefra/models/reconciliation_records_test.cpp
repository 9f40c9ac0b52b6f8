#include "modules/kefra/models/reconciliation_records.h"

#include <gtest/gtest.h>

#include "modules/kefra/models/kefra_test_db.h"

namespace norvane::kefra {
namespace {

using BankRowSplitTable = KefraDbTest;
INSTANTIATE_TEST_SUITE_P(Backends, BankRowSplitTable, norvane::testing::kAllBackends,
                         norvane::testing::backend_name);

TEST_P(BankRowSplitTable, SnapshotKeepsItsSignedAmountExactly) {
  auto conn = db.conn();
  conn->execute(
      "INSERT INTO bank_row_splits (split_group, value_date, original_amount) VALUES (?, ?, ?)",
      {"abc", "2025-03-01", Decimal::from_string("-100.30")});
  auto split = BankRowSplit::from_row(*conn->query_one("SELECT * FROM bank_row_splits"));
  EXPECT_EQ(split.original_amount->to_string(), "-100.30");
  EXPECT_EQ(split.value_date, (Date{2025, 3, 1}));
  EXPECT_THROW(conn->execute("INSERT INTO bank_row_splits (split_group) VALUES (?)", {"abc"}),
               db::Error);
}

}  // namespace
}  // namespace norvane::kefra
