#include "modules/kefra/services/matching/split.h"

#include <gtest/gtest.h>

#include "core/base/error.h"
#include "modules/kefra/services/matching/fusion.h"
#include "modules/kefra/services/matching/matching_test_support.h"
#include "modules/kefra/services/matching/no_pdf_revert.h"

namespace norvane::kefra {
namespace {

using Unfusing = MatchingTest;
INSTANTIATE_TEST_SUITE_P(Backends, Unfusing, norvane::testing::kAllBackends,
                         norvane::testing::backend_name);

TEST_P(Unfusing, SplitGivesTheBankSideBackAsANewRow) {
  Movement inv = invoice("121.00", {{"category_id", nullptr}, {"notes", "mine"}});
  Movement bnk = bank("120.50", "CLIENT PAYS", {{"comments", "c"}});
  auto conn = db.conn();
  apply_fusion(*conn, clock, inv, bnk, 1.0, kFusionManual);
  inv.split_group = "0123456789abcdef0123456789abcdef";
  update_movement(*conn, inv, clock);

  Movement fused = *reload(inv.id);
  const UnfusedPair pair = split_fusion(*conn, clock, fused);

  const auto invoice_row = reload(inv.id);
  ASSERT_TRUE(invoice_row);
  EXPECT_EQ(*invoice_row, pair.invoice);
  expect_columns(*invoice_row, {{"amount", "121.00"},
                                {"has_pdf", true},
                                {"has_bank_row", false},
                                {"original_amount", nullptr},
                                {"value_date", nullptr},
                                {"transaction_date", nullptr},
                                {"reason", nullptr},
                                {"currency", nullptr},
                                {"comments", nullptr},
                                {"import_batch", nullptr},
                                {"source_row", nullptr},
                                {"payment_date", nullptr},
                                {"validated", false},
                                {"fusion_status", "unfused"},
                                {"fusion_confidence", nullptr},
                                {"split_group", nullptr},
                                {"notes", "mine"},
                                {"invoice_number", "F-121.00"}});

  const auto bank_row = reload(pair.bank_row.id);
  ASSERT_TRUE(bank_row);
  EXPECT_NE(bank_row->id, inv.id);
  EXPECT_NE(bank_row->id, 0);
  expect_columns(*bank_row, {{"amount", "120.50"},
                             {"original_amount", "120.50"},
                             {"direction", "emitted"},
                             {"has_pdf", false},
                             {"has_bank_row", true},
                             {"reason", "CLIENT PAYS"},
                             {"comments", "c"},
                             {"currency", "EUR"},
                             {"import_batch", "march.xlsx"},
                             {"source_row", 4},
                             {"value_date", "2025-03-04"},
                             {"transaction_date", "2025-03-03"},
                             {"payment_date", "2025-03-04"},
                             {"validated", false},
                             {"fusion_status", "unfused"},
                             {"invoice_number", nullptr},
                             {"notes", nullptr}});
}

TEST_P(Unfusing, SplitKeepsTheAmountOfAnInvoiceWithoutTotalAndRefusesAnUnfusedRow) {
  Movement inv = invoice("50.00", {{"total_amount", nullptr}});
  Movement bnk = bank("-49.00", "OUT");
  auto conn = db.conn();
  try {
    split_fusion(*conn, clock, inv);
    FAIL() << "split an invoice-only row";
  } catch (const InvalidInput& e) {
    EXPECT_EQ(std::string(e.what()), "Movement #" + std::to_string(inv.id) + " is not fused");
  }
  apply_fusion(*conn, clock, inv, bnk, 1.0);
  const UnfusedPair pair = split_fusion(*conn, clock, inv);
  EXPECT_EQ(pair.invoice.amount, money("49.00")) << "no total: the amount stays as it was";
  EXPECT_EQ(pair.bank_row.direction, "received");

  Movement unsigned_row;
  unsigned_row.reason = "NO AMOUNT";
  const Movement rebuilt = bank_only_row(unsigned_row);
  EXPECT_EQ(rebuilt.amount, std::nullopt);
  EXPECT_EQ(rebuilt.direction, "received") << "no signed amount reads as money out";
  EXPECT_EQ(rebuilt.reason, "NO AMOUNT");
}

TEST_P(Unfusing, RevertTurnsANoPdfInvoiceBackIntoItsBankRow) {
  Movement made = invoice("80.00", {{"no_pdf_by_design", true},
                                    {"pdf_number", 12},
                                    {"category_id", nullptr},
                                    {"vat_rate", money("21.00")},
                                    {"surcharge", money("1.00")},
                                    {"pdf_filename", nullptr},
                                    {"notes", "salary"}});
  Movement bnk = bank("-80.00", "SALARY MARCH");
  auto conn = db.conn();
  conn->execute("INSERT INTO category (name, color) VALUES (?, ?)", {"Payroll", "#000000"});
  made.category_id = conn->scalar("SELECT id FROM category").as_int();
  apply_fusion(*conn, clock, made, bnk, 1.0, kFusionManual);
  ASSERT_TRUE(is_revertible_no_pdf_invoice(made));

  revert_no_pdf_invoice(*conn, clock, made);
  const auto row = reload(made.id);
  ASSERT_TRUE(row);
  EXPECT_EQ(*row, made);
  EXPECT_FALSE(is_revertible_no_pdf_invoice(*row));
  expect_columns(*row, {{"has_pdf", false},
                        {"has_bank_row", true},
                        {"no_pdf_by_design", false},
                        {"pdf_number", nullptr},
                        {"invoice_number", nullptr},
                        {"company_name", nullptr},
                        {"invoice_date", nullptr},
                        {"total_amount", nullptr},
                        {"vat_rate", nullptr},
                        {"surcharge", nullptr},
                        {"invoice_currency", nullptr},
                        {"fusion_status", "unfused"},
                        {"fusion_confidence", nullptr},
                        {"validated", false},
                        {"category_id", *made.category_id},
                        {"notes", "salary"},
                        {"amount", "80.00"},
                        {"original_amount", "-80.00"},
                        {"reason", "SALARY MARCH"},
                        {"value_date", "2025-03-04"},
                        {"payment_date", "2025-03-04"}});
  // The ID is free: another row may carry it now without breaking uniqueness.
  EXPECT_NO_THROW(invoice("1.00", {{"pdf_number", 12}}));
}

TEST_P(Unfusing, RevertRefusesAnyOtherShape) {
  Movement inv = invoice("80.00", {{"pdf_number", 3}});
  Movement bnk = bank("-80.00", "PAID");
  auto conn = db.conn();
  apply_fusion(*conn, clock, inv, bnk, 1.0);
  EXPECT_FALSE(is_revertible_no_pdf_invoice(inv));
  EXPECT_THROW(revert_no_pdf_invoice(*conn, clock, inv), InvalidInput);
  EXPECT_EQ(reload(inv.id)->pdf_number, 3);
}

}  // namespace
}  // namespace norvane::kefra
