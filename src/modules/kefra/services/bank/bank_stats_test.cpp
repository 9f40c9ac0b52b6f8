#include "modules/kefra/services/bank/bank_stats.h"

#include <gtest/gtest.h>

#include "modules/kefra/models/kefra_test_db.h"
#include "modules/kefra/models/movement_rows.h"

namespace norvane::kefra {
namespace {

class BankStatsTest : public KefraDbTest {};

INSTANTIATE_TEST_SUITE_P(Backends, BankStatsTest, norvane::testing::kAllBackends,
                         norvane::testing::backend_name);

TEST_P(BankStatsTest, EachTileCountsItsOwnBankRows) {
  struct Row {
    bool has_pdf;
    bool has_bank_row;
    const char* fusion_status;
    std::optional<bool> excluded;
  };
  const Row rows[] = {
      {false, true, "unfused", false},      // waits for its document
      {false, true, "no_candidate", true},  // excluded by the user: no document missing
      {false, true, "manual", std::nullopt}, {true, true, "auto", false},
      {true, false, "unfused", false},  // an invoice without its bank row
  };
  auto conn = db.conn();
  for (const auto& row : rows) {
    Movement m;
    m.has_pdf = row.has_pdf;
    m.has_bank_row = row.has_bank_row;
    m.fusion_status = row.fusion_status;
    m.manually_excluded = row.excluded;
    insert_movement(*conn, m, Clock::system());
  }
  const BankStats stats = bank_stats(*db.database);
  EXPECT_EQ(stats.bank_count, 4);
  EXPECT_EQ(stats.bank_unfused, 2);
  EXPECT_EQ(stats.bank_fused, 1);
  EXPECT_EQ(stats.missing_pdf, 2);
}

}  // namespace
}  // namespace norvane::kefra
