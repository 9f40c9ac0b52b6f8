#include "modules/kefra/services/fiscal/vat_money.h"

#include <gtest/gtest.h>

namespace norvane::kefra {
namespace {

std::optional<Decimal> money(const char* text) {
  if (!text) return std::nullopt;
  return Decimal::from_string(text);
}

std::optional<std::string> regime(const char* key) {
  if (!key) return std::nullopt;
  return std::string(key);
}

TEST(VatMoney, TotalSplitsByTheEffectiveRateAndAlwaysAddsUp) {
  struct Case {
    const char* total;
    const char* rate;
    const char* regime;
    const char* base;
    const char* vat;
  };
  const Case cases[] = {
      {"121.00", nullptr, nullptr, "100.00", "21.00"},
      {"100.00", "10", "es", "90.91", "9.09"},
      {"500.00", "21", "adq_intracomunitaria", "500.00", "0.00"},
      {"500.00", nullptr, "inversion_sujeto_pasivo", "500.00", "0.00"},
      {"-121.00", nullptr, nullptr, "-100.00", "-21.00"},
      // 0.05 / 1.21 = 0.0413..., 0.06 / 1.1 = 0.0545... (half up), negatives away from zero.
      {"0.05", nullptr, nullptr, "0.04", "0.01"},
      {"0.06", "10", nullptr, "0.05", "0.01"},
      {"-0.06", "10", nullptr, "-0.05", "-0.01"},
      {"10.50", "10.5", "es", "9.50", "1.00"},
  };
  for (const auto& c : cases) {
    const BaseVat split = base_vat_from_total(*money(c.total), money(c.rate), regime(c.regime));
    EXPECT_EQ(split.base.to_string(), c.base) << c.total << " at " << (c.rate ? c.rate : "-");
    EXPECT_EQ(split.vat.to_string(), c.vat) << c.total << " at " << (c.rate ? c.rate : "-");
  }
}

TEST(VatMoney, SelfChargedVatOnlyUnderTheZeroRateRegimes) {
  EXPECT_EQ(self_charged_vat(*money("500.00"), std::nullopt, regime("inversion_sujeto_pasivo"))
                .to_string(),
            "105.00");
  EXPECT_EQ(
      self_charged_vat(*money("500.00"), money("10"), regime("adq_intracomunitaria")).to_string(),
      "50.00");
  EXPECT_EQ(self_charged_vat(*money("500.00"), money("21"), regime("es")).to_string(), "0.00");
  EXPECT_EQ(self_charged_vat(*money("500.00"), std::nullopt, std::nullopt).to_string(), "0.00");
}

TEST(VatMoney, BackfillFillsOnlyWhatIsMissingAndOnlyWhenTheTotalAllowsIt) {
  struct Case {
    const char* label;
    const char* total;
    const char* base;
    const char* vat;
    const char* irpf;
    bool changed;
    const char* base_after;
    const char* vat_after;
  };
  const Case cases[] = {
      {"VAT known", "121.00", nullptr, "21.00", nullptr, true, "100.00", "21.00"},
      {"base would be negative", "121.00", nullptr, "130.00", nullptr, false, nullptr, "130.00"},
      {"IRPF in the total", "106.00", nullptr, nullptr, "15.00", false, nullptr, nullptr},
      {"credit note", "-121.00", "-100.00", nullptr, nullptr, true, "-100.00", "-21.00"},
      {"both missing", "242.00", nullptr, nullptr, nullptr, true, "200.00", "42.00"},
      {"both present", "121.00", "50.00", "50.00", nullptr, false, "50.00", "50.00"},
      {"no total", nullptr, "100.00", nullptr, nullptr, false, "100.00", nullptr},
  };
  for (const auto& c : cases) {
    Movement m;
    m.total_amount = money(c.total);
    m.amount_excl_vat = money(c.base);
    m.vat_amount = money(c.vat);
    m.irpf_retention = money(c.irpf);
    EXPECT_EQ(backfill_base_vat(m), c.changed) << c.label;
    EXPECT_EQ(m.amount_excl_vat, money(c.base_after)) << c.label;
    EXPECT_EQ(m.vat_amount, money(c.vat_after)) << c.label;
  }
}

TEST(VatMoney, ForcedSplitOverwritesBothHalvesFromTheTotal) {
  Movement m;
  m.total_amount = money("110.00");
  m.amount_excl_vat = money("1.00");
  m.vat_amount = money("2.00");
  m.vat_rate = money("10");
  EXPECT_TRUE(recompute_base_vat_from_rate(m));
  EXPECT_EQ(m.amount_excl_vat, money("100.00"));
  EXPECT_EQ(m.vat_amount, money("10.00"));
  m.total_amount.reset();
  EXPECT_FALSE(recompute_base_vat_from_rate(m));
}

TEST(VatMoney, PercentagesRoundHalfUpAndRefuseAMissingOrZeroBase) {
  EXPECT_EQ(pct_from_amount(money("15.00"), money("100.00")), money("15.00"));
  EXPECT_EQ(pct_from_amount(money("1.00"), money("3.00")), money("33.33"));
  EXPECT_EQ(pct_from_amount(money("2.00"), money("3.00")), money("66.67"));
  EXPECT_EQ(pct_from_amount(money("15.00"), money("0.00")), std::nullopt);
  EXPECT_EQ(pct_from_amount(std::nullopt, money("100.00")), std::nullopt);
  EXPECT_EQ(amount_from_pct(money("333.33"), money("15")), money("50.00"));
  EXPECT_EQ(amount_from_pct(money("0.10"), money("15")), money("0.02"));  // 0.015 rounds up
  EXPECT_EQ(amount_from_pct(money("-0.10"), money("15")), money("-0.02"));
  EXPECT_EQ(amount_from_pct(money("100.00"), std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace norvane::kefra
