#include "modules/kefra/services/reconcile/reconcile_rows.h"

#include <gtest/gtest.h>

namespace norvane::kefra {
namespace {

TEST(MovementBrief, ItsJsonTextReadsBackWhateverTheNameHolds) {
  Movement m;
  m.id = 7;
  m.has_pdf = true;
  m.company_name = "ACME \"Q\" \\ tab\there\x01 Ñ \xff";
  m.total_amount = Decimal::from_string("-121.00");
  m.amount = Decimal::from_string("121.00");
  m.invoice_currency = "USD";
  m.invoice_date = Date{2026, 3, 2};
  const nlohmann::ordered_json brief = movement_brief(m).to_json();
  EXPECT_EQ(brief["name"], "ACME \"Q\" \\ tab\there\x01 Ñ \xEF\xBF\xBD");
  EXPECT_EQ(brief["amount"], "-121.00 USD");  // a foreign invoice shows its own currency
  EXPECT_TRUE(brief["amount_num"].is_number_float());
  EXPECT_EQ(brief["amount_num"], 121.0);
  EXPECT_EQ(brief["fx"], true);
  EXPECT_EQ(brief["date"], "2026-03-02");
  EXPECT_EQ(brief["pdf_number"], nullptr);
  std::vector<std::string> keys;
  for (const auto& [key, value] : brief.items())
    keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "pdf_number", "name", "invoice_number", "movement_type",
                                      "amount", "amount_num", "fx", "date", "direction", "v"}));
}

TEST(ReconcileIds, ListsDropRepeatsAndRefuseAnythingButWholeNumbers) {
  EXPECT_EQ(id_list(nlohmann::json{3, 5, 3}), (std::vector<long long>{3, 5}));
  EXPECT_EQ(id_list(nlohmann::json{3, "5"}), std::nullopt);
  EXPECT_EQ(id_list(nlohmann::json{3.5}), std::nullopt);
  EXPECT_EQ(id_list(nlohmann::json("3")), std::nullopt);
}

}  // namespace
}  // namespace norvane::kefra
