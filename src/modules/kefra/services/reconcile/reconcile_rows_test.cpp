#include "modules/kefra/services/reconcile/reconcile_rows.h"

#include <gtest/gtest.h>

namespace norvane::kefra {
namespace {

TEST(MovementBrief, AForeignInvoiceShowsItsOwnCurrencyAndItsMagnitude) {
  Movement m;
  m.id = 7;
  m.has_pdf = true;
  m.company_name = "";
  m.reason = "TRANSFER";
  m.total_amount = Decimal::from_string("-121.00");
  m.amount = Decimal::from_string("121.00");
  m.invoice_currency = "USD";
  m.invoice_date = Date{2026, 3, 2};
  const MovementBrief brief = movement_brief(m);
  EXPECT_EQ(brief.name, "TRANSFER");  // an empty company name falls back to the reason
  EXPECT_EQ(brief.amount, "-121.00 USD");
  EXPECT_EQ(brief.amount_num, 121.0);
  EXPECT_TRUE(brief.fx);
  EXPECT_EQ(brief.date, "2026-03-02");
  EXPECT_EQ(brief.pdf_number, std::nullopt);

  m.has_bank_row = true;  // once paid, the bank's euros are what counts
  const MovementBrief paid = movement_brief(m);
  EXPECT_EQ(paid.amount, "121.00 €");
  EXPECT_FALSE(paid.fx);
}

}  // namespace
}  // namespace norvane::kefra
