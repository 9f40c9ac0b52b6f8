#include "modules/kefra/services/matching/no_pdf_revert.h"

#include <gtest/gtest.h>

#include "modules/kefra/models/kefra_test_db.h"

namespace norvane::kefra {
namespace {

KefraIdJournalItem item_of(std::optional<long long> number) {
  Movement m;
  m.id = 5;
  m.pdf_number = number;
  m.pdf_filename = "5_acme.pdf";
  return revert_item(m);
}

TEST(RevertEvidence, TheSummaryNamesEveryFreedId) {
  const struct {
    std::vector<std::optional<long long>> numbers;
    const char* summary;
  } cases[] = {
      {{7, 9}, "Reverted no-PDF invoice #7, #9 to a bank movement (ID freed)"},
      {{std::nullopt, 4}, "Reverted no-PDF invoice #4 to a bank movement (ID freed)"},
      {{std::nullopt}, "Reverted no-PDF invoice to a bank movement (ID freed)"},
  };
  for (const auto& c : cases) {
    std::vector<KefraIdJournalItem> items;
    for (const auto& n : c.numbers)
      items.push_back(item_of(n));
    EXPECT_EQ(revert_summary(items), c.summary);
  }
}

// The one record every reverting path writes: the ID and file name become a gap.
TEST(RevertEvidence, IsOneRevertOperationWhoseItemsLeaveTheIdFree) {
  KefraTestDb db(norvane::testing::Backend::sqlite);
  IdOperationRunner runner(
      {.db = *db.database, .mirror = JournalMirror(db.dir / "journal" / "kefra-ids.jsonl")});
  const auto nothing =
      runner.run(std::nullopt, [](IdOperation& op) { EXPECT_EQ(record_revert(op, {}), nullptr); });
  EXPECT_TRUE(nothing.entries.empty());

  const auto result = runner.run(
      std::nullopt, [](IdOperation& op) { ASSERT_NE(record_revert(op, {item_of(7)}), nullptr); });
  ASSERT_EQ(result.entries.size(), 1u);
  auto conn = db.conn();
  const auto op = find_operation(*conn, result.entries[0].operation.id);
  ASSERT_TRUE(op);
  EXPECT_EQ(op->op_type, "revert");
  EXPECT_EQ(op->summary, "Reverted no-PDF invoice #7 to a bank movement (ID freed)");
  const auto items = operation_items(*conn, op->id);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].movement_id, 5);
  EXPECT_EQ(items[0].old_pdf_number, 7);
  EXPECT_EQ(items[0].old_pdf_filename, "5_acme.pdf");
  EXPECT_FALSE(items[0].new_pdf_number);
  EXPECT_FALSE(items[0].new_pdf_filename);
}

}  // namespace
}  // namespace norvane::kefra
