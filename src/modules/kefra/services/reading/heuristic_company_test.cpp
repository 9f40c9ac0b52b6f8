#include "modules/kefra/services/reading/heuristic_company.h"

#include <gtest/gtest.h>

namespace norvane::kefra {
namespace {

TEST(HintMatcher, FindsTheFullLegalNameBehindAFileNameHint) {
  const std::string text =
      "FACTURA 2024-17\n"
      "1234 - ACME SERVICIOS INTEGRALES S.L. C/ Mayor 3\n"
      "Cliente: Estudio Gómez\n";
  const auto match = fuzzy_match_company_in_text(" acme ", text);
  ASSERT_TRUE(match);
  // Cut after the last legal suffix, leading number run removed.
  EXPECT_EQ(match->name, "ACME SERVICIOS INTEGRALES S.L.");
  EXPECT_DOUBLE_EQ(match->confidence, 1.0);
}

TEST(HintMatcher, WithoutSuffixTheLineLosesItsTrailingAmount) {
  const auto match =
      fuzzy_match_company_in_text("northwind", "x\n01/ Northwind Traders 1.210,00 €\n");
  ASSERT_TRUE(match);
  EXPECT_EQ(match->name, "Northwind Traders");
}

TEST(HintMatcher, EarliestLineWinsATieAndTheSuffixBonusBreaksIt) {
  // Both lines contain the hint fully; only the second has a legal suffix.
  auto match = fuzzy_match_company_in_text("BETA", "BETA CONSULTING\nBETA HOLDING GmbH\n");
  ASSERT_TRUE(match);
  EXPECT_EQ(match->name, "BETA HOLDING GmbH");
  match = fuzzy_match_company_in_text("BETA", "BETA UNO\nBETA DOS\n");
  ASSERT_TRUE(match);
  EXPECT_EQ(match->name, "BETA UNO");
}

TEST(HintMatcher, NoResultForShortHintEmptyTextOrWeakScore) {
  EXPECT_FALSE(fuzzy_match_company_in_text(" a ", "ACME S.L."));
  EXPECT_FALSE(fuzzy_match_company_in_text("ACME", ""));
  EXPECT_FALSE(fuzzy_match_company_in_text("ZZZZQQQQ", "Factura 1\nTotal 10,00"));
  // Lines shorter than three characters are never candidates.
  EXPECT_FALSE(fuzzy_match_company_in_text("AB", "AB\n"));
}

TEST(KnownCompany, LongestContainedNameWins) {
  const std::vector<std::string> names = {"ACME", "  ACME Servicios ", "Other"};
  const auto match = match_known_company("Emisor: acme servicios s.l.\nTotal 10,00", names);
  ASSERT_TRUE(match);
  EXPECT_EQ(match->name, "ACME Servicios");
  EXPECT_DOUBLE_EQ(match->confidence, 0.95);
}

TEST(KnownCompany, FuzzyPassNeedsEightyFive) {
  const std::vector<std::string> names = {"Talleres Nuñez SL"};
  // Not contained (accent differs), but a close line.
  auto match = match_known_company("TALLERES NÚÑEZ SL\nTotal 10,00", names);
  ASSERT_TRUE(match);
  EXPECT_EQ(match->name, "Talleres Nuñez SL");
  EXPECT_GE(match->confidence, 0.85);
  EXPECT_LT(match->confidence, 0.95);

  EXPECT_FALSE(match_known_company("Something else entirely\n", names));
  EXPECT_FALSE(match_known_company("", names));
  EXPECT_FALSE(match_known_company("ACME", {}));
  // Names under three characters take no part in the fuzzy pass.
  EXPECT_FALSE(match_known_company("XY Z\n", {"XZ"}));
}

}  // namespace
}  // namespace norvane::kefra
