#include "modules/kefra/services/matching/pair_score.h"

#include <gtest/gtest.h>

namespace norvane::kefra {
namespace {

Decimal money(const char* text) {
  return Decimal::from_string(text);
}

const Date kDay{2026, 3, 1};

Movement invoice(const char* amount, std::optional<std::string> currency,
                 std::string name = "ACME SL") {
  Movement m;
  m.id = 1;
  m.has_pdf = true;
  m.amount = money(amount);
  m.invoice_currency = std::move(currency);
  m.company_name = std::move(name);
  m.invoice_date = kDay;
  return m;
}

Movement bank(const char* amount, int days_later, std::string reason = "RECIBO ACME SL") {
  Movement m;
  m.id = 2;
  m.has_bank_row = true;
  m.amount = money(amount);
  m.reason = std::move(reason);
  m.value_date = kDay.plus_days(days_later);
  return m;
}

TEST(PairScore, TiersTolerancesAndBands) {
  struct Case {
    const char* what;
    Movement inv;
    Movement bank;
    std::optional<std::string> reason;  // nullopt: no match
    bool high = false;
  };
  const Case cases[] = {
      {"within tolerance", invoice("100.00", "EUR"), bank("100.05", 3, "ACME SUMINISTROS SL"),
       "Same amount, 3 days apart · name matches", true},
      {"one cent over, euro invoice", invoice("100.00", "EUR"), bank("100.06", 3), std::nullopt},
      {"unrecorded, band but no name", invoice("100.00", std::nullopt, "ZETA"), bank("95.00", 5),
       std::nullopt},
      {"unrecorded, band and name", invoice("100.00", std::nullopt), bank("95.00", 5),
       "Currency not recorded · amount in range · name matches · 5 days apart"},
      {"empty currency still same tier", invoice("100.00", " ", "ZETA"), bank("100.03", 5),
       "Same amount, 5 days apart", true},
      {"USD on the date alone", invoice("100.00", " usd", "ZETA"), bank("92.00", 8),
       "USD invoice · amount in range · 8 days apart"},
      {"USD below the band", invoice("100.00", "USD"), bank("59.99", 8), std::nullopt},
      {"USD at the low edge", invoice("100.00", "USD", "ZETA"), bank("60.00", 8),
       "USD invoice · amount in range · 8 days apart"},
      {"USD at the high edge", invoice("100.00", "USD", "ZETA"), bank("160.00", 1),
       "USD invoice · amount in range · 1 day apart"},
      {"USD above the band", invoice("100.00", "USD"), bank("160.01", 1), std::nullopt},
      {"USD too late without a name", invoice("100.00", "USD", "ZETA"), bank("92.00", 31),
       std::nullopt},
      {"USD late with a name", invoice("100.00", "USD"), bank("92.00", 31),
       "USD invoice · amount in range · name matches"},
      {"window edge", invoice("100.00", "EUR", "ZETA"), bank("100.00", 90),
       "Same amount, 90 days apart"},
      {"past the window", invoice("100.00", "EUR"), bank("100.00", 91), std::nullopt},
      {"auto-confirm edge", invoice("100.00", "EUR", "ZETA"), bank("100.00", 7),
       "Same amount, 7 days apart", true},
      {"past auto-confirm", invoice("100.00", "EUR", "ZETA"), bank("100.00", -8),
       "Same amount, 8 days apart"},
  };
  for (const auto& c : cases) {
    const auto score = pair_score(c.inv, c.bank, MatchConfig{});
    ASSERT_EQ(score.has_value(), c.reason.has_value()) << c.what;
    if (!score) continue;
    EXPECT_EQ(score->reason, *c.reason) << c.what;
    EXPECT_EQ(score->high, c.high) << c.what;
  }
}

TEST(PairScore, ScoresRankSameAmountAboveCrossCurrencyAndFallWithDistance) {
  const auto same = pair_score(invoice("100.00", "EUR"), bank("100.00", 0), MatchConfig{});
  const auto later = pair_score(invoice("100.00", "EUR"), bank("100.00", 45), MatchConfig{});
  const auto edge = pair_score(invoice("100.00", "EUR", "ZETA"), bank("100.00", 90), {});
  const auto fx = pair_score(invoice("100.00", "USD"), bank("92.00", 0), MatchConfig{});
  ASSERT_TRUE(same && later && edge && fx);
  const double name = name_similarity(invoice("1", "EUR"), bank("1", 0));
  EXPECT_DOUBLE_EQ(same->score, 2.0 + name);
  EXPECT_DOUBLE_EQ(later->score, 1.5 + name);
  const double zeta = name_similarity(invoice("1", "EUR", "ZETA"), bank("1", 0));
  EXPECT_DOUBLE_EQ(edge->score, 1.0 + zeta) << "a distance equal to the window scores 0";
  EXPECT_DOUBLE_EQ(fx->score, 1.0 + name);
  EXPECT_FALSE(fx->high);
}

TEST(PairScore, DirectionAndAutoConfirmCappedByWindow) {
  Movement income = bank("100.00", 0);
  income.direction = std::string(kEmitted);
  EXPECT_FALSE(pair_score(invoice("100.00", "EUR"), income, MatchConfig{}));

  const MatchConfig wide = match_config_from("0.05", "90", "120");
  EXPECT_EQ(wide.auto_confirm_days, 90);
  EXPECT_TRUE(pair_score(invoice("100.00", "EUR"), bank("100.00", 90), wide)->high);
}

TEST(PairScore, AmountWindowCoversBothTiersWhateverTheSign) {
  struct Case {
    const char* amount;
    const char* tolerance;
    const char* low;
    const char* high;
  };
  const Case cases[] = {
      {"100.00", "0.05", "60.00", "160.00"},
      {"-100.00", "0.05", "-160.00", "-60.00"},
      {"0.05", "0.05", "0.00", "0.10"},
      {"0.01", "0.05", "-0.04", "0.06"},
  };
  for (const auto& c : cases) {
    const auto w = amount_window(money(c.amount), money(c.tolerance));
    EXPECT_EQ(w.low.to_string(), c.low) << c.amount;
    EXPECT_EQ(w.high.to_string(), c.high) << c.amount;
  }
}

}  // namespace
}  // namespace norvane::kefra
