#include "modules/kefra/services/fiscal/fiscal_vocabulary.h"

#include <gtest/gtest.h>

namespace norvane::kefra {
namespace {

TEST(FiscalVocabulary, DirectionChoosesTheVocabulary) {
  EXPECT_TRUE(contains_key(allowed_fiscal_categories("received"), "non_state_taxes"));
  EXPECT_FALSE(contains_key(allowed_fiscal_categories("received"), "grants"));
  EXPECT_TRUE(contains_key(allowed_fiscal_categories("emitted"), "grants"));
  EXPECT_TRUE(contains_key(allowed_fiscal_categories("emitted"), "not_assigned"));
  EXPECT_TRUE(allowed_vat_regimes("emitted").empty());
  EXPECT_EQ(allowed_vat_regimes("received").size(), 3u);
}

TEST(FiscalVocabulary, LabelsFollowTheLanguageAndFallBackToTheKey) {
  const auto& expenses = expense_fiscal_categories();
  EXPECT_EQ(fiscal_label("non_state_taxes", expenses, "es"), "Tributos no estatales");
  EXPECT_EQ(fiscal_label("non_state_taxes", expenses, "en"), "Non-state taxes");
  EXPECT_EQ(fiscal_label("something_else", expenses, "es"), "something_else");
  EXPECT_EQ(fiscal_label(std::nullopt, expenses, "es"), "");
  EXPECT_EQ(fiscal_label("inversion_sujeto_pasivo", vat_regimes(), "en"), "Reverse Charge");
}

}  // namespace
}  // namespace norvane::kefra
